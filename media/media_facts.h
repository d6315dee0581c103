// What a media file holds, read from its headers and its packet or frame headers only, never its
// audio: how much audio, in which codec, and what is wrong with the file. The readers of each
// container are in the files beside this one (mp3.h, adts.h, mp4.h, ogg.h, transport_stream.h,
// wav.h, realmedia.h); FileFacts chooses among them by a file's content.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace airtrove {

/// The codec of a file's audio.
enum class Codec { unknown, mp3, aac, vorbis, opus, realAudio, pcm };

/// What a check found in a file.
struct MediaFacts {
  /// Empty when the file is sound, else a short cause: "not a WAV file", "cut short", ...
  std::u16string problem;
  /// The audio the file holds in seconds, from its headers and its frame or packet headers; -1
  /// when a sound file cannot tell (see RealMediaFacts).
  double seconds = 0;
  /// The duration its header announces in seconds; -1 when it announces none.
  double announced = -1;
  /// The codec of the audio; unknown when the reader found no audio it knows. MPEG audio of any
  /// layer counts as mp3.
  Codec codec = Codec::unknown;
  /// The bytes of the audio counted in seconds: its frames, packets or samples, without the
  /// container's headers, tags and index.
  uint64_t audioBytes = 0;
  /// Whether an MP4 file's index (its movie box) comes before its media data, so that a player
  /// can start before it has the whole file. False for every other format.
  bool indexFirst = false;
};

/// Two durations in seconds agree when they differ by at most 1 % of the expected one or 2 s,
/// whichever is more.
bool DurationsAgree(double actual, double expected);

/// The average bit rate of the audio in kbit/s (audioBytes over seconds); 0 when the facts give
/// no length of audio.
double AverageKilobits(const MediaFacts& facts);

/// The facts of a capture or a decode on disk, its format judged by its content, not its name
/// (a RealMedia, WAV, Ogg, MP4, transport stream, ADTS or MP3 start), by the reader that fits.
/// The file is mapped read-only, not read. problem "missing" when there is nothing at path,
/// "empty" for an empty file, "cannot be read" when it is no file or cannot be mapped, "unknown
/// format" when no check fits.
MediaFacts FileFacts(const std::string& path);

/// Reads up to count bytes of a file from offset (fewer at its end); nothing on a read error.
using ReadAt = std::function<std::optional<std::string>(uint64_t offset, size_t count)>;

/// The seconds a player shows for an episode file read through read, its format judged by its
/// content: an MP4's movie header (Mp4PlayingSeconds) or an MP3's Xing, Info or VBRI header or,
/// without one, its frames (Mp3PlayingSeconds). Nothing when the file is neither, gives no
/// duration or cannot be read.
std::optional<double> PlayingSeconds(const ReadAt& read);

}  // namespace airtrove
