// The kinds of source a programme comes from, in one table: how each is recognised (a link's
// extension, a server's content type, a playlist's tags), what its capture is called and how it is
// made, whether an address's "start=" applies, what its episode is, and its words in messages.
// Discovery asks the table what a link is, the capture stage how to capture and what to make;
// nothing else decides a kind. A new kind is a row here and the functions its row names.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "capture/output_check.h"
#include "job/job.h"

namespace airtrove {

/// How a kind's capture is made.
enum class CaptureBy {
  mplayer,    // MPlayer dumps the stream (the RealAudio steps' first)
  download,   // downloaded, resuming an earlier part; live, recorded for the length
  segments,   // the playlist's segments fetched one after the other; live, ffmpeg records it
  following,  // nothing: the playlist's first entry is followed to the source
};

/// What an episode is made of a capture.
enum class Making {
  asReceived,  // the capture is the episode
  realAudio,   // MPlayer decodes it whole, then from its start; LAME encodes that
  decode,      // MPlayer decodes it into a WAV that LAME encodes
};

/// One kind of source.
struct Kind {
  SourceKind kind;
  std::u16string_view words;                     // in messages: "an HLS stream"
  std::array<std::string_view, 2> extensions;    // of a link's path, lower case
  std::array<std::string_view, 4> contentTypes;  // of a server's answer, lower case
  std::u16string_view captureExtension;          // empty: the audio type's
  CaptureBy capture;
  bool startApplies;  // an address's last "start=" is where the episode begins
};

/// One type of audio file or stream: an audio file to listen again or a live stream has one,
/// known from its address or from its server's answer.
struct AudioType {
  std::string_view extension;                    // of a link's path and of the capture ("mp3")
  std::array<std::string_view, 3> contentTypes;  // of a server's answer, lower case
  std::u16string_view words;                     // in messages: "an MP3 file"
  Making making;                                 // what its episode is
  /// The frames of audio without a container (MP3, ADTS): a recording keeps its whole ones.
  std::optional<FrameFormat> frames;
};

/// The row of kind.
const Kind& KindRow(SourceKind kind);

/// The audio type of an extension ("mp3", any letter case); null when it names none.
const AudioType* AudioTypeOf(std::string_view extension);

/// What an address or a server's answer is: its kind, and for an audio file its audio type's
/// extension.
struct Recognised {
  SourceKind kind;
  std::string audioType;  // empty but for an audio file
};

/// What url's path names by its extension (AddressExtension): ".ram" realAudio, ".m3u8" hls,
/// ".m3u"/".pls" playlist, an audio type's extension audioFile; nothing for any other.
std::optional<Recognised> KindOfAddress(std::string_view url);

/// What a server's content type names (parameters and letter case do not matter): an HLS
/// playlist, a playlist, or an audio type's audioFile; nothing for any other.
std::optional<Recognised> KindOfContentType(std::string_view contentType);

/// The extension of the capture of a job's source: its kind's, or its audio type's; "audio" for a
/// stream whose type is unknown.
std::u16string CaptureExtension(const Job& job);

/// Whether a file of this extension (any letter case) is a capture that is not itself an episode,
/// and so may be the only copy of an earlier day's programme: a kind's ("rm", "ts"), or an audio
/// type's that is made into an episode ("aac").
bool IsCaptureExtension(std::string_view extension);

/// What the job's episode is made by: its kind's steps (RealAudio), or what its audio type's
/// episode is (an HLS programme is decoded).
Making MakingOf(const Job& job);

/// For a kind whose address carries its start (startApplies): cuts the query off job.streamUrl and
/// returns the value of its last "start=" parameter, "0" when there is none.
std::u16string SplitStreamQuery(Job& job);

}  // namespace airtrove
