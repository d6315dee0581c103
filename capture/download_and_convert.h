// The second stage: capture, decode, trim and encode the stream to an MP3 episode.
#pragma once

#include <string>

namespace airtrove {

/// Cuts the query off stream.streamUrl into stream.streamStart (SplitStreamQuery), then does
/// CaptureAndConvert. Returns the error text.
std::u16string DownloadAndConvert();

/// Enters the job's folder, takes the job's run lock, names today's episode files and runs the
/// steps that today's files do not mark as done: "Downloading rm" (MPlayer dumps streamUrl),
/// "Converting to wav", "Finding start" (MPlayer decodes from streamStart on) and "Converting to
/// mp3" (LAME); then drops the episode when it repeats the last one (CheckRepeat). Returns the
/// error text: empty on success, "* aborted" unlogged, any other failure logged. Every failed
/// decode or encode leaves its output as an empty marker, so that the next run on the same day
/// repeats that step from its kept input.
std::u16string CaptureAndConvert();

/// Releases the run lock that CaptureAndConvert holds from its start until the job has ended, so
/// that another run of the same job can start. The next CaptureAndConvert releases it as well.
void ReleaseRunLock();

}  // namespace airtrove
