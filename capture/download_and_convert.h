// The second stage: capture, decode, trim and encode the stream to an MP3 episode.
#pragma once

#include <string>

namespace airtrove {

/// Captures stream.streamUrl and converts it to today's MP3 episode in the job's folder, resuming
/// from the progress markers; drops the episode when it repeats the last one. Returns the error
/// text.
std::u16string DownloadAndConvert();

}  // namespace airtrove
