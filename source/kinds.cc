/*
 * Matches source kinds and audio types against two constant tables: it recognises a kind from an
 * address's extension or a response's content type, names the capture file's extension, and
 * decides how an episode is made from the codec received. Both recognisers try kKinds before
 * kAudioTypes, so an extension or content type that a kind lists wins over an audio type.
 * EpisodeFormatOf and EpisodeExtensions share one rule: without ffmpeg, or with mp3Only, the
 * episode is MP3.
 */
#include "source/kinds.h"

#include <algorithm>

#include "source/url.h"
#include "util/text.h"

namespace airtrove {
namespace {

// The table. Read by column: kind, words, link extensions, content types, capture's extension,
// how it is captured, whether "start=" applies.
constexpr std::array kKinds{
    Kind{
        SourceKind::realAudio, u"a RealAudio stream", {"ram"}, {}, u"rm", CaptureBy::mplayer, true},
    Kind{SourceKind::hls,
         u"an HLS stream",
         {"m3u8"},
         {"application/vnd.apple.mpegurl", "application/x-mpegurl"},
         u"ts",
         CaptureBy::segments,
         false},
    Kind{SourceKind::audioFile, u"an audio file", {}, {}, {}, CaptureBy::download, false},
    Kind{SourceKind::playlist,
         u"a playlist",
         {"m3u", "pls"},
         {"audio/x-mpegurl", "audio/mpegurl", "audio/x-scpls", "application/pls+xml"},
         {},
         CaptureBy::following,
         false},
    Kind{SourceKind::liveStream, u"a live stream", {}, {}, {}, CaptureBy::download, false},
    Kind{SourceKind::liveHls, u"a live HLS stream", {}, {}, u"ts", CaptureBy::segments, false},
};

// The audio types, by extension. Read by column: content types, words, codec, whether the file
// may be the episode itself, its frames when it has no container.
constexpr std::array kAudioTypes{
    AudioType{"mp3",
              {"audio/mpeg", "audio/mp3", "audio/mpeg3"},
              u"an MP3 file",
              Codec::mp3,
              true,
              FrameFormat::mp3},
    AudioType{"m4a", {"audio/mp4", "audio/x-m4a"}, u"an M4A file", Codec::aac, true, {}},
    AudioType{"aac",
              {"audio/aac", "audio/aacp", "audio/x-aac"},
              u"an AAC file",
              Codec::aac,
              false,
              FrameFormat::adts},
    AudioType{"ogg",
              {"audio/ogg", "application/ogg", "audio/vorbis"},
              u"an Ogg file",
              Codec::vorbis,
              false,
              {}},
    AudioType{"oga", {}, u"an Ogg file", Codec::vorbis, false, {}},
    AudioType{"opus", {"audio/opus"}, u"an Opus file", Codec::opus, false, {}},
};

// An empty value never matches, so an address without an extension or a blank content type is
// recognised by no row.
bool Holds(const auto& list, std::string_view value) {
  return !value.empty() && std::find(list.begin(), list.end(), value) != list.end();
}

// A content type without its parameters, in lower case.
std::string MediaType(std::string_view contentType) {
  // For example, " Audio/MPEG ; charset=x" keeps " audio/mpeg " here and becomes "audio/mpeg" once
  // both ends are trimmed.
  std::string type = LowerAscii(contentType.substr(0, contentType.find(';')));
  // When the type is all blanks, find_last_not_of gives npos, npos + 1 wraps to 0, and everything
  // is erased; the min on the next line keeps that erase in range for the empty string.
  type.erase(type.find_last_not_of(" \t") + 1);
  type.erase(0, std::min(type.find_first_not_of(" \t"), type.size()));
  return type;
}

}  // namespace

// Linear search over the few rows of kKinds; the first row matching the kind is returned.
const Kind& KindRow(SourceKind kind) {
  for (const Kind& row : kKinds) {
    if (row.kind == kind) return row;
  }
  return kKinds.front();  // every kind has its row
}

// The extension is lowercased first, so "MP3" finds the mp3 row; an unknown or empty extension
// gives null.
const AudioType* AudioTypeOf(std::string_view extension) {
  std::string lower = LowerAscii(extension);
  for (const AudioType& type : kAudioTypes) {
    if (type.extension == lower) return &type;
  }
  return nullptr;
}

// "x.m3u8" gives hls, while "x.mp3" gives audioFile carrying "mp3", because no kind lists mp3.
std::optional<Recognised> KindOfAddress(std::string_view url) {
  std::string extension = AddressExtension(url);
  for (const Kind& row : kKinds) {
    if (Holds(row.extensions, extension)) return Recognised{row.kind, {}};
  }
  if (AudioTypeOf(extension)) return Recognised{SourceKind::audioFile, extension};
  return std::nullopt;
}

// An audio match carries the table's extension, not the type: "audio/x-m4a; q=1" gives audioFile
// with "m4a".
std::optional<Recognised> KindOfContentType(std::string_view contentType) {
  std::string type = MediaType(contentType);
  for (const Kind& row : kKinds) {
    if (Holds(row.contentTypes, type)) return Recognised{row.kind, {}};
  }
  for (const AudioType& audio : kAudioTypes) {
    if (Holds(audio.contentTypes, type)) {
      return Recognised{SourceKind::audioFile, std::string(audio.extension)};
    }
  }
  return std::nullopt;
}

// The kind's own capture extension comes first (rm, ts); otherwise the job's audio type is used,
// and "audio" when it has none.
std::u16string CaptureExtension(const Job& job) {
  const Kind& row = KindRow(job.kind);
  if (!row.captureExtension.empty()) return std::u16string(row.captureExtension);
  return job.audioType.empty() ? u"audio" : ToWide(job.audioType);
}

// True for the kinds' capture extensions and for audio types that cannot be the episode itself
// (aac, ogg, oga, opus); mp3 and m4a give false.
bool IsCaptureExtension(std::string_view extension) {
  std::string lower = LowerAscii(extension);
  for (const Kind& row : kKinds) {
    if (!row.captureExtension.empty() && ToNarrow(row.captureExtension) == lower) return true;
  }
  const AudioType* audio = AudioTypeOf(lower);
  return audio && !audio->episodeAsReceived;
}

EpisodeFormat EpisodeFormatOf(const Job& job, const RunContext& run, Codec codec, bool indexFirst) {
  constexpr EpisodeFormat kEncoded{Making::encode, u"mp3"};
  if (job.kind == SourceKind::realAudio) return {Making::realAudio, u"mp3"};
  const AudioType* audio = AudioTypeOf(job.audioType);
  // Kept as received only when the job's type may be the episode and its codec is the one found.
  const bool asReceived = audio && audio->episodeAsReceived && audio->codec == codec;
  const bool ffmpeg = !run.ffmpegPath.empty();
  switch (codec) {
    case Codec::mp3:
      if (asReceived) return {Making::asReceived, u"mp3"};
      if (!ffmpeg) return {Making::encode, u"mp3", true};
      return {Making::remux, u"mp3"};
    case Codec::aac:
      if (run.mp3Only) return kEncoded;
      if (!ffmpeg) return {Making::encode, u"mp3", true};
      // A length cuts it: ffmpeg copies no more of it than that.
      if (asReceived && indexFirst && run.lengthSeconds <= 0) return {Making::asReceived, u"m4a"};
      return {Making::remux, u"m4a"};
    default:
      return kEncoded;
  }
}

// A known audio type or RealAudio yields its single extension via EpisodeFormatOf; any other
// source may end as m4a or mp3, tried in that order.
std::vector<std::u16string_view> EpisodeExtensions(const Job& job, const RunContext& run) {
  const AudioType* audio = AudioTypeOf(job.audioType);
  if (job.kind == SourceKind::realAudio || audio) {
    Codec codec = audio ? audio->codec : Codec::realAudio;
    return {EpisodeFormatOf(job, run, codec, true).extension};
  }
  if (run.mp3Only || run.ffmpegPath.empty()) return {u"mp3"};
  return {u"m4a", u"mp3"};
}

// Replaces job.streamUrl with the address SplitQuery returns and hands back the start part it
// split off.
std::u16string SplitStreamQuery(Job& job) {
  StreamQuery query = SplitQuery(job.streamUrl);
  job.streamUrl = std::move(query.streamUrl);
  return std::move(query.streamStart);
}

}  // namespace airtrove
