// What a step's output file must be before the next step may rely on it: each check is a small
// function over a file's bytes that reads its headers and its packet or frame headers only, never
// its audio, and says how much audio the file holds and what is wrong with it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airtrove {

/// Two durations in seconds agree when they differ by at most 1 % of the expected one or 2 s,
/// whichever is more.
bool DurationsAgree(double actual, double expected);

/// A duration as a person reads it, in whole seconds rounded down: "0:07", "1:39", "30:00" (m:ss
/// under an hour), "1:00:00" (h:mm:ss from an hour). Anything below zero reads "0:00".
std::u16string ClockText(double seconds);

/// What a check found in a file.
struct MediaFacts {
  /// Empty when the file is sound, else a short cause: "not a WAV file", "cut short", ...
  std::u16string problem;
  /// The audio the file holds in seconds, from its headers and its frame or packet headers; -1
  /// when a sound file cannot tell (see RealMediaFacts).
  double seconds = 0;
  /// The duration its header announces in seconds; -1 when it announces none.
  double announced = -1;
};

/// A RealMedia file as MPlayer dumps it (".RMF", "PROP", ..., "DATA"): announced is PROP's
/// duration (none when it is 0, as for a live stream); seconds is the latest timestamp of the DATA
/// packets, walked by their headers up to the end of the file (a last packet cut off by the end,
/// or bytes that are no packet, end the walk: MPlayer leaves both at the end of a dump), and -1
/// when the packets all carry the time 0 and so cannot tell (as in a file that ffmpeg wrote).
/// "cut short" when the packets stop before the announced duration (DurationsAgree), "not a
/// RealMedia file" when it has no ".RMF" start, PROP and DATA chunk.
MediaFacts RealMediaFacts(std::string_view bytes);

/// How much of a WAV file is read to judge it: its header, never its audio.
inline constexpr size_t kWavHeaderBytes = 4096;

/// A WAV file judged from its first bytes (header, up to kWavHeaderBytes) and its full size: its
/// "data" chunk must end where the file ends (or one pad byte before). "not a WAV file" unless it
/// is RIFF/WAVE with a "fmt " chunk (a byte rate) and then a "data" chunk in header; "cut short"
/// when the header claims more than the file holds (a tool killed or a disk full before the header
/// was made right); "holds more than its header says" when the file goes on past the data chunk
/// (MPlayer writes no chunk after "data"). A data size of 0xfffff000 or more is the "too large for
/// its header" value that MPlayer writes for more than 4 GiB of audio: the data then runs to the
/// end of the file and nothing is announced. seconds is the data the file holds / the byte rate;
/// announced is the header's data size / the byte rate.
MediaFacts WavFacts(std::string_view header, uint64_t fileSize);

/// Where a WAV file's audio lies, read from its header (up to kWavHeaderBytes).
struct WavData {
  uint64_t offset = 0;      // of the first byte of the "data" chunk's audio
  uint64_t bytes = 0;       // the size its header gives
  uint32_t byteRate = 0;    // bytes a second
  uint32_t blockAlign = 1;  // bytes of one sample of every channel
};
/// Nothing when header is no RIFF/WAVE header with a "fmt " chunk and then a "data" chunk.
std::optional<WavData> WavDataOf(std::string_view header);

/// WavFacts' problem, nothing when there is none.
std::optional<std::u16string> WavProblem(std::string_view header, uint64_t fileSize);

/// LAME's output: after an optional ID3v2 tag, MPEG audio frames from the first byte to the end
/// of the file, where an APE tag and then an ID3v1 tag may follow. seconds counts the frames found
/// (each frame's samples / its sample rate; a Xing or Info frame holds no audio and is not
/// counted); announced is the frame count of that Xing or Info frame, the same way. "not an MP3
/// file" when no frame starts the audio, "cut short" when the frames found do not reach the Xing
/// or Info count or the last one runs past the end, "damaged" when bytes that are no frame follow a
/// frame.
MediaFacts Mp3Facts(std::string_view bytes);

/// An MPEG transport stream (188-byte packets) carrying AAC (ADTS) or MPEG audio: seconds is the
/// audio of the frames its audio PES packets hold (counted by their frame headers); announced is
/// what the PES timestamps (PTS) span, up to the end of the last PES packet's frames. A capture
/// that missed part of the programme keeps timestamps across the hole (ffmpeg skips an HLS segment
/// it cannot fetch and exits 0), so a jump of more than half a second past the audio before it is
/// "has a gap". "not an MPEG transport stream" without packet sync, "damaged" when the sync is
/// lost after the start, "no audio" without an audio PES packet. A last packet cut off by the end
/// of the file ends the walk.
MediaFacts TransportStreamFacts(std::string_view bytes);

/// An MP4 file (.m4a/.mp4): its top-level boxes walked by their headers (the movie box "moov" may
/// come before or after the media data); seconds is the movie header's (mvhd) duration / its
/// timescale. "not an MP4 file" when the first box is no MP4 box, "cut short" when a box runs past
/// the end of the file or there is no movie box (a writer that stopped before writing its index).
MediaFacts Mp4Facts(std::string_view bytes);

/// AAC in ADTS frames (.aac), after an optional ID3v2 tag: seconds counts the frames by their
/// headers (1024 samples per raw data block / the sample rate). "not an AAC file" when no frame
/// starts the audio, "damaged" when bytes that are no frame follow a frame; a last frame cut off
/// by the end of the file ends the walk.
MediaFacts AdtsFacts(std::string_view bytes);

/// An Ogg file (.ogg/.oga/.opus) of Vorbis or Opus: seconds is the granule position of the last
/// page of the audio stream (Opus: less its pre-skip, / 48000; Vorbis: / the sample rate of its
/// identification header), added up over chained streams. "not an Ogg file" without a page at
/// the start, "not Vorbis or Opus" for another codec, "damaged" when a page does not follow the
/// one before; a last page cut off by the end of the file ends the walk.
MediaFacts OggFacts(std::string_view bytes);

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

/// The facts of a capture or a decode on disk, its format judged by its content, not its name
/// (a RealMedia, WAV, Ogg, MP4, transport stream, ADTS or MP3 start), by the function above that
/// fits. The file is mapped read-only, not read. problem "missing" when there is nothing at path,
/// "empty" for an empty file, "cannot be read" when it is no file or cannot be mapped, "unknown
/// format" when no check fits.
MediaFacts FileFacts(const std::string& path);

}  // namespace airtrove
