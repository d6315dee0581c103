#include "media/mp3.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "media/adts.h"
#include "media/media_samples.h"
#include "media/media_test_fixture.h"

namespace airtrove {
namespace {

using testing::Exactly;
using testing::ExpectFacts;
using testing::Fixture;
using testing::Id3v2Tag;
using testing::LittleEndian;
using testing::Mp3Frame;
using testing::RandomBytes;
using testing::Repeated;
using testing::Row;
using testing::XingFrame;

// An APEv2 tag without items: header and footer.
std::string ApeTag() {
  auto part = [](uint32_t flags) {
    return "APETAGEX" + LittleEndian(2000) + LittleEndian(32) + LittleEndian(0) +
           LittleEndian(flags) + std::string(8, '\0');
  };
  return part(0xa0000000) + part(0x80000000);
}

TEST(Mp3Facts, FramesMustReachTheEndAndTheXingCount) {
  const std::string lame = Fixture("lame.mp3");
  const std::string id3v1 = "TAG" + std::string(125, ' ');
  constexpr double kFrame = 1152 / 44100.0;
  struct Mp3Row {
    Row row;
    bool looksLikeMp3;
  };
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
    EXPECT_EQ(LooksLikeMp3(mp3.row.bytes.substr(0, 16)), mp3.looksLikeMp3);
  }
}

TEST(Mp3Duration, FilesWithoutAnInfoFrameHaveNone) {
  EXPECT_FALSE(AnnouncedSeconds(""));
  EXPECT_FALSE(AnnouncedSeconds(std::string(5000, 'x')));
  EXPECT_FALSE(AnnouncedSeconds(std::string(5000, '\xFF')));
  // A frame header with no Xing, Info or VBRI header after it.
  std::string frame = "\xFF\xFB\x90\x64" + std::string(600, '\0');
  EXPECT_FALSE(AnnouncedSeconds(frame));
  // "Info" without the frame count.
  std::string noFrames = frame;
  noFrames.replace(4 + 32, 8, std::string("Info\0\0\0\0", 8));
  EXPECT_FALSE(AnnouncedSeconds(noFrames));
  // With it: 100 frames of 1152 samples at 44.1 kHz.
  std::string counted = frame;
  counted.replace(4 + 32, 12, std::string("Xing\0\0\0\x01\0\0\0\x64", 12));
  ASSERT_TRUE(AnnouncedSeconds(counted));
  EXPECT_NEAR(*AnnouncedSeconds(counted), 100 * 1152 / 44100.0, 1e-9);
  // Cut short anywhere, it never reads past the end.
  for (size_t length = 0; length < 60; ++length) AnnouncedSeconds(counted.substr(0, length));

  EXPECT_EQ(
      Id3v2TagLength(std::string("ID3\x04\x00\x00\x00\x00\x02\x01", 10) + std::string(300, '\0')),
      10 + 257);
  EXPECT_EQ(Id3v2TagLength(std::string("ID3\x04\x00\x10\x00\x00\x00\x0A", 10)), 30);
  EXPECT_EQ(Id3v2TagLength(std::string("ID3\x04\x00\x00\x80\x00\x00\x00", 10)), 0);
  EXPECT_EQ(Id3v2TagLength("ID3"), 0);
  EXPECT_EQ(Id3v2TagLength("\xFF\xFB\x90\x64......"), 0);
}

TEST(Mp3PlayingSeconds, TheAnnouncedDurationElseTheFramesCounted) {
  const std::string lame = Fixture("lame.mp3");
  // LAME without its Info frame (-t), as a live recording is: 16 frames of 576 samples at 8 kHz.
  const std::string live = Fixture("live.mp3");
  constexpr double kFrame = 1152 / 44100.0;
  // More than the megabyte read at a time, so that frames lie across the pieces.
  const std::string hour = Repeated(Mp3Frame(), 6000);
  std::string junkInside = hour;
  junkInside.replace(hour.size() / 2, 600, std::string(600, 'x'));
  struct PlayingRow {
    const char* name;
    std::string bytes;
    std::optional<double> seconds;  // within a millisecond
  };
  const std::array<PlayingRow, 12> rows{{
      // LAME's tag takes its encoder delay and padding off the frames it counts.
      {"LAME's output", lame, 1.0},
      {"an ID3v2 tag first", Id3v2Tag(5000) + lame, 1.0},
      {"an Info frame counting 30 frames", XingFrame(30) + Repeated(Mp3Frame(), 5), 30 * kFrame},
      {"LAME without its Info frame", live, 16 * 0.072},
      {"frames in several pieces", hour, 6000 * kFrame},
      {"two ID3v2 tags first, tags after", Id3v2Tag(70000) + Id3v2Tag(10) + hour + ApeTag(),
       6000 * kFrame},
      {"the last frame cut off", hour.substr(0, hour.size() - 100), 5999 * kFrame},
      {"bytes that are no frame amid the frames", junkInside, std::nullopt},
      {"random bytes", RandomBytes(5000), std::nullopt},
      {"an ID3v2 tag alone", Id3v2Tag(100), std::nullopt},
      {"AAC", Fixture("ffmpeg.aac"), std::nullopt},
      {"nothing", "", std::nullopt},
  }};
  for (const PlayingRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<double> seconds = Mp3PlayingSeconds(testing::ReaderOf(row.bytes));
    ASSERT_EQ(seconds.has_value(), row.seconds.has_value()) << seconds.value_or(-1);
    if (seconds) {
      EXPECT_NEAR(*seconds, *row.seconds, 1e-3);
    }
  }
  // A read that fails anywhere gives no duration.
  for (uint64_t failAt : {uint64_t{5}, uint64_t{2} << 20}) {
    SCOPED_TRACE(failAt);
    EXPECT_FALSE(Mp3PlayingSeconds(testing::ReaderOf(hour, failAt)));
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
  EXPECT_TRUE(WholeFrames(mp3, FrameFormat::adts, 0).empty());
}

}  // namespace
}  // namespace airtrove
