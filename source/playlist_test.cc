/*
 * Tests of the playlist readers: finding the first entry of an m3u or pls text, telling which
 * entries may be followed, reading HLS media and master playlists, choosing a variant and its
 * audio rendition. Most tests are tables of rows run in a loop, each under SCOPED_TRACE so that a
 * failure names its row. Rows given as a body have "#EXTM3U\n" put in front before parsing.
 * KeysOfSegments and RangesOfSegments turn a parsed playlist into one string per segment, so a
 * whole row is compared with a single EXPECT_EQ.
 */
#include "source/playlist.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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

// Puts a '\r' before every '\n', so "a\nb\n" becomes "a\r\nb\r\n". A '\r' already in the text is
// kept, so a text already in CRLF would come out with "\r\r\n".
std::string WithCrLf(std::string_view text) {
  std::string result;
  for (char c : text) {
    if (c == '\n') result += '\r';
    result += c;
  }
  return result;
}

TEST(FirstPlaylistEntry, TakesFile1OfAPlsAndTheFirstEntryLineOfAnM3u) {
  struct Row {
    std::string_view name;
    std::string_view text;
    std::string_view entry;  // "-" for none
  };
  // The pls rows expect File1 to be found by its key wherever it stands and in any case, with
  // spaces around "=" and the value trimmed. An empty File1 is passed over for a later "file1".
  // File10 does not count as File1. "[playlist]" marks a pls only as the first line with text;
  // after a comment it is an ordinary m3u entry.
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
    // value_or("-") turns "no entry" into "-", so a row that expects "-" passes only when nothing
    // is found.
    EXPECT_EQ(entry.value_or("-"), row.entry);
    // The entry must point into row.text itself, not into a copy, so a caller may use it only
    // while the text lives.
    if (entry) {  // a view into the text itself
      EXPECT_GE(entry->data(), row.text.data());
      EXPECT_LE(entry->data() + entry->size(), row.text.data() + row.text.size());
    }
  }
}

TEST(IsFollowableEntry, FollowsOnlyHttpHttpsAndRtsp) {
  struct Row {
    std::string_view entry;
    bool followable;
  };
  // Only http, https and rtsp count, in any case, and only with "//" after the colon: "http:/r/a"
  // is refused. Local paths, relative names and other schemes are refused too.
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
  // The same playlist with LF line ends, with CRLF, and with CRLF after a byte-order mark; all
  // three must parse to the same result.
  std::array texts = {std::string(kFfmpegVod), WithCrLf(kFfmpegVod),
                      "\xEF\xBB\xBF" + WithCrLf(kFfmpegVod)};
  for (const std::string& text : texts) {
    // The first 12 characters are enough to tell the three forms apart in a failure message.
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
    // 6.013967 + 5.990756 + 6.013967 + 2.004733 = 20.023423. The tolerance allows for the rounding
    // of a sum of doubles.
    EXPECT_NEAR(playlist->TotalSeconds(), 20.023423, 1e-9);
    EXPECT_EQ(playlist->mapUri, "");
    EXPECT_TRUE(playlist->keys.empty());
    EXPECT_EQ(playlist->mediaSequence, 0u);
    EXPECT_EQ(playlist->badLine, "");
    EXPECT_FALSE(playlist->segments[0].range);
  }
}

TEST(ParseHlsPlaylist, ReadsALivePlaylistThatHasNoEnd) {
  // With no #EXT-X-ENDLIST the playlist is live, so ended stays false. Tags the reader does not
  // use, such as PROGRAM-DATE-TIME and DISCONTINUITY, add no segment. Both an absolute and a
  // relative segment URI are kept as written. The total is 10 + 9.5 = 19.5.
  std::optional<HlsPlaylist> playlist = ParseHlsPlaylist(
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n#EXT-X-MEDIA-SEQUENCE:1520\n"
      "#EXT-X-PROGRAM-DATE-TIME:2024-03-01T06:00:00.000Z\n#EXTINF:10.000,Morning\n"
      "https://cdn.example/live/1520.aac\n#EXT-X-DISCONTINUITY\n#EXTINF:9.5,\n1521.aac\n");
  ASSERT_TRUE(playlist);
  EXPECT_FALSE(playlist->ended);
  ASSERT_EQ(playlist->segments.size(), 2u);
  EXPECT_EQ(playlist->segments[0].uri, "https://cdn.example/live/1520.aac");
  EXPECT_EQ(playlist->segments[1].uri, "1521.aac");
  EXPECT_DOUBLE_EQ(playlist->TotalSeconds(), 19.5);
}

TEST(ParseHlsPlaylist, ReadsTheVariantsOfAMasterPlaylistAndChoosesTheRichest) {
  // The second variant hides "BANDWIDTH=1" inside its quoted CODECS and has AVERAGE-BANDWIDTH
  // before the real one. Its expected 192000 shows that quoted values are skipped and that the
  // attribute name must match whole. "lots" reads as 0. The I-FRAME tag adds no variant, which
  // leaves four.
  std::optional<HlsPlaylist> playlist = ParseHlsPlaylist(
      "#EXTM3U\r\n#EXT-X-INDEPENDENT-SEGMENTS\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.5\"\r\nlow/index.m3u8\r\n"
      "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2,BANDWIDTH=1\",AVERAGE-BANDWIDTH=150000,"
      "BANDWIDTH=192000\r\nhttps://cdn.example/high/index.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=192000\r\nhigh2/index.m3u8\r\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=lots\r\nodd/index.m3u8\r\n"
      "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=900000,URI=\"iframes.m3u8\"\r\n");
  ASSERT_TRUE(playlist);
  EXPECT_TRUE(playlist->master);
  EXPECT_TRUE(playlist->segments.empty());
  ASSERT_EQ(playlist->variants.size(), 4u);
  EXPECT_EQ(playlist->variants[0].uri, "low/index.m3u8");
  EXPECT_EQ(playlist->variants[0].bandwidth, 64000u);
  EXPECT_EQ(playlist->variants[1].bandwidth, 192000u);  // not the text inside CODECS' quotes
  EXPECT_EQ(playlist->variants[3].bandwidth, 0u);
  const HlsVariant* chosen = ChooseVariant(*playlist);
  ASSERT_NE(chosen, nullptr);
  // Variants 1 and 2 both have 192000, and the earlier one is taken.
  EXPECT_EQ(chosen, &playlist->variants[1]);  // the first of the two richest

  // A default playlist has no variants, so there is nothing to choose.
  EXPECT_EQ(ChooseVariant(HlsPlaylist{}), nullptr);

  // The tags of segments in a master playlist are none of its own: no key, no map.
  std::optional<HlsPlaylist> mixed = ParseHlsPlaylist(
      "#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-MAP:URI=\"init.mp4\",BYTERANGE=\"720@"
      "0\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\nv1/index.m3u8\n#EXTINF:4,\nstray.ts\n");
  ASSERT_TRUE(mixed && mixed->master);
  EXPECT_TRUE(mixed->segments.empty() && mixed->keys.empty());
  EXPECT_TRUE(mixed->mapUri.empty() && !mixed->mapRange && mixed->mapKey == kNoKey);
}

// Each segment's key as "METHOD URI IV" (the IV in hexadecimal, "-" without one), or "clear".
std::vector<std::string> KeysOfSegments(const HlsPlaylist& playlist) {
  std::vector<std::string> keys;
  for (const HlsSegment& segment : playlist.segments) {
    if (segment.key == kNoKey) {
      keys.push_back("clear");
      continue;
    }
    // at() throws on an index past the end of keys instead of reading out of range.
    const HlsKey& key = playlist.keys.at(segment.key);
    // Without an IV the loop still walks 16 zero bytes but appends nothing, so the string stays
    // "-".
    std::string iv = key.iv ? "" : "-";
    for (uint8_t byte : key.iv.value_or(std::array<uint8_t, 16>{})) {
      // Each byte is written as two lower-case hex digits, high nibble first: 0xAB gives "ab".
      if (key.iv) iv += "0123456789abcdef"[byte >> 4], iv += "0123456789abcdef"[byte & 15];
    }
    keys.push_back(key.method + " " + key.uri + " " + iv);
  }
  return keys;
}

TEST(ParseHlsPlaylist, GivesEachSegmentTheKeyInForceAndItsIv) {
  struct Row {
    std::string_view body;  // after "#EXTM3U\n"
    std::vector<std::string> keys;
    std::string_view badLine;
  };
  // An IV of fewer than 32 hex digits is expected to be padded with zeros on the left up to 16
  // bytes: "0x05" gives 30 zeros and then "05".
  const std::string kZeros(30, '0');
  // These rows expect the following. Upper-case hex digits and the prefix "0X" are accepted.
  // METHOD=NONE ends encryption for the segments after it. A KEY without METHOD leaves segments
  // clear. A key without URI gives an empty URI, hence the two spaces in "AES-128  -". An IV of 33
  // digits, with a non-hex digit, or without "0x" is dropped while the key still applies, and the
  // whole tag line goes to badLine.
  const std::array rows = {
      // As ffmpeg writes it with -hls_key_info_file, and with -hls_flags periodic_rekey.
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x0123456789abcdef0123456789ABCDEF\n"
          "#EXTINF:4,\ns1.ts\n#EXTINF:4,\ns2.ts\n",
          {"AES-128 k.key 0123456789abcdef0123456789abcdef",
           "AES-128 k.key 0123456789abcdef0123456789abcdef"},
          ""},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0x05\n#EXTINF:4,\ns5.ts\n"
          "#EXT-X-KEY:METHOD=AES-128,URI=\"k2.key\",IV=0X6\n#EXTINF:4,\ns6.ts\n",
          {"AES-128 k.key " + kZeros + "05", "AES-128 k2.key " + kZeros + "06"},
          ""},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"https://k/1\"\n#EXTINF:4,\ns1.ts\n",
          {"AES-128 https://k/1 -"},
          ""},
      Row{"#EXTINF:4,\ns1.ts\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:4,\ns2.ts\n"
          "#EXT-X-KEY:METHOD=NONE\n#EXTINF:4,\ns3.ts\n",
          {"clear", "AES-128 k -", "clear"},
          ""},
      Row{"#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"k\",KEYFORMAT=\"identity\"\n#EXTINF:4,\ns1.ts\n",
          {"SAMPLE-AES k -"},
          ""},
      Row{"#EXT-X-KEY:URI=\"k\"\n#EXTINF:4,\ns1.ts\n", {"clear"}, ""},
      Row{"#EXT-X-KEY:METHOD=AES-128\n#EXTINF:4,\ns1.ts\n", {"AES-128  -"}, ""},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0123456789abcdef0123456789abcdef0\n"
          "#EXTINF:4,\ns1.ts\n",
          {"AES-128 k -"},
          "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x0123456789abcdef0123456789abcdef0"},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x12G4\n#EXTINF:4,\ns1.ts\n",
          {"AES-128 k -"},
          "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x12G4"},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=1234\n#EXTINF:4,\ns1.ts\n",
          {"AES-128 k -"},
          "#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=1234"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    std::optional<HlsPlaylist> playlist = ParseHlsPlaylist("#EXTM3U\n" + std::string(row.body));
    ASSERT_TRUE(playlist);
    EXPECT_EQ(KeysOfSegments(*playlist), row.keys);
    // badLine stays empty when every line was read without trouble.
    EXPECT_EQ(playlist->badLine, row.badLine);
  }
}

// Each segment's range as "URI OFFSET+LENGTH", or "URI" for a whole file.
std::vector<std::string> RangesOfSegments(const HlsPlaylist& playlist) {
  std::vector<std::string> ranges;
  for (const HlsSegment& segment : playlist.segments) {
    ranges.push_back(segment.uri);
    // A segment with a range gets " OFFSET+LENGTH" after its URI, so a whole-file segment shows
    // the URI alone.
    if (segment.range) {
      ranges.back() +=
          " " + std::to_string(segment.range->offset) + "+" + std::to_string(segment.range->length);
    }
  }
  return ranges;
}

TEST(ParseHlsPlaylist, TakesByteRangesAndAnOffsetLeftOutFromTheRangeBefore) {
  struct Row {
    std::string_view body;  // after "#EXTM3U\n"
    std::vector<std::string> ranges;
    std::string_view badLine;
  };
  // A length without "@" continues from where the previous range of the same URI ended: 50+100,
  // then 150+20, then 170+30. With no such range before it, because the URI differs, the previous
  // segment was whole or there is none, the offset is 0 and the segment's URI line goes to
  // badLine. A zero or negative length, or nothing after "@", drops the range and records the tag.
  // The 19-digit length in the last row is refused, and the segment stays whole.
  const std::array rows = {
      // As ffmpeg writes it with -hls_flags single_file.
      Row{"#EXTINF:1.024000,\n#EXT-X-BYTERANGE:3384@0\nsingle.ts\n#EXTINF:1.024000,\n"
          "#EXT-X-BYTERANGE:3196@3384\nsingle.ts\n",
          {"single.ts 0+3384", "single.ts 3384+3196"},
          ""},
      Row{"#EXT-X-BYTERANGE:100@50\n#EXTINF:1,\na.ts\n#EXT-X-BYTERANGE:20\na.ts\n"
          "#EXT-X-BYTERANGE:30\na.ts\nb.ts\n",
          {"a.ts 50+100", "a.ts 150+20", "a.ts 170+30", "b.ts"},
          ""},
      Row{"#EXT-X-BYTERANGE:20\na.ts\n", {"a.ts 0+20"}, "a.ts"},
      Row{"#EXT-X-BYTERANGE:20@0\na.ts\n#EXT-X-BYTERANGE:20\nb.ts\n",
          {"a.ts 0+20", "b.ts 0+20"},
          "b.ts"},
      Row{"a.ts\n#EXT-X-BYTERANGE:20\na.ts\n", {"a.ts", "a.ts 0+20"}, "a.ts"},
      Row{"#EXT-X-BYTERANGE:0@5\na.ts\n", {"a.ts"}, "#EXT-X-BYTERANGE:0@5"},
      Row{"#EXT-X-BYTERANGE:-1@5\na.ts\n", {"a.ts"}, "#EXT-X-BYTERANGE:-1@5"},
      Row{"#EXT-X-BYTERANGE:10@\na.ts\n", {"a.ts"}, "#EXT-X-BYTERANGE:10@"},
      Row{"#EXT-X-BYTERANGE:999999999999999999@999999999999999999\na.ts\n"
          "#EXT-X-BYTERANGE:1000000000000000000\na.ts\n",
          {"a.ts 999999999999999999+999999999999999999", "a.ts"},
          "#EXT-X-BYTERANGE:1000000000000000000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    std::optional<HlsPlaylist> playlist = ParseHlsPlaylist("#EXTM3U\n" + std::string(row.body));
    ASSERT_TRUE(playlist);
    EXPECT_EQ(RangesOfSegments(*playlist), row.ranges);
    EXPECT_EQ(playlist->badLine, row.badLine);
  }
}

// The tests expect the following. Only the first MAP counts. A quoted BYTERANGE "765@0" gives
// 0+765, and one without "@" starts at 0. A comma inside the quoted URI stays part of it. A map
// that follows a KEY takes that key.
TEST(ParseHlsPlaylist, TakesTheFirstMapWithItsRangeAndKey) {
  struct Row {
    std::string_view body;  // after "#EXTM3U\n"
    std::string_view mapUri;
    std::string_view mapRange;  // "OFFSET+LENGTH", empty for the whole file
    bool mapEncrypted;
  };
  constexpr std::array rows = {
      Row{"#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\ns1.m4s\n#EXT-X-MAP:URI=\"init2.mp4\"\n"
          "#EXTINF:4,\ns2.m4s\n",
          "init.mp4", "", false},
      // As ffmpeg writes it with -hls_segment_type fmp4 -hls_flags single_file.
      Row{"#EXT-X-MAP:URI=\"f.m4s\",BYTERANGE=\"765@0\"\n#EXTINF:1,\n#EXT-X-BYTERANGE:2471@765\n"
          "f.m4s\n",
          "f.m4s", "0+765", false},
      Row{"#EXT-X-MAP:URI=\"init,v1.mp4\",BYTERANGE=\"720\"\n#EXTINF:4,\ns1.m4s\n", "init,v1.mp4",
          "0+720", false},
      Row{"#EXT-X-KEY:METHOD=AES-128,URI=\"k\",IV=0x1\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:4,\n"
          "s1.m4s\n",
          "init.mp4", "", true},
      Row{"#EXTINF:4,\ns1.ts\n", "", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    std::optional<HlsPlaylist> playlist = ParseHlsPlaylist("#EXTM3U\n" + std::string(row.body));
    ASSERT_TRUE(playlist);
    EXPECT_EQ(playlist->mapUri, row.mapUri);
    // The range is printed as "OFFSET+LENGTH", or as an empty string when the map is the whole
    // file.
    std::string range = playlist->mapRange ? std::to_string(playlist->mapRange->offset) + "+" +
                                                 std::to_string(playlist->mapRange->length)
                                           : "";
    EXPECT_EQ(range, row.mapRange);
    EXPECT_EQ(playlist->mapKey != kNoKey, row.mapEncrypted);
    EXPECT_EQ(playlist->badLine, "");
  }
}

TEST(ParseHlsPlaylist, CountsTheMediaSequenceAndAnEndWhereverItStands) {
  // ENDLIST before the segments still marks the playlist ended, and MEDIA-SEQUENCE is read
  // wherever it stands.
  std::optional<HlsPlaylist> playlist =
      ParseHlsPlaylist("#EXTM3U\n#EXT-X-ENDLIST\n#EXT-X-MEDIA-SEQUENCE:1520\n#EXTINF:4,\na.ts\n");
  ASSERT_TRUE(playlist);
  EXPECT_TRUE(playlist->ended);
  EXPECT_EQ(playlist->mediaSequence, 1520u);
  EXPECT_EQ(playlist->segments.size(), 1u);

  // A sequence that is not a number is recorded as the bad line, and ended stays false.
  playlist = ParseHlsPlaylist("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:x\n#EXTINF:4,\na.ts\n");
  ASSERT_TRUE(playlist);
  EXPECT_FALSE(playlist->ended);
  EXPECT_EQ(playlist->badLine, "#EXT-X-MEDIA-SEQUENCE:x");
}

TEST(AudioRendition, TakesTheVariantsAudioGroupWhenItNamesItsAudioApart) {
  // As ffmpeg writes it with -var_stream_map "a:0,agroup:aud v:0,agroup:aud v:1,agroup:aud".
  constexpr std::string_view kFfmpegMaster =
      "#EXTM3U\n#EXT-X-VERSION:3\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"group_aud\",NAME=\"audio_0\",DEFAULT=YES,"
      "URI=\"v0/index.m3u8\"\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=17600,CODECS=\"mp4a.40.2\",AUDIO=\"group_aud\"\n"
      "v0/index.m3u8\n\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=237600,RESOLUTION=64x48,CODECS=\"avc1.f40009,mp4a.40.2\","
      "AUDIO=\"group_aud\"\nv1/index.m3u8\n\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=127600,RESOLUTION=64x48,CODECS=\"avc1.f4000a,mp4a.40.2\","
      "AUDIO=\"group_aud\"\nv2/index.m3u8\n";
  struct Row {
    std::string_view name;
    std::string text;
    std::string_view recorded;  // the URI a recording takes
  };
  const std::string kVideo = "#EXT-X-STREAM-INF:BANDWIDTH=900000,AUDIO=\"a\"\nvideo.m3u8\n";
  // Within the variant's AUDIO group, the expected choice is the DEFAULT=YES rendition ("fr", not
  // the default of group "b"), otherwise the group's first rendition. A rendition without URI, a
  // TYPE other than AUDIO, or a variant without an AUDIO attribute gives no rendition. In the
  // first row the richest variant is v1 at 237600, and its group leads to v0/index.m3u8.
  const std::array rows = {
      Row{"ffmpeg's master", std::string(kFfmpegMaster), "v0/index.m3u8"},
      Row{"the default of the group",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"en\",URI=\"en.m3u8\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"b\",DEFAULT=YES,URI=\"b.m3u8\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"fr\",DEFAULT=YES,URI=\"fr.m3u8\"\n" +
              kVideo,
          "fr.m3u8"},
      Row{"the first of the group without a default",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"en.m3u8\"\n"
          "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",URI=\"fr.m3u8\"\n" +
              kVideo,
          "en.m3u8"},
      Row{"audio in the variant itself",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",DEFAULT=YES\n" + kVideo, "video.m3u8"},
      Row{"another type",
          "#EXTM3U\n#EXT-X-MEDIA:TYPE=SUBTITLES,GROUP-ID=\"a\",URI=\"en.m3u8\"\n" + kVideo,
          "video.m3u8"},
      Row{"no group", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n", "v.m3u8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<HlsPlaylist> master = ParseHlsPlaylist(row.text);
    ASSERT_TRUE(master && master->master);
    const HlsVariant* variant = ChooseVariant(*master);
    ASSERT_NE(variant, nullptr);
    const HlsRendition* audio = AudioRendition(*master, *variant);
    // A recording takes the rendition's URI when there is one, otherwise the variant's own.
    EXPECT_EQ(audio ? audio->uri : variant->uri, row.recorded);
  }
}

TEST(ParseHlsPlaylist, ReadsOnlyFiniteDurationsOfNoLessThanZero) {
  struct Row {
    std::string_view extinf;
    double seconds;
  };
  // Spaces around the number and a title after the comma are ignored. A negative value, nan, inf,
  // a word, a trailing unit or a bare "#EXTINF" each give 0 seconds, yet the segment is still
  // kept. A segment with no EXTINF at all also gets 0.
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
    std::optional<HlsPlaylist> playlist =
        ParseHlsPlaylist("#EXTM3U\n" + std::string(row.extinf) + "\nseg.ts\n");
    ASSERT_TRUE(playlist);
    ASSERT_EQ(playlist->segments.size(), 1u);
    EXPECT_EQ(playlist->segments[0].uri, "seg.ts");
    EXPECT_DOUBLE_EQ(playlist->segments[0].seconds, row.seconds);
  }
}

TEST(ParseHlsPlaylist, RefusesTextThatIsNoHlsPlaylist) {
  // A playlist must begin with "#EXTM3U", after an optional byte-order mark. A leading space, a
  // missing header, HTML or a bare address is refused.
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
  // The header alone, without a line end, is accepted as an empty media playlist whose total is 0.
  std::optional<HlsPlaylist> empty = ParseHlsPlaylist("#EXTM3U");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->segments.empty() && empty->variants.empty());
  EXPECT_FALSE(empty->master || empty->ended);
  EXPECT_EQ(empty->TotalSeconds(), 0);
}

}  // namespace
}  // namespace airtrove
