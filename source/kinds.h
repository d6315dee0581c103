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
#include <vector>

#include "job/job.h"
#include "media/media_facts.h"
#include "media/mp3.h"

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
  asReceived,  // the capture is the episode, as the station sent it (MP3, M4A)
  realAudio,   // MPlayer decodes it whole, then from its start; LAME encodes that
  remux,       // ffmpeg copies its audio, unchanged, into the episode's file (.m4a, .mp3)
  encode,      // MPlayer decodes it into LAME, no decoded audio on the disk
};

/// What a job's episode is: how it is made of the capture, and its extension.
struct EpisodeFormat {
  Making making;
  std::u16string_view extension;  // "mp3" or "m4a"
  /// The station's audio is encoded only because ffmpeg is not installed: the log says so.
  bool wantsFfmpeg = false;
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
  Codec codec;                                   // of the audio it holds
  bool episodeAsReceived;                        // the file may be an episode itself (MP3, M4A)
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

/// What the job's episode is, once its capture holds audio of codec (indexFirst: an MP4 capture's
/// index comes first): RealAudio by its four steps into an MP3 file; MP3 audio as received when
/// it is an MP3 file, otherwise copied into an .mp3 episode; AAC as received when it is an M4A
/// file whose index comes first and no length cuts it, otherwise copied into an .m4a episode;
/// unless the run makes MP3 only (--mp3) or ffmpeg is not installed, and for any other audio
/// (Vorbis, Opus), encoded into an .mp3 episode.
EpisodeFormat EpisodeFormatOf(const Job& job, const RunContext& run, Codec codec, bool indexFirst);

/// The extensions today's episode of the job may have before its capture says: one when its audio
/// type tells, "m4a" and "mp3" for a stream whose audio only its capture tells (HLS).
std::vector<std::u16string_view> EpisodeExtensions(const Job& job, const RunContext& run);

/// For a kind whose address carries its start (startApplies): cuts the query off job.streamUrl and
/// returns the value of its last "start=" parameter, "0" when there is none.
std::u16string SplitStreamQuery(Job& job);

}  // namespace airtrove
