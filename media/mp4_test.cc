#include "media/mp4.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "media/media_test_fixture.h"

namespace airtrove {
namespace {

using testing::Exactly;
using testing::ExpectFacts;
using testing::Fixture;
using testing::RandomBytes;
using testing::Row;

TEST(Mp4Facts, TheMovieHeaderOrTheFragmentsByTheirBoxHeaders) {
  const std::string m4a = Fixture("ffmpeg.m4a");
  const std::string fragmented = Fixture("hls_fmp4.mp4");
  const std::array<Row, 5> rows{{
      {"ffmpeg's M4A", m4a, u"", Exactly(1), -1},
      {"an M4A cut before its movie box", m4a.substr(0, m4a.size() / 2), u"cut short", Exactly(0),
       -1},
      {"ffmpeg's fragmented MP4 (HLS)", fragmented, u"", Exactly(2.064), -1},
      {"a fragmented MP4 cut in its last fragment",
       fragmented.substr(0, fragmented.size() - 100),
       u"cut short",
       {1, 2.064},
       -1},
      {"110 random bytes as MP4", RandomBytes(110), u"not an MP4 file", Exactly(0), -1},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectFacts(Mp4Facts(row.bytes), row);
  }
}

TEST(Mp4Facts, TheCodecOfTheSampleEntryAndWhetherTheIndexComesFirst) {
  struct CodecRow {
    const char* fixture;
    Codec codec;
    bool indexFirst;
  };
  constexpr std::array<CodecRow, 6> rows{{
      {"ffmpeg.m4a", Codec::aac, false},    // "mp4a", AAC; the index after the audio
      {"faststart.m4a", Codec::aac, true},  // the same with -movflags +faststart
      {"hls_fmp4.mp4", Codec::aac, true},   // the movie box, then the fragments
      {"mp3.mp4", Codec::mp3, false},       // "mp4a", MPEG audio
      {"mp3.mov", Codec::mp3, false},       // QuickTime's ".mp3"
      {"opus.mp4", Codec::opus, false},     // "Opus"
  }};
  for (const CodecRow& row : rows) {
    SCOPED_TRACE(row.fixture);
    MediaFacts facts = Mp4Facts(Fixture(row.fixture));
    EXPECT_EQ(ToNarrow(facts.problem), "");
    EXPECT_EQ(facts.codec, row.codec);
    EXPECT_EQ(facts.indexFirst, row.indexFirst);
  }
  // The same audio either way: only the place of the index differs.
  MediaFacts last = Mp4Facts(Fixture("ffmpeg.m4a"));
  MediaFacts first = Mp4Facts(Fixture("faststart.m4a"));
  EXPECT_EQ(first.seconds, last.seconds);
  EXPECT_EQ(first.audioBytes, last.audioBytes);
  EXPECT_GT(first.audioBytes, 0u);
}

TEST(Mp4PlayingSeconds, TheMovieHeaderWhereverTheMovieBoxLies) {
  const std::string m4a = Fixture("ffmpeg.m4a");
  struct PlayingRow {
    const char* name;
    std::string bytes;
    std::optional<double> seconds;
  };
  const std::array<PlayingRow, 6> rows{{
      {"the index after the audio", m4a, 1.0},
      {"the index first", Fixture("faststart.m4a"), 1.0},
      {"cut before its movie box", m4a.substr(0, m4a.size() / 2), std::nullopt},
      // The movie header of a fragmented file gives no duration, nor does a movie extends header.
      {"fragmented", Fixture("hls_fmp4.mp4"), std::nullopt},
      {"MP3", Fixture("lame.mp3"), std::nullopt},
      {"nothing", "", std::nullopt},
  }};
  for (const PlayingRow& row : rows) {
    SCOPED_TRACE(row.name);
    std::optional<double> seconds = Mp4PlayingSeconds(testing::ReaderOf(row.bytes));
    ASSERT_EQ(seconds.has_value(), row.seconds.has_value()) << seconds.value_or(-1);
    if (seconds) {
      EXPECT_NEAR(*seconds, *row.seconds, 1e-3);
    }
  }
  // Only the box headers (16 bytes each) and the movie box are read: a read of the audio fails.
  const size_t mdat = m4a.find("mdat") - 4;
  size_t mdatEnd = mdat;
  for (size_t k = 0; k < 4; ++k)
    mdatEnd += static_cast<size_t>(uint8_t(m4a[mdat + k])) << (24 - 8 * k);
  ASSERT_GT(mdatEnd, mdat + 8);
  std::optional<double> seconds =
      Mp4PlayingSeconds([&](uint64_t offset, size_t count) -> std::optional<std::string> {
        if (count > 16 && offset < mdatEnd && offset + count > mdat + 8) return std::nullopt;
        return m4a.substr(offset, count);
      });
  EXPECT_TRUE(seconds);
}

}  // namespace
}  // namespace airtrove
