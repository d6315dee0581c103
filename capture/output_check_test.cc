/*
 * Tests each check of capture/output_check.h against a table of rows, where each row holds some
 * bytes, the problem it must find, the range its seconds must fall in and, where it matters, what
 * the header announces. The bytes come from fixtures made by the real tools, from synthetic files
 * built with the tests/support helpers, or from seeded random bytes that stand for a file that is
 * no media at all. Each row runs under SCOPED_TRACE with its name, so a failing row says which one
 * it was. The FileFacts test writes every fixture under a misleading name and requires the on-disk
 * result to equal the in-memory check of the same bytes.
 */
#include "capture/output_check.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "capture/media_samples.h"
#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

using testing::BigEndian;
using testing::Every;
using testing::LittleEndian;
using testing::Mp3Frame;
using testing::RealMedia;
using testing::Repeated;
using testing::WavHeader;
using testing::XingFrame;

// A file made by the real tools (see testdata/README.md).
std::string Fixture(const std::string& name) {
  // AIRTROVE_SOURCE_DIR is a compile-time define. When the result is empty, EXPECT_FALSE reports
  // the fixture's name but lets the test go on, so that row then fails its own expectations too.
  std::string bytes =
      testing::ReadFile(std::string(AIRTROVE_SOURCE_DIR) + "/capture/testdata/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Bytes that are no media file at all (as a station's error page served under an MP3 name).
std::string RandomBytes(size_t count) {
  // A fixed seed gives the same bytes on every run, so the expected "not a ..." problems stay
  // stable. Each byte is the low 8 bits of one 32-bit draw.
  std::mt19937 generator(110);
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(generator() & 0xff);
  return bytes;
}

// The range the seconds of a file must lie in.
struct Seconds {
  double least;
  double most;
};
// A window of ±0.0005 s absorbs floating-point rounding. It is narrow enough that Exactly(-1)
// accepts only the "cannot tell" value -1 and Exactly(0) only a true zero.
constexpr Seconds Exactly(double seconds) { return {seconds - 0.0005, seconds + 0.0005}; }

struct Row {
  const char* name;
  std::string bytes;
  const char16_t* problem;  // u"" for a sound file
  Seconds seconds;
  std::optional<double> announced;  // nothing: not looked at
};

// The problems are compared as narrow text so that gtest prints them readably. Both bounds on
// seconds are inclusive, and announced is checked only when the row gives one.
void ExpectFacts(const MediaFacts& facts, const Row& row) {
  EXPECT_EQ(ToNarrow(facts.problem), ToNarrow(row.problem));
  EXPECT_GE(facts.seconds, row.seconds.least);
  EXPECT_LE(facts.seconds, row.seconds.most);
  if (row.announced) {
    EXPECT_NEAR(facts.announced, *row.announced, 0.0005);
  }
}

TEST(DurationsAgree, WithinOnePercentOrTwoSecondsWhicheverIsMore) {
  struct Case {
    double actual, expected;
    bool agree;
  };
  // For 60 s, 1 % is 0.6 s, so the 2 s floor wins: 62 agrees and 57.9 (2.1 s short) does not. For
  // 1800 s, 1 % is 18 s: 1782 agrees, while 1781.9 (18.1 s short) does not.
  constexpr std::array<Case, 7> cases{{
      {59.9, 60, true},
      {62, 60, true},
      {57.9, 60, false},   // 2.1 s short of a minute
      {1782, 1800, true},  // 1 % of half an hour
      {1781.9, 1800, false},
      {99.66, 1800.02, false},  // a stream dropped at 100 s
      {0, 0, true},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.actual) + " of " + std::to_string(c.expected));
    EXPECT_EQ(DurationsAgree(c.actual, c.expected), c.agree);
  }
}

TEST(ClockText, MinutesAndSecondsUnderAnHourThenHours) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 7.9 rounds down to 7 s, and 3599.99 stays under the hour as 59:59. 36061 s is 10 h, 1 min, 1
  // s.
  constexpr std::array<Case, 8> cases{{
      {7.9, "0:07"},
      {99, "1:39"},
      {1800, "30:00"},
      {3599.99, "59:59"},
      {3600, "1:00:00"},
      {36000 + 61, "10:01:01"},
      {0, "0:00"},
      {-5, "0:00"},
  }};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(ToNarrow(ClockText(c.seconds)), c.text);
  }
}

TEST(WavFacts, HeaderAndLengthMustAgreeBothWays) {
  struct WavRow {
    const char* name;
    std::string header;
    uint64_t fileSize;
    const char16_t* problem;
    double seconds;
    double announced;
  };
  const std::string mplayer = Fixture("mplayer.wav");
  // A LIST chunk of 4 bytes before the format chunk shows that other chunks may come ahead of
  // "data". The RIFF size 4+12+24+8+4 counts "WAVE", the LIST chunk, the fmt chunk, the data chunk
  // header and 4 bytes of audio. substr(12) drops the helper's own RIFF/WAVE start.
  const std::string list = "LIST" + LittleEndian(4) + "abcd";
  const std::string withList =
      "RIFF" + LittleEndian(4 + 12 + 24 + 8 + 4) + "WAVE" + list + WavHeader(4).substr(12);
  // The rows imply a 44-byte header at 16000 bytes a second: WavHeader(16000) in a 16044-byte file
  // is 1 s. In the pad-byte row, 44 + 15999 + 1 = 16044. The "a chunk before the data" row passes
  // withList.size() + 4 because its 4 audio bytes are not in the header string. In the "more than
  // 4 GiB" row, the 5 GiB of data after 44 bytes give 5 GiB / 16000 seconds and nothing announced.
  const std::array<WavRow, 14> rows{{
      {"MPlayer's output", mplayer, mplayer.size(), u"", 0.25, 0.25},
      {"whole", WavHeader(16000), 16044, u"", 1, 1},
      {"no audio at all", WavHeader(0), 44, u"", 0, 0},
      {"a pad byte after odd data", WavHeader(15999), 16044, u"", 15999 / 16000.0, 15999 / 16000.0},
      {"a chunk before the data", withList, withList.size() + 4, u"", 4 / 16000.0, 4 / 16000.0},
      // The decode of a third of a programme is sound by itself: its length is what the step
      // compares with the capture's.
      {"a third of the programme", WavHeader(600 * 16000), 600 * 16000 + 44, u"", 600, 600},
      {"the header says 1 s, the file holds 20 s", WavHeader(16000), 20 * 16000 + 44,
       u"holds more than its header says", 20, 1},
      {"MPlayer's placeholder size (a decoder killed)", WavHeader(0x7ffff000), 5000, u"cut short",
       (5000 - 44) / 16000.0, 0x7ffff000 / 16000.0},
      {"a data chunk larger than the file", WavHeader(1000, 36), 44, u"cut short", 0,
       1000 / 16000.0},
      // MPlayer's size for more than 4 GiB of audio: the data runs to the end of the file.
      {"more than 4 GiB", WavHeader(0xfffff000), (uint64_t{5} << 30) + 44, u"",
       static_cast<double>(uint64_t{5} << 30) / 16000, -1},
      {"no format chunk", "RIFF" + LittleEndian(24) + "WAVE" + list + "data" + LittleEndian(0), 32,
       u"not a WAV file", 0, -1},
      {"empty file", "", 0, u"not a WAV file", 0, -1},
      {"not RIFF", std::string(44, '\0'), 44, u"not a WAV file", 0, -1},
      {"RIFF of another kind", "RIFF" + LittleEndian(36) + "AVI " + WavHeader(0).substr(12), 44,
       u"not a WAV file", 0, -1},
  }};
  for (const WavRow& row : rows) {
    SCOPED_TRACE(row.name);
    MediaFacts facts = WavFacts(row.header, row.fileSize);
    EXPECT_EQ(ToNarrow(facts.problem), ToNarrow(row.problem));
    EXPECT_NEAR(facts.seconds, row.seconds, 1e-6);
    EXPECT_NEAR(facts.announced, row.announced, 1e-6);
    // WavProblem must agree with WavFacts, with nothing standing for the empty problem.
    EXPECT_EQ(WavProblem(row.header, row.fileSize).value_or(u""), facts.problem);
  }
}

TEST(RealMediaFacts, PacketsMustReachTheAnnouncedDuration) {
  const std::string whole = Fixture("whole.rm");
  // An INDX chunk put after the packets, which the packet walk must not take for damage. Its size
  // of 20 counts the 4-byte tag, the 4-byte size and the fields 2+4+2+4.
  const std::string index =
      "INDX" + BigEndian(20) + BigEndian(0, 2) + BigEndian(0) + BigEndian(0, 2) + BigEndian(0);
  // RealMedia's first argument is the announced duration in milliseconds, as 1800020 against
  // 1800.02 shows. 99.66 of 1800.02 s fails DurationsAgree, while 1799 of 1800.02 s is 1.02 s
  // short, well within 18 s. A header cut at 100 bytes still starts with ".RMF", so it reads "cut
  // short" rather than "not a RealMedia file".
  const std::array<Row, 9> rows{{
      {"MPlayer's dump of a whole programme", whole, u"", Exactly(0.98), 1},
      {"MPlayer's dump of a stream closed after 3 s of 20 s", Fixture("dropped.rm"), u"cut short",
       Exactly(2.32), 20},
      {"a station that closed at 100 s of 1800 s", RealMedia(1800020, Every(20, 99660)),
       u"cut short", Exactly(99.66), 1800.02},
      {"whole, with an index after the packets", RealMedia(1800020, Every(1000, 1799000), index),
       u"", Exactly(1799), 1800.02},
      {"a live stream announces no duration", RealMedia(0, Every(1000, 60000)), u"", Exactly(60),
       -1},
      // ffmpeg's RealMedia writer stamps every audio packet 0 and announces nothing.
      {"packets that carry no time", RealMedia(0, std::vector<uint32_t>(5, 0)), u"", Exactly(-1),
       -1},
      {"the dump ends inside its header", whole.substr(0, 100), u"cut short", Exactly(0), -1},
      {"no RealMedia header", RandomBytes(110), u"not a RealMedia file", Exactly(0), -1},
      {"a header without PROP", ".RMF" + BigEndian(18) + std::string(10, '\0') + "DATA",
       u"not a RealMedia file", Exactly(0), -1},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectFacts(RealMediaFacts(row.bytes), row);
  }
}

// An ID3v2.4 tag of size bytes of padding (its size is written seven bits a byte).
std::string Id3v2Tag(uint32_t size) {
  // The size is split into four 7-bit groups, most significant first. For example, 300 gives the
  // bytes 0, 0, 2, 44, since 300 >> 7 is 2 and 300 & 0x7f is 44. The two zero bytes after the
  // version are the revision and the flags.
  std::string syncsafe;
  for (int shift = 21; shift >= 0; shift -= 7)
    syncsafe += static_cast<char>((size >> shift) & 0x7f);
  return "ID3\x04" + std::string(2, '\0') + syncsafe + std::string(size, '\0');
}

// An APEv2 tag without items: header and footer.
std::string ApeTag() {
  // Each part is 32 bytes: the preamble, version 2000, tag size 32, zero items, flags and 8
  // reserved bytes. The header part differs from the footer only in one extra flag bit.
  auto part = [](uint32_t flags) {
    return "APETAGEX" + LittleEndian(2000) + LittleEndian(32) + LittleEndian(0) +
           LittleEndian(flags) + std::string(8, '\0');
  };
  return part(0xa0000000) + part(0x80000000);
}

TEST(Mp3Facts, FramesMustReachTheEndAndTheXingCount) {
  const std::string lame = Fixture("lame.mp3");
  // An ID3v1 tag is 128 bytes: "TAG" and 125 more.
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  // 1152 samples at 44100 Hz, about 26.12 ms: the frame length that the rows built from Mp3Frame
  // and XingFrame are measured in.
  constexpr double kFrame = 1152 / 44100.0;
  struct Mp3Row {
    Row row;
    bool looksLikeMp3;
  };
  // The third of LAME's output is given a wide seconds range because the cut may fall anywhere in
  // its frames. The announced 1.152 still comes from the Xing frame at the start.
  const std::array<Mp3Row, 10> rows{{
      {{"LAME's output", lame, u"", Exactly(1.152), 1.152}, true},
      {{"LAME's output cut to a third",
        lame.substr(0, lame.size() / 3),
        u"cut short",
        {0.05, 0.5},
        1.152},
       true},
      {{"the frames that the Xing header counts", XingFrame(30) + Repeated(Mp3Frame(), 30), u"",
        Exactly(30 * kFrame), 30 * kFrame},
       true},
      {{"a third of the frames that the Xing header counts",
        XingFrame(30) + Repeated(Mp3Frame(), 10), u"cut short", Exactly(10 * kFrame), 30 * kFrame},
       true},
      {{"frames without a Xing header", Repeated(Mp3Frame(), 5), u"", Exactly(5 * kFrame), -1},
       true},
      {{"an ID3v2 tag before and APE and ID3v1 tags after", Id3v2Tag(300) + lame + ApeTag() + id3v1,
        u"", Exactly(1.152), 1.152},
       true},
      {{"bytes that are no frame after the frames", lame + std::string(200, 'x'), u"damaged",
        Exactly(1.152), 1.152},
       true},
      {{"110 random bytes", RandomBytes(110), u"not an MP3 file", Exactly(0), -1}, false},
      {{"an error page", "<html><body>404 Not Found</body></html>", u"not an MP3 file", Exactly(0),
        -1},
       false},
      {{"AAC is no MP3", Fixture("ffmpeg.aac"), u"not an MP3 file", Exactly(0), -1}, false},
  }};
  for (const Mp3Row& mp3 : rows) {
    SCOPED_TRACE(mp3.row.name);
    ExpectFacts(Mp3Facts(mp3.row.bytes), mp3.row);
    // Only the first 16 bytes are passed, as a caller that has read just a file's start would.
    EXPECT_EQ(LooksLikeMp3(mp3.row.bytes.substr(0, 16)), mp3.looksLikeMp3);
  }
}

TEST(TransportStreamFacts, CountsTheAudioFramesAndFindsAGapInTheTimestamps) {
  const std::string ts = Fixture("ffmpeg.ts");
  std::string lostSync = ts;
  // Byte 188 * 10 is the sync byte of the eleventh packet, so the sync is lost after a sound start
  // and the file reads "damaged".
  lostSync[188 * 10] = 'x';
  // In the gap row, the timestamps span 3.072 s over 2.048 s of audio: a jump of about a second,
  // far beyond half a second. The first two packets of ffmpeg.ts hold only program tables, so a
  // cut there has no audio.
  const std::array<Row, 6> rows{{
      {"ffmpeg's AAC in MPEG-TS", ts, u"", Exactly(1.088), 1.088},
      {"ffmpeg's capture of an HLS programme with a segment missing", Fixture("hls_gap.ts"),
       u"has a gap", Exactly(2.048), 3.072},
      {"the last packet cut off", ts.substr(0, ts.size() - 100), u"", {0.5, 1.088}, {}},
      {"a packet without sync", lostSync, u"damaged", {0.0, 1.088}, {}},
      {"no audio packets (the program tables only)", ts.substr(0, 2 * 188), u"no audio", Exactly(0),
       -1},
      {"110 random bytes", RandomBytes(110), u"not an MPEG transport stream", Exactly(0), -1},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectFacts(TransportStreamFacts(row.bytes), row);
  }
}

TEST(ContainerFacts, Mp4AdtsAndOggByTheirBoxFrameAndPageHeaders) {
  struct ContainerRow {
    Row row;
    // A function pointer per row lets one table cover the MP4, ADTS and Ogg checks. None of them
    // announces a duration, hence -1 throughout.
    MediaFacts (*facts)(std::string_view bytes);
  };
  const std::string m4a = Fixture("ffmpeg.m4a");
  const std::string fragmented = Fixture("hls_fmp4.mp4");
  const std::string aac = Fixture("ffmpeg.aac");
  const std::string ogg = Fixture("ffmpeg.ogg");
  const std::string opus = Fixture("ffmpeg.opus");
  std::string aacWithJunk = aac;
  // Bytes that are no frame right after a frame read as "damaged", not as the end of the walk.
  aacWithJunk.insert(aac.size() / 2, "junk in the middle of the frames");
  // 17 ADTS frames of 1024 samples at 16 kHz are 1.088 s. Cutting 30 bytes leaves a last frame cut
  // off, which ends the walk with no problem and one frame fewer. Two chained Opus streams of 1 s
  // add up to 2 s.
  const std::array<ContainerRow, 13> rows{{
      {{"ffmpeg's M4A", m4a, u"", Exactly(1), -1}, Mp4Facts},
      {{"an M4A cut before its movie box", m4a.substr(0, m4a.size() / 2), u"cut short", Exactly(0),
        -1},
       Mp4Facts},
      {{"ffmpeg's fragmented MP4 (HLS)", fragmented, u"", Exactly(2.064), -1}, Mp4Facts},
      {{"a fragmented MP4 cut in its last fragment",
        fragmented.substr(0, fragmented.size() - 100),
        u"cut short",
        {1, 2.064},
        -1},
       Mp4Facts},
      {{"110 random bytes as MP4", RandomBytes(110), u"not an MP4 file", Exactly(0), -1}, Mp4Facts},
      {{"ffmpeg's ADTS", aac, u"", Exactly(17 * 1024 / 16000.0), -1}, AdtsFacts},
      {{"ADTS with its last frame cut off", aac.substr(0, aac.size() - 30), u"",
        Exactly(16 * 1024 / 16000.0), -1},
       AdtsFacts},
      {{"ADTS with bytes that are no frame", aacWithJunk, u"damaged", {0.1, 1}, -1}, AdtsFacts},
      {{"an ID3v2 tag before ADTS", Id3v2Tag(100) + aac, u"", Exactly(17 * 1024 / 16000.0), -1},
       AdtsFacts},
      {{"ffmpeg's Ogg Vorbis", ogg, u"", Exactly(1), -1}, OggFacts},
      {{"ffmpeg's Ogg Opus", opus, u"", Exactly(1), -1}, OggFacts},
      {{"two Opus streams chained", opus + opus, u"", Exactly(2), -1}, OggFacts},
      {{"Ogg Vorbis with its last page cut off",
        ogg.substr(0, ogg.size() - 50),
        u"",
        {0, 0.995},
        -1},
       OggFacts},
  }};
  for (const ContainerRow& container : rows) {
    SCOPED_TRACE(container.row.name);
    ExpectFacts(container.facts(container.row.bytes), container.row);
  }
}

TEST(WholeFrames, KeepsTheWholeFramesOfAStreamJoinedOrBrokenAnywhere) {
  const std::string mp3 = Repeated(Mp3Frame(), 10);
  const double mp3Frame = 1152 / 44100.0;
  const std::string aac = Fixture("ffmpeg.aac");  // 17 frames of 1024 samples at 16 kHz
  const double aacFrame = 1024 / 16000.0;
  struct Row {
    std::string_view name;
    std::string bytes;
    FrameFormat format;
    double maxSeconds;
    double seconds;  // of the frames kept
  };
  // Taking an MP3 frame as 417 bytes, the "broken off and back" row keeps three whole frames and
  // drops the 100-byte start of a fourth. It resumes at byte 500, inside the second frame, so the
  // whole frames from byte 834 on (eight of them) follow, giving 3 + 8 = 11. Joining at byte 200
  // or ADTS byte 3 loses just the first frame.
  const std::array rows = {
      Row{"MP3 whole", mp3, FrameFormat::mp3, 0, 10 * mp3Frame},
      // A listener joins a live stream at any byte.
      Row{"MP3 joined inside a frame", mp3.substr(200), FrameFormat::mp3, 0, 9 * mp3Frame},
      // Three whole frames and the start of a fourth, then the stream back from inside a frame.
      Row{"MP3 broken off and back", mp3.substr(0, 3 * 417 + 100) + mp3.substr(500),
          FrameFormat::mp3, 0, 11 * mp3Frame},
      Row{"MP3 cut to a length", mp3, FrameFormat::mp3, 3 * mp3Frame, 3 * mp3Frame},
      Row{"MP3 after LAME's Xing frame", XingFrame(10) + mp3, FrameFormat::mp3, 0, 10 * mp3Frame},
      Row{"ADTS whole", aac, FrameFormat::adts, 0, 17 * aacFrame},
      Row{"ADTS joined inside its first frame", aac.substr(3), FrameFormat::adts, 0, 16 * aacFrame},
      Row{"ADTS cut to a length", aac, FrameFormat::adts, 5 * aacFrame, 5 * aacFrame},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string kept;
    // The kept ranges are joined in order, and the result must pass the matching check with no
    // problem, which shows that no partial frame or stray byte was kept.
    for (ByteRange range : WholeFrames(row.bytes, row.format, row.maxSeconds)) {
      kept += row.bytes.substr(range.offset, range.length);
    }
    MediaFacts facts = row.format == FrameFormat::mp3 ? Mp3Facts(kept) : AdtsFacts(kept);
    EXPECT_EQ(facts.problem, u"");
    EXPECT_NEAR(facts.seconds, row.seconds, 1e-6);
  }
  // Bytes without a frame, and tags without audio, keep nothing: no programme was received.
  EXPECT_TRUE(WholeFrames(RandomBytes(5000), FrameFormat::mp3, 0).empty());
  EXPECT_TRUE(WholeFrames(Id3v2Tag(100), FrameFormat::mp3, 0).empty());
  // MP3 frames searched as ADTS hold no ADTS frame, so nothing is kept.
  EXPECT_TRUE(WholeFrames(mp3, FrameFormat::adts, 0).empty());
}

TEST(FileFacts, JudgesTheFormatByContentNotByName) {
  // Every fixture is written as output.wav, so only its content can lead FileFacts to the check
  // that fits.
  testing::ScopedTempDir dir;
  struct FileRow {
    const char* fixture;
    MediaFacts (*facts)(std::string_view bytes);
  };
  constexpr std::array<FileRow, 10> rows{{
      {"whole.rm", RealMediaFacts},
      {"dropped.rm", RealMediaFacts},
      {"lame.mp3", Mp3Facts},
      {"ffmpeg.ts", TransportStreamFacts},
      {"hls_gap.ts", TransportStreamFacts},
      {"ffmpeg.m4a", Mp4Facts},
      {"hls_fmp4.mp4", Mp4Facts},
      {"ffmpeg.aac", AdtsFacts},
      {"ffmpeg.ogg", OggFacts},
      {"ffmpeg.opus", OggFacts},
  }};
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string bytes = Fixture(row.fixture);
    // Named as none of them is.
    testing::WriteFile(dir / "output.wav", bytes);
    MediaFacts onDisk = FileFacts(dir / "output.wav");
    MediaFacts expected = row.facts(bytes);
    EXPECT_EQ(ToNarrow(onDisk.problem), ToNarrow(expected.problem));
    // Exact equality, not nearness: FileFacts must reach the same function over the same bytes.
    EXPECT_EQ(onDisk.seconds, expected.seconds);
    EXPECT_EQ(onDisk.announced, expected.announced);
  }

  const std::string mplayer = Fixture("mplayer.wav");
  testing::WriteFile(dir / "decode.mp3", mplayer);
  // A WAV named .mp3 is still judged as WAV. Cut to 1000 bytes, its header claims more data than
  // the file holds, so it reads "cut short".
  EXPECT_NEAR(FileFacts(dir / "decode.mp3").seconds, 0.25, 1e-9);
  testing::WriteFile(dir / "cut.mp3", mplayer.substr(0, 1000));
  EXPECT_EQ(ToNarrow(FileFacts(dir / "cut.mp3").problem), "cut short");

  struct FaultRow {
    const char* name;
    std::string path;
    const char* problem;
  };
  testing::WriteFile(dir / "empty", "");
  testing::WriteFile(dir / "random", RandomBytes(110));
  testing::WriteFile(dir / "page", "<html><body>Sorry, this programme is not available</body>");
  // A folder exists but is no file, hence "cannot be read". Random bytes and an error page fit no
  // check, so FileFacts reads "unknown format" rather than any one check's "not a ..." text.
  const std::array<FaultRow, 5> faults{{
      {"nothing there", dir / "missing", "missing"},
      {"an empty file", dir / "empty", "empty"},
      {"a folder", dir.path(), "cannot be read"},
      {"110 random bytes", dir / "random", "unknown format"},
      {"an error page", dir / "page", "unknown format"},
  }};
  for (const FaultRow& fault : faults) {
    SCOPED_TRACE(fault.name);
    EXPECT_EQ(ToNarrow(FileFacts(fault.path).problem), fault.problem);
  }
}

}  // namespace
}  // namespace airtrove
