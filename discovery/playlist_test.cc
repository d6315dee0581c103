/*
 * Tests for the playlist functions, each driven by a table of rows whose SCOPED_TRACE names the
 * failing row. FirstPlaylistEntry and IsFollowableEntry are checked on small .m3u and .pls texts.
 * ParseHlsPlaylist is checked on a fixed on-demand playlist given in three encodings, on live and
 * master playlists, and on map, key and duration rules. ChooseVariant runs on a parsed master and
 * on an empty playlist. ResolveUrl is checked against a base in the RFC's style and against a
 * playlist address; no test shares state with another.
 */
#include "discovery/playlist.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace airtrove {
namespace {

// Made by ffmpeg 5.1 from 20 s of sine with -f hls -hls_time 6 -hls_playlist_type vod.
constexpr std::string_view kFfmpegVod =
    "#EXTM3U\n"
    "#EXT-X-VERSION:3\n"
    "#EXT-X-TARGETDURATION:6\n"
    "#EXT-X-MEDIA-SEQUENCE:0\n"
    "#EXT-X-PLAYLIST-TYPE:VOD\n"
    "#EXTINF:6.013967,\n"
    "seg000.ts\n"
    "#EXTINF:5.990756,\n"
    "seg001.ts\n"
    "#EXTINF:6.013967,\n"
    "seg002.ts\n"
    "#EXTINF:2.004733,\n"
    "seg003.ts\n"
    "#EXT-X-ENDLIST\n";

// Puts a CR before every LF, so "a\nb\n" becomes "a\r\nb\r\n"; text that already held CRLF would
// gain a second CR, which is why it is only given the LF-only kFfmpegVod.
std::string WithCrLf(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

// The rows separate the two formats: a .pls is recognised only when "[playlist]" is the first
// non-blank line, so the same header after a comment is just the first m3u entry.
TEST(FirstPlaylistEntry, TakesFile1OfAPlsAndTheFirstEntryLineOfAnM3u) {
  struct Row {
    std::string_view name;
    std::string_view text;
    std::string_view entry;  // "-" for none
  };
  constexpr std::array rows = {
      Row{"m3u with comments", "#EXTM3U\n#EXTINF:-1,Radio One\nhttp://r/live.mp3\nhttp://r/b\n",
          "http://r/live.mp3"},
      Row{"m3u of one line without a line end", "http://r/a.mp3", "http://r/a.mp3"},
      Row{"CRLF, blank lines and spaces", "#EXTM3U\r\n\r\n \t http://r/a.mp3 \t\r\n",
          "http://r/a.mp3"},
      Row{"indented comment", "  # made by hand\nhttp://r/a.mp3\n", "http://r/a.mp3"},
      Row{"byte-order mark", "\xEF\xBB\xBFhttp://r/a.mp3\n", "http://r/a.mp3"},
      Row{"relative entry as written", "#EXTM3U\nshow.mp3\n", "show.mp3"},
      Row{"pls with File1 not first",
          "[playlist]\nNumberOfEntries=2\nFile2=http://r/b\nTitle1=Radio\nFile1=http://r/a\n"
          "Length1=-1\nVersion=2\n",
          "http://r/a"},
      Row{"pls in capitals, CRLF, BOM, blank lines first",
          "\xEF\xBB\xBF\r\n\r\n[PLAYLIST]\r\nFILE1 = http://r/a \r\n", "http://r/a"},
      Row{"pls: an empty File1 is no entry", "[playlist]\nFile1=\nfile1=http://r/a\n",
          "http://r/a"},
      Row{"pls: File10 is not File1", "[playlist]\nFile10=http://r/j\n", "-"},
      Row{"pls without File1", "[playlist]\nNumberOfEntries=0\nVersion=2\n", "-"},
      Row{"[playlist] after a comment is an m3u entry", "#x\n[playlist]\nFile1=http://r/a\n",
          "[playlist]"},
      Row{"only comments", "#EXTM3U\n#EXTINF:1,x\n", "-"},
      Row{"only blank lines", "\r\n \t\r\n\n", "-"},
      Row{"only a byte-order mark", "\xEF\xBB\xBF", "-"},
      Row{"empty", "", "-"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<std::string_view> entry = FirstPlaylistEntry(row.text);
    EXPECT_EQ(entry.value_or("-"), row.entry);
    // The entry must lie inside the caller's text, proving it is a view rather than a copy; the
    // row texts are string literals, so the view stays valid after the call.
    if (entry) {  // a view into the text itself
      EXPECT_GE(entry->data(), row.text.data());
      EXPECT_LE(entry->data() + entry->size(), row.text.data() + row.text.size());
    }
  }
}

// Only the three schemes followed by "//" qualify: local paths, relative names, other schemes and
// "http:/" with a single slash are all refused.
TEST(IsFollowableEntry, FollowsOnlyHttpHttpsAndRtsp) {
  struct Row {
    std::string_view entry;
    bool followable;
  };
  constexpr std::array rows = {
      Row{"http://r/a.mp3", true},
      Row{"HTTPS://r/a", true},
      Row{"Rtsp://r/a.rm", true},
      Row{"file:///etc/passwd", false},
      Row{"/etc/passwd", false},
      Row{"show.mp3", false},
      Row{"ftp://r/a.mp3", false},
      Row{"mms://r/a", false},
      Row{"http:/r/a", false},
      Row{"javascript://%0a1", false},
      Row{"", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.entry);
    EXPECT_EQ(IsFollowableEntry(row.entry), row.followable);
  }
}

TEST(ParseHlsPlaylist, ReadsAnFfmpegVodPlaylistWithAnyLineEndsAndMark) {
  // The same playlist in LF, CRLF and BOM-plus-CRLF form must give identical results; adding the
  // mark to a std::string keeps all three elements std::string, so the array deduces one type.
  std::array texts = {std::string(kFfmpegVod), WithCrLf(kFfmpegVod),
                      "\xEF\xBB\xBF" + WithCrLf(kFfmpegVod)};
  for (const std::string& text : texts) {
    // Twelve characters are enough to tell the forms apart: the mark changes the first bytes, and
    // CRLF differs from LF at the eighth character.
    SCOPED_TRACE(text.substr(0, 12));
    std::optional<HlsPlaylist> playlist = ParseHlsPlaylist(text);
    ASSERT_TRUE(playlist);
    EXPECT_FALSE(playlist->master);
    EXPECT_TRUE(playlist->ended);
    EXPECT_TRUE(playlist->variants.empty());
    ASSERT_EQ(playlist->segments.size(), 4u);
    EXPECT_EQ(playlist->segments[0].uri, "seg000.ts");
    EXPECT_EQ(playlist->segments[3].uri, "seg003.ts");
    EXPECT_DOUBLE_EQ(playlist->segments[1].seconds, 5.990756);
    EXPECT_DOUBLE_EQ(playlist->segments[3].seconds, 2.004733);
    // 6.013967 + 5.990756 + 6.013967 + 2.004733 = 20.023423; the tolerance absorbs rounding in the
    // floating-point sum.
    EXPECT_NEAR(playlist->TotalSeconds(), 20.023423, 1e-9);
    EXPECT_EQ(playlist->mapUri, "");
    EXPECT_EQ(playlist->keyMethod, "");
  }
}

// Without #EXT-X-ENDLIST the playlist counts as live, and unknown tags such as
// #EXT-X-DISCONTINUITY neither add segments nor break the pairing of #EXTINF with its URI line.
TEST(ParseHlsPlaylist, ReadsALivePlaylistThatHasNoEnd) {
  std::optional<HlsPlaylist> playlist = ParseHlsPlaylist(
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1520\n"
      "#EXT-X-PROGRAM-DATE-TIME:2024-03-01T06:00:00.000Z\n#EXTINF:10.000,Morning\n"
      "https://cdn.example/live/1520.aac\n#EXT-X-DISCONTINUITY\n#EXTINF:9.5,\n1521.aac\n");
  ASSERT_TRUE(playlist);
  EXPECT_FALSE(playlist->ended);
  ASSERT_EQ(playlist->segments.size(), 2u);
  EXPECT_EQ(playlist->segments[0].uri, "https://cdn.example/live/1520.aac");
  EXPECT_EQ(playlist->segments[1].uri, "1521.aac");
  // 10 + 9.5 is exact in binary, so an exact comparison is enough here.
  EXPECT_DOUBLE_EQ(playlist->TotalSeconds(), 19.5);
}

TEST(ParseHlsPlaylist, ReadsTheVariantsOfAMasterPlaylistAndChoosesTheRichest) {
  std::optional<HlsPlaylist> playlist = ParseHlsPlaylist(
      "#EXTM3U\r\n#EXT-X-INDEPENDENT-SEGMENTS\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\r\nlow/index.m3u8\r\n"
      "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2,BANDWIDTH=1\",AVERAGE-BANDWIDTH=150000,"
      "BANDWIDTH=192000\r\nhttps://cdn.example/high/index.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=192000\r\nhigh2/index.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=lots\r\nodd/index.m3u8\r\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=900000,URI=\"iframes.m3u8\"\r\n");
  // The #EXT-X-I-FRAME-STREAM-INF line has no URI line after it, so it adds no variant and the
  // count stays at four.
  ASSERT_TRUE(playlist);
  EXPECT_TRUE(playlist->master);
  EXPECT_TRUE(playlist->segments.empty());
  ASSERT_EQ(playlist->variants.size(), 4u);
  EXPECT_EQ(playlist->variants[0].uri, "low/index.m3u8");
  EXPECT_EQ(playlist->variants[0].bandwidth, 64000u);
  // Attribute parsing must skip quoted values and match the whole key, so neither "BANDWIDTH=1"
  // inside CODECS nor AVERAGE-BANDWIDTH is taken.
  EXPECT_EQ(playlist->variants[1].bandwidth, 192000u);  // not the text inside CODECS' quotes
  // "lots" is not a number, so the bandwidth falls back to 0 rather than failing the parse.
  EXPECT_EQ(playlist->variants[3].bandwidth, 0u);
  const HlsVariant* chosen = ChooseVariant(*playlist);
  ASSERT_NE(chosen, nullptr);
  // Variants 1 and 2 both carry 192000; the comparison must be strict so that the earlier one
  // wins.
  EXPECT_EQ(chosen, &playlist->variants[1]);  // the first of the two richest

  // A default playlist has no variants, so there is nothing to choose and the result is null.
  EXPECT_EQ(ChooseVariant(HlsPlaylist{}), nullptr);
}

// The rows show that only the first #EXT-X-MAP counts, that a quoted URI may hold a comma, that a
// key after the last segment is ignored, and that a key without METHOD leaves the method empty.
TEST(ParseHlsPlaylist, TakesTheMapAndTheKeyInForceAtTheLastSegment) {
  struct Row {
    std::string_view body;  // after "#EXTM3U\n"
    std::string_view mapUri;
    std::string_view keyMethod;
  };
  constexpr std::array rows = {
      Row{"#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\ns1.m4s\n#EXT-X-MAP:URI=\"init2.mp4\"\n"
          "#EXTINF:4,\ns2.m4s\n",
          "init.mp4", ""},
      Row{"#EXT-X-MAP:URI=\"init,v1.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:4,\ns1.m4s\n", "init,v1.mp4",
          ""},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/1\",IV=0x1F\n#EXTINF:4,\ns1.ts\n", "",
          "AES-128"},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:4,\ns1.ts\n#EXT-X-KEY:METHOD=NONE\n"
          "#EXTINF:4,\ns2.ts\n",
          "", "NONE"},
      Row{"#EXTINF:4,\ns1.ts\n#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\"\n", "", ""},
      Row{"#EXT-X-KEY:URI=\"k\"\n#EXTINF:4,\ns1.ts\n", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    // Every body gets the #EXTM3U header, because without it the parser returns nothing and the
    // row would test nothing.
    std::optional<HlsPlaylist> playlist = ParseHlsPlaylist("#EXTM3U\n" + std::string(row.body));
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->mapUri, row.mapUri);
    EXPECT_EQ(playlist->keyMethod, row.keyMethod);
  }
}

// Spaces around the number are accepted, but negative, NaN, infinite or partly numeric values such
// as "6s" give 0 seconds, and so does a segment with no #EXTINF at all.
TEST(ParseHlsPlaylist, ReadsOnlyFiniteDurationsOfNoLessThanZero) {
  struct Row {
    std::string_view extinf;
    double seconds;
  };
  constexpr std::array rows = {
      Row{"#EXTINF:6.013967,", 6.013967},
      Row{"#EXTINF:10", 10},
      Row{"#EXTINF:10,Title, with a comma", 10},
      Row{"#EXTINF: 7.5 ,", 7.5},
      Row{"#EXTINF:-1,", 0},
      Row{"#EXTINF:nan,", 0},
      Row{"#EXTINF:inf,", 0},
      Row{"#EXTINF:six,", 0},
      Row{"#EXTINF:6s,", 0},
      Row{"#EXTINF", 0},
      Row{"#EXT-X-PROGRAM-DATE-TIME:2024-03-01T06:00:00Z", 0},  // a segment without #EXTINF
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extinf);
    // Each row's tag is followed by exactly one URI line, so exactly one segment must come out.
    std::optional<HlsPlaylist> playlist =
        ParseHlsPlaylist("#EXTM3U\n" + std::string(row.extinf) + "\nseg.ts\n");
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->segments.size(), 1u);
    EXPECT_EQ(playlist->segments[0].uri, "seg.ts");
    EXPECT_DOUBLE_EQ(playlist->segments[0].seconds, row.seconds);
  }
}

// The header must open the text, after an optional mark only: a leading space, a bare mark, a
// missing header or HTML is refused.
TEST(ParseHlsPlaylist, RefusesTextThatIsNoHlsPlaylist) {
  constexpr std::array<std::string_view, 6> texts = {"",
                                                     "\xEF\xBB\xBF",
                                                     " #EXTM3U\n",
                                                     "#EXTINF:6,\nseg000.ts\n",
                                                     "<html><body>404</body></html>",
                                                     "http://r/live.mp3\n"};
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseHlsPlaylist(text));
  }
  // A header with no line end and no entries is still a valid, empty playlist, neither master nor
  // ended, and its total is 0.
  std::optional<HlsPlaylist> empty = ParseHlsPlaylist("#EXTM3U");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->segments.empty() && empty->variants.empty());
  EXPECT_FALSE(empty->master || empty->ended);
  EXPECT_EQ(empty->TotalSeconds(), 0);
}

// Besides the RFC's normal and abnormal examples, the rows cover playlist addresses: the base's
// query is dropped once the reference supplies a path, an empty base path becomes "/", and the
// reference's scheme keeps its case.
TEST(ResolveUrl, ResolvesAsRfc3986Examples) {
  struct Row {
    std::string_view base;
    std::string_view reference;
    std::string_view resolved;
  };
  // The base holds a ";p" parameter and a "?q" query, so the rows show which of them a reference
  // keeps, "?y" keeping ";p", or drops.
  constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  constexpr std::string_view kPlaylist = "https://radio.example/prog/index.m3u8?token=1";
  constexpr std::array rows = {
      // RFC 3986 section 5.4.1
      Row{kBase, "g:h", "g:h"},
      Row{kBase, "g", "http://a/b/c/g"},
      Row{kBase, "./g", "http://a/b/c/g"},
      Row{kBase, "g/", "http://a/b/c/g/"},
      Row{kBase, "/g", "http://a/g"},
      Row{kBase, "//g", "http://g"},
      Row{kBase, "?y", "http://a/b/c/d;p?y"},
      Row{kBase, "g?y", "http://a/b/c/g?y"},
      Row{kBase, "#s", "http://a/b/c/d;p?q#s"},
      Row{kBase, "g#s", "http://a/b/c/g#s"},
      Row{kBase, "g?y#s", "http://a/b/c/g?y#s"},
      Row{kBase, ";x", "http://a/b/c/;x"},
      Row{kBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      Row{kBase, "", "http://a/b/c/d;p?q"},
      Row{kBase, ".", "http://a/b/c/"},
      Row{kBase, "./", "http://a/b/c/"},
      Row{kBase, "..", "http://a/b/"},
      Row{kBase, "../g", "http://a/b/g"},
      Row{kBase, "../..", "http://a/"},
      Row{kBase, "../../g", "http://a/g"},
      // RFC 3986 section 5.4.2
      Row{kBase, "../../../../g", "http://a/g"},
      Row{kBase, "/./g", "http://a/g"},
      Row{kBase, "/../g", "http://a/g"},
      Row{kBase, "g.", "http://a/b/c/g."},
      Row{kBase, ".g", "http://a/b/c/.g"},
      Row{kBase, "..g", "http://a/b/c/..g"},
      Row{kBase, "./../g", "http://a/b/g"},
      Row{kBase, "./g/.", "http://a/b/c/g/"},
      Row{kBase, "g/./h", "http://a/b/c/g/h"},
      Row{kBase, "g/../h", "http://a/b/c/h"},
      Row{kBase, "g;x=1/../y", "http://a/b/c/y"},
      Row{kBase, "g?y/../x", "http://a/b/c/g?y/../x"},
      Row{kBase, "g#s/../x", "http://a/b/c/g#s/../x"},
      Row{kBase, "http:g", "http:g"},
      // Segments and variants of a playlist
      Row{kPlaylist, "seg000.ts", "https://radio.example/prog/seg000.ts"},
      Row{kPlaylist, "../hi/index.m3u8", "https://radio.example/hi/index.m3u8"},
      Row{kPlaylist, "//cdn.example/a.ts?x=1", "https://cdn.example/a.ts?x=1"},
      Row{kPlaylist, "HTTP://Other/./a/../b.aac", "HTTP://Other/b.aac"},
      Row{"http://h", "seg.ts", "http://h/seg.ts"},
      Row{"http://h?list", "seg.ts", "http://h/seg.ts"},
      Row{"http://h/live/", "", "http://h/live/"},
  };
  // The trace joins base and reference, because the same reference appears with two bases.
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.base) + " + " + std::string(row.reference));
    EXPECT_EQ(ResolveUrl(row.base, row.reference), row.resolved);
  }
}

}  // namespace
}  // namespace airtrove
