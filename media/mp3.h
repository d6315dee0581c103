// MPEG audio (MP3) files, and the frames that MP3 and AAC in ADTS share: ID3v2 tags before the
// audio, MPEG audio frame headers, LAME's Xing or Info header (or a VBRI header) in the first
// frame, the APE and ID3v1 tags that may end a file, and walks over frames by their headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "media/media_facts.h"

namespace airtrove {

/// How many bytes of a file the announced duration is looked for in, after any ID3v2 tags.
inline constexpr size_t kMp3HeadBytes = 64 * 1024;

/// The length of the ID3v2 tag at at (its header, body and footer); 0 when no well-formed ID3v2
/// header is there.
size_t Id3v2TagLength(std::string_view bytes, size_t at = 0);

/// Whether everything from at on is the tags that may end an MP3 or AAC file: an APE tag (with or
/// without its own header) and then an ID3v1 tag of 128 bytes, either or both.
bool OnlyTagsFrom(std::string_view bytes, size_t at);

/// One audio frame as its header describes it.
struct AudioFrame {
  size_t length = 0;     // in bytes, the header included
  uint32_t samples = 0;  // per channel
  uint32_t rate = 0;     // samples per second
  bool mono = false;
  bool mpeg1 = false;
  uint32_t layer = 0;  // of MPEG audio: 1, 2 or 3; 0 for ADTS
  Codec codec = Codec::unknown;
};

/// The MPEG audio frame (layer I, II or III of MPEG-1, 2 or 2.5) whose 4-byte header is at at;
/// nothing when there is none (free-format frames included, which LAME does not write).
std::optional<AudioFrame> MpegAudioFrame(std::string_view bytes, size_t at);

/// A reader of one kind of frame header: MpegAudioFrame or AdtsFrame.
using FrameReader = std::optional<AudioFrame> (*)(std::string_view bytes, size_t at);

/// How a walk over frames ended.
enum class WalkEnd { whole, cut, damaged };

struct FrameWalk {
  uint64_t frames = 0;
  double seconds = 0;
  uint64_t bytes = 0;  // the frames' own, headers included
  /// Where the walk stopped: after the last frame or tag it passed (past the end of the bytes
  /// when an ID3v2 tag runs on past them), or at the tags that end the file.
  size_t stop = 0;
  WalkEnd end = WalkEnd::whole;
};

/// Walks the frames from at to the end of bytes by their headers. ID3v2 tags between frames are
/// passed over (HLS audio segments each start with one); tags at the end end the walk (whole).
/// cut when the last frame, or its header, is cut off by the end of bytes; damaged when bytes
/// that are no frame follow.
FrameWalk WalkFrames(std::string_view bytes, size_t at, FrameReader read);

/// The seconds of audio that the first MPEG audio layer III frame in bytes (the start of an MP3
/// after its ID3v2 tags) announces in a Xing or Info header (frame count given) or a VBRI header:
/// the number of frames times the samples per frame over the sample rate, less the encoder delay
/// and padding of a LAME tag. Nothing when no frame in bytes carries such a header (a constant
/// bit rate file without one, a live recording, a file that is no MP3).
std::optional<double> AnnouncedSeconds(std::string_view bytes);

/// LAME's output: after an optional ID3v2 tag, MPEG audio frames from the first byte to the end
/// of the file, where an APE tag and then an ID3v1 tag may follow. seconds counts the frames found
/// (each frame's samples / its sample rate; a Xing or Info frame holds no audio and is not
/// counted); announced is the frame count of that Xing or Info frame, the same way. "not an MP3
/// file" when no frame starts the audio, "cut short" when the frames found do not reach the Xing
/// or Info count or the last one runs past the end, "damaged" when bytes that are no frame follow a
/// frame. codec mp3 once a frame starts the audio; audioBytes the frames counted.
MediaFacts Mp3Facts(std::string_view bytes);

/// The seconds a player shows for an MP3 read through read: after its ID3v2 tags, the duration a
/// Xing, Info or VBRI header announces (AnnouncedSeconds over at most kMp3HeadBytes), or else,
/// as a live recording has no such header, the frames counted by their headers from the first
/// byte after the tags to the end of the file (read a megabyte at a time). Nothing when neither
/// tells: no frame there, bytes that are no frame after the frames, or a read that failed.
std::optional<double> Mp3PlayingSeconds(const ReadAt& read);

/// Whether a file that starts with these bytes is MP3 at all: it starts with an ID3v2 tag or an
/// MPEG audio frame header.
bool LooksLikeMp3(std::string_view start);

/// A run of bytes of a file.
struct ByteRange {
  size_t offset = 0;
  size_t length = 0;
};

/// The frames of an audio stream without a container: MPEG audio (MP3) or AAC in ADTS frames.
enum class FrameFormat { mp3, adts };

/// The whole frames of an MP3 or ADTS stream received in pieces (a live stream joined at any
/// byte, or one that broke off and came back) or to be cut, as runs of bytes to keep: a leading
/// ID3v2 tag, then each frame that lies wholly in the file and is followed by another frame or by
/// the end, the bytes before the first and between them (the tail of a frame where a listener
/// joined, a frame cut off, the first part of a frame where a stream came back) left out; at most
/// maxSeconds of audio from the start (all when 0). A leading Xing or Info frame is left out: it
/// counts the frames of the file as it was. Empty when the bytes hold no whole frame.
std::vector<ByteRange> WholeFrames(std::string_view bytes, FrameFormat format, double maxSeconds);

}  // namespace airtrove
