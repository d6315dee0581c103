#include "media/wav.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "media/media_samples.h"
#include "media/media_test_fixture.h"

namespace airtrove {
namespace {

using testing::Fixture;
using testing::LittleEndian;
using testing::WavHeader;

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
  const std::string list = "LIST" + LittleEndian(4) + "abcd";
  const std::string withList =
      "RIFF" + LittleEndian(4 + 12 + 24 + 8 + 4) + "WAVE" + list + WavHeader(4).substr(12);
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
    EXPECT_EQ(WavProblem(row.header, row.fileSize).value_or(u""), facts.problem);
    // The audio counted is the data held at the byte rate.
    EXPECT_NEAR(static_cast<double>(facts.audioBytes), facts.seconds * 16000, 1e-3);
  }
}

}  // namespace
}  // namespace airtrove
