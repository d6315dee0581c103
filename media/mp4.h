// MP4 files (.m4a, .mp4, and the fragmented MP4 of HLS and DASH): boxes walked by their headers.
#pragma once

#include <optional>
#include <string_view>

#include "media/media_facts.h"

namespace airtrove {

/// An MP4 file (.m4a/.mp4): its top-level boxes walked by their headers (the movie box "moov" may
/// come before or after the media data); seconds is the movie header's (mvhd) duration / its
/// timescale. "not an MP4 file" when the first box is no MP4 box, "cut short" when a box runs past
/// the end of the file or there is no movie box (a writer that stopped before writing its index).
/// A fragmented file (a movie extends box, then movie fragments) holds its samples in the
/// fragments: seconds adds up the durations of the audio track's samples there, and announced is
/// the movie extends header's duration. codec is that of the sample entry of the audio track (the
/// first sound track): "mp4a" by the object type of its decoder configuration (0x40, 0x66 to 0x68
/// AAC; 0x69, 0x6b MPEG audio), ".mp3" MPEG audio, "Opus" Opus. audioBytes is the media data
/// boxes' contents; indexFirst whether the movie box comes before the first media data box.
MediaFacts Mp4Facts(std::string_view bytes);

/// The seconds a player shows for an MP4 file read through read: its movie header's duration
/// (or, when that is 0 as in a fragmented file, its movie extends header's), found by reading the
/// headers of the top-level boxes and then the movie box alone, wherever it lies. Nothing when the
/// file is no MP4 file, has no movie box of at most 64 MiB, gives no duration, or a read fails.
std::optional<double> Mp4PlayingSeconds(const ReadAt& read);

}  // namespace airtrove
