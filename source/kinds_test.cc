/*
 * Table-driven GoogleTest cases check how the kind table recognises addresses and content types,
 * names captures and chooses what episode is made. Each test lays out an array of rows, loops over
 * them under SCOPED_TRACE so that a failure names its row, and compares each function's result
 * with the row's expected columns. CaptureExtension and EpisodeFormatOf get a default Job and
 * RunContext with only the fields a row sets. The tests share no state and may run in any order.
 */
#include "source/kinds.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "source/url.h"
#include "util/text.h"

namespace airtrove {
namespace {

// Lets "no kind" sit in the same column as a kind, so that a missing result and a wrong kind are
// both caught by one comparison.
constexpr std::optional<SourceKind> kNone = std::nullopt;

// Only the last segment of the path counts, in any letter case. A query, a fragment, a host name,
// an earlier segment's dot or a bare ".mp3" name never supply the extension.
TEST(KindOfAddress, JudgesTheExtensionOfThePathInAnyCase) {
  struct Row {
    std::string_view url;
    std::optional<SourceKind> kind;
    std::string_view extension;  // AddressExtension's
  };
  // Edge rows: "Show.MP3?token=x.m3u8#t=.pls" is an MP3 file because its query and fragment are
  // ignored. "mp3%3F" is not percent-decoded, so its lower-cased extension names nothing. ".rm"
  // yields an extension but no kind, since only ".ram" means RealAudio.
  constexpr std::array rows = {
      Row{"http://radio.example/prog/prog.m3u8", SourceKind::hls, "m3u8"},
      Row{"https://cdn.example/a/Show.MP3?token=x.m3u8#t=.pls", SourceKind::audioFile, "mp3"},
      Row{"http://h/x.M4A", SourceKind::audioFile, "m4a"},
      Row{"http://h/x.aac", SourceKind::audioFile, "aac"},
      Row{"http://h/x.Ogg", SourceKind::audioFile, "ogg"},
      Row{"http://h/x.oga", SourceKind::audioFile, "oga"},
      Row{"http://h/x.opus", SourceKind::audioFile, "opus"},
      Row{"http://h/live.m3u", SourceKind::playlist, "m3u"},
      Row{"http://h/live.PLS?", SourceKind::playlist, "pls"},
      Row{"http://h/show.ram", SourceKind::realAudio, "ram"},
      Row{"rtsp://h/show.rm", kNone, "rm"},
      Row{"http://h/archive.tar.mp3", SourceKind::audioFile, "mp3"},
      Row{"http://h/show.mp3x", kNone, "mp3x"},
      Row{"http://h/show.mp3%3F", kNone, "mp3%3f"},
      Row{"http://h/show.", kNone, ""},
      Row{"http://h/.mp3", kNone, ""},                           // a name, not a file of that kind
      Row{"http://h/show.mp3/", kNone, ""},                      // the last segment is empty
      Row{"http://h/folder.mp3/page", kNone, ""},                // the dot is in another segment
      Row{"http://radio.mp3", kNone, ""},                        // a host name is not a path
      Row{"http://radio.mp3?f=a.mp3", kNone, ""},                // nor is a query
      Row{"http://h/play#a.ogg", kNone, ""},                     // nor a fragment
      Row{"//cdn.example/a.ogg", SourceKind::audioFile, "ogg"},  // relative references too
      Row{"show.m3u8", SourceKind::hls, "m3u8"},
      Row{"", kNone, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    std::optional<Recognised> what = KindOfAddress(row.url);
    // Turns an empty result into nullopt so that it compares with the expected optional kind.
    EXPECT_EQ(what ? std::optional(what->kind) : kNone, row.kind);
    // An audio file's type is its extension, in lower case.
    EXPECT_EQ(what ? what->audioType : "", row.kind == SourceKind::audioFile ? row.extension : "");
    // Checking AddressExtension as well separates a found but unknown extension ("mp3x") from no
    // extension at all (""), which the kind column alone cannot show.
    EXPECT_EQ(AddressExtension(row.url), row.extension);
  }
}

// Parameters after ';', surrounding spaces and letter case do not change the answer. "audio/aacp"
// still yields the "aac" type, and a playlist type yields no audio type.
TEST(KindOfContentType, NamesHlsPlaylistsAndAudioTypesWhateverTheirParameters) {
  struct Row {
    std::string_view contentType;
    std::optional<SourceKind> kind;
    std::string_view audioType;
  };
  constexpr std::array rows = {
      Row{"audio/mpeg", SourceKind::audioFile, "mp3"},
      Row{"Audio/MPEG; charset=binary", SourceKind::audioFile, "mp3"},
      Row{" audio/aacp ", SourceKind::audioFile, "aac"},
      Row{"audio/mp4", SourceKind::audioFile, "m4a"},
      Row{"application/ogg", SourceKind::audioFile, "ogg"},
      Row{"audio/opus", SourceKind::audioFile, "opus"},
      Row{"application/vnd.apple.mpegurl", SourceKind::hls, ""},
      Row{"application/x-mpegURL", SourceKind::hls, ""},
      // Plain and HLS playlists share these: the playlist's own tags tell.
      Row{"audio/x-mpegurl", SourceKind::playlist, ""},
      Row{"audio/x-scpls", SourceKind::playlist, ""},
      Row{"text/html", kNone, ""},
      Row{"application/octet-stream", kNone, ""},
      Row{"", kNone, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.contentType);
    std::optional<Recognised> what = KindOfContentType(row.contentType);
    EXPECT_EQ(what ? std::optional(what->kind) : kNone, row.kind);
    EXPECT_EQ(what ? what->audioType : "", row.audioType);
  }
}

// The capture takes its kind's own extension ("rm", "ts") when the kind has one, and otherwise the
// audio type's. A live stream whose server gave no type gets "audio".
TEST(Kinds, NameTheCaptureAndSayWhatIsACapture) {
  struct Row {
    SourceKind kind;
    std::string_view audioType;
    std::u16string_view capture;
  };
  constexpr std::array rows = {
      Row{SourceKind::realAudio, "", u"rm"},       Row{SourceKind::hls, "", u"ts"},
      Row{SourceKind::liveHls, "", u"ts"},         Row{SourceKind::audioFile, "mp3", u"mp3"},
      Row{SourceKind::audioFile, "opus", u"opus"}, Row{SourceKind::liveStream, "aac", u"aac"},
      Row{SourceKind::liveStream, "", u"audio"},  // a type the server did not say
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.capture));
    Job job;
    job.kind = row.kind;
    job.audioType = row.audioType;
    EXPECT_EQ(CaptureExtension(job), row.capture);
  }
  // An earlier day's capture may be the only copy of its programme; an episode is no capture.
  for (std::string_view capture : {"rm", "RM", "ts", "aac", "ogg", "oga", "opus"}) {
    EXPECT_TRUE(IsCaptureExtension(capture)) << capture;
  }
  for (std::string_view other : {"mp3", "m4a", "wav", "part", "", "xml"}) {
    EXPECT_FALSE(IsCaptureExtension(other)) << other;
  }
}

// Worked cases: an M4A file whose index comes first is remuxed once --length is 600, because a cut
// makes it no longer as received. AAC with an empty ffmpeg path is encoded to mp3 with wantsFfmpeg
// set. AAC under --mp3 with ffmpeg installed is also encoded, but wantsFfmpeg stays false. An MP3
// file stays as received even with --mp3 and no ffmpeg.
TEST(EpisodeFormatOf, KeepsTheStationsAudioWhereAPodcastAppPlaysIt) {
  struct Row {
    std::string_view name;
    SourceKind kind;
    std::string_view audioType;
    Codec codec;  // of the capture
    bool indexFirst;
    bool mp3Only;
    bool ffmpeg;
    int64_t lengthSeconds;
    Making making;
    std::u16string_view extension;
    bool wantsFfmpeg;
  };
  using enum SourceKind;
  // Read by column: kind, audio type, the capture's codec, its index first, --mp3, ffmpeg
  // installed, --length; then what is made, its extension, and whether it says ffmpeg would keep
  // the station's audio.
  // clang-format off
  constexpr std::array rows = {
      Row{"RealAudio", realAudio, "", Codec::realAudio, false, false, true, 0, Making::realAudio, u"mp3", false},
      Row{"an MP3 file", audioFile, "mp3", Codec::mp3, false, false, true, 0, Making::asReceived, u"mp3", false},
      Row{"an MP3 file, MP3 only", audioFile, "mp3", Codec::mp3, false, true, false, 0, Making::asReceived, u"mp3", false},
      Row{"MP3 in HLS", hls, "", Codec::mp3, false, false, true, 0, Making::remux, u"mp3", false},
      Row{"AAC in HLS", hls, "", Codec::aac, false, false, true, 0, Making::remux, u"m4a", false},
      Row{"an M4A file, its index first", audioFile, "m4a", Codec::aac, true, false, true, 0, Making::asReceived, u"m4a", false},
      Row{"an M4A file, its index last", audioFile, "m4a", Codec::aac, false, false, true, 0, Making::remux, u"m4a", false},
      Row{"an M4A file cut to a length", audioFile, "m4a", Codec::aac, true, false, true, 600, Making::remux, u"m4a", false},
      Row{"an AAC stream", liveStream, "aac", Codec::aac, false, false, true, 600, Making::remux, u"m4a", false},
      Row{"AAC, MP3 only", hls, "", Codec::aac, false, true, true, 0, Making::encode, u"mp3", false},
      Row{"AAC without ffmpeg", audioFile, "m4a", Codec::aac, true, false, false, 0, Making::encode, u"mp3", true},
      Row{"an Opus file", audioFile, "opus", Codec::opus, false, false, true, 0, Making::encode, u"mp3", false},
      Row{"Ogg Vorbis", audioFile, "ogg", Codec::vorbis, false, false, true, 0, Making::encode, u"mp3", false},
      Row{"an unknown type, MP3 inside", liveStream, "", Codec::mp3, false, false, true, 0, Making::remux, u"mp3", false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Job job;
    job.kind = row.kind;
    job.audioType = row.audioType;
    // Only mp3Only, ffmpegPath and lengthSeconds vary. A lengthSeconds of 0 is how these rows say
    // that no length cuts the episode.
    RunContext run;
    run.mp3Only = row.mp3Only;
    // An empty path is how a row says ffmpeg is not installed.
    run.ffmpegPath = row.ffmpeg ? u"/usr/bin/ffmpeg" : u"";
    run.lengthSeconds = row.lengthSeconds;
    EpisodeFormat format = EpisodeFormatOf(job, run, row.codec, row.indexFirst);
    EXPECT_EQ(format.making, row.making);
    EXPECT_EQ(format.extension, row.extension);
    EXPECT_EQ(format.wantsFfmpeg, row.wantsFfmpeg);
  }
}

// The whole query is cut from streamUrl, "end=" included. The returned start is "start="'s value
// exactly as written, here "0:10".
TEST(SplitStreamQuery, CutsTheJobsAddressAndGivesItsStart) {
  Job job;
  job.streamUrl = u"rtsp://radio/show.rm?start=0:10&end=1:00";
  EXPECT_EQ(SplitStreamQuery(job), u"0:10");
  EXPECT_EQ(job.streamUrl, u"rtsp://radio/show.rm");
}

}  // namespace
}  // namespace airtrove
