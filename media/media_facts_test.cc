/*
 * Tests the shared rules and the format choice. DurationsAgree is tried at the edges of its
 * tolerance. FileFacts is tried on fixtures saved under misleading names, compared with each
 * reader called directly, then on files with faults, then on codec and bit rate bounds for every
 * format. PlayingSeconds is tried on MP4, MP3 and Ogg fixtures read through a reader over their
 * bytes.
 */
#include "media/media_facts.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "media/adts.h"
#include "media/media_samples.h"
#include "media/media_test_fixture.h"
#include "media/mp3.h"
#include "media/mp4.h"
#include "media/ogg.h"
#include "media/realmedia.h"
#include "media/transport_stream.h"
#include "media/wav.h"

namespace airtrove {
namespace {

using testing::Fixture;
using testing::RandomBytes;

TEST(DurationsAgree, WithinOnePercentOrTwoSecondsWhicheverIsMore) {
  struct Case {
    double actual, expected;
    bool agree;
  };
  // 57.9 misses 60 by 2.1, which is more than max(0.6, 2); 99.66 misses 1800.02 by far more than
  // its 18.0002 s; 0 and 0 fall within the 2 s floor.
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

TEST(FileFacts, JudgesTheFormatByContentNotByName) {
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
    // Comparing with the reader run on the same bytes tests the choice of reader alone, whatever
    // that reader finds in the fixture.
    MediaFacts onDisk = FileFacts(dir / "output.wav");
    MediaFacts expected = row.facts(bytes);
    EXPECT_EQ(ToNarrow(onDisk.problem), ToNarrow(expected.problem));
    EXPECT_EQ(onDisk.seconds, expected.seconds);
    EXPECT_EQ(onDisk.announced, expected.announced);
  }

  // MPlayer's WAV decode under an .mp3 name is still judged by its RIFF start: 0.25 s when whole,
  // "cut short" at 1000 bytes.
  const std::string mplayer = Fixture("mplayer.wav");
  testing::WriteFile(dir / "decode.mp3", mplayer);
  EXPECT_NEAR(FileFacts(dir / "decode.mp3").seconds, 0.25, 1e-9);
  testing::WriteFile(dir / "cut.mp3", mplayer.substr(0, 1000));
  EXPECT_EQ(ToNarrow(FileFacts(dir / "cut.mp3").problem), "cut short");

  struct FaultRow {
    const char* name;
    std::string path;
    const char* problem;
  };
  // The empty file stops at the size check before any mapping; the folder exists, so it passes the
  // first check and ends as "cannot be read".
  testing::WriteFile(dir / "empty", "");
  testing::WriteFile(dir / "random", RandomBytes(110));
  // An HTML page matches no signature and starts with no frame header, so it ends as "unknown
  // format".
  testing::WriteFile(dir / "page", "<html><body>Sorry, this programme is not available</body>");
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

TEST(FileFacts, TheCodecAndTheAverageBitRateOfEveryFormat) {
  testing::ScopedTempDir dir;
  struct CodecRow {
    const char* fixture;
    Codec codec;
    double leastKilobits, mostKilobits;
  };
  // The rates the tools were asked for (see testdata/README.md), less what the encoders missed.
  constexpr std::array<CodecRow, 15> rows{{
      {"whole.rm", Codec::realAudio, 4, 40},
      {"mplayer.wav", Codec::pcm, 128, 128},  // 16 bits at 8 kHz
      {"lame.mp3", Codec::mp3, 6, 16},        // -V9 at 8 kHz
      {"live.mp3", Codec::mp3, 16, 16},       // -b 16
      {"ffmpeg.ts", Codec::aac, 10, 20},      // 16k
      {"mp3.ts", Codec::mp3, 16, 16},
      {"ffmpeg.m4a", Codec::aac, 10, 20},
      {"faststart.m4a", Codec::aac, 10, 20},
      {"hls_fmp4.mp4", Codec::aac, 5, 12},
      {"mp3.mp4", Codec::mp3, 14, 18},
      {"mp3.mov", Codec::mp3, 14, 18},
      {"opus.mp4", Codec::opus, 5, 12},  // 8k
      {"ffmpeg.aac", Codec::aac, 10, 20},
      {"ffmpeg.ogg", Codec::vorbis, 5, 40},  // -q:a 0
      {"ffmpeg.opus", Codec::opus, 5, 12},
  }};
  for (const CodecRow& row : rows) {
    SCOPED_TRACE(row.fixture);
    testing::WriteFile(dir / "capture", Fixture(row.fixture));
    MediaFacts facts = FileFacts(dir / "capture");
    EXPECT_EQ(ToNarrow(facts.problem), "");
    EXPECT_EQ(facts.codec, row.codec);
    // Each bound gets 0.5 kbit/s of slack; PCM of 16 bits at 8 kHz is 16000 bytes a second, and
    // 16000 * 8 / 1000 = 128 exactly.
    EXPECT_GE(AverageKilobits(facts), row.leastKilobits - 0.5);
    EXPECT_LE(AverageKilobits(facts), row.mostKilobits + 0.5);
  }
  // No length of audio, no rate.
  EXPECT_EQ(AverageKilobits(MediaFacts{}), 0);
  // 110 random bytes fit no reader, so the codec stays at its default.
  testing::WriteFile(dir / "random", RandomBytes(110));
  EXPECT_EQ(FileFacts(dir / "random").codec, Codec::unknown);
}

TEST(PlayingSeconds, AnMp4sMovieHeaderOrAnMp3sHeaderOrFrames) {
  struct PlayingRow {
    const char* fixture;
    std::optional<double> seconds;
  };
  constexpr std::array<PlayingRow, 5> rows{{
      {"faststart.m4a", 1.0},
      {"ffmpeg.m4a", 1.0},
      {"lame.mp3", 1.0},
      {"live.mp3", 1.152},
      {"ffmpeg.ogg", std::nullopt},
  }};
  // Ogg has no ftyp, so it goes to the MP3 reader, which finds no duration there.
  for (const PlayingRow& row : rows) {
    SCOPED_TRACE(row.fixture);
    const std::string bytes = Fixture(row.fixture);
    std::optional<double> seconds = PlayingSeconds(testing::ReaderOf(bytes));
    // ASSERT ends the whole test at the first row whose presence differs, printing the seconds
    // found or -1.
    ASSERT_EQ(seconds.has_value(), row.seconds.has_value()) << seconds.value_or(-1);
    if (seconds) {
      EXPECT_NEAR(*seconds, *row.seconds, 1e-3);
    }
  }
  // Given 0 as its second argument, the reader leaves PlayingSeconds with nothing, even for the
  // MP4 that read as 1 s above.
  EXPECT_FALSE(PlayingSeconds(testing::ReaderOf(Fixture("faststart.m4a"), 0)));
}

}  // namespace
}  // namespace airtrove
