// The length of an MP3 as its first frame announces it: the Xing or Info header that LAME writes
// (or a VBRI header), read without decoding any audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace airtrove {

/// How many bytes of a file the duration is looked for in, after any ID3v2 tags.
inline constexpr size_t kMp3HeadBytes = 64 * 1024;

/// The length of the ID3v2 tag that bytes begin with (its header, body and footer); 0 when they
/// do not begin with a well-formed ID3v2 header.
uint64_t Id3v2TagLength(std::string_view bytes);

/// The seconds of audio that the first MPEG audio frame in bytes (the start of an MP3 after its
/// ID3v2 tags) announces in a Xing or Info header (frame count given) or a VBRI header: the
/// number of frames times the samples per frame over the sample rate, less the encoder delay and
/// padding of a LAME tag. Nothing when no frame in bytes carries such a header (a constant
/// bit rate file without one, a file that is no MP3).
std::optional<double> AnnouncedSeconds(std::string_view bytes);

/// Seconds rounded to the nearest whole second as iTunes durations are written: "H:MM:SS" with
/// hours of one or more digits ("0:00:40", "1:02:03"). Negative values count as 0.
std::string DurationText(double seconds);

}  // namespace airtrove
