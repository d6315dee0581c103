/*
 * Checks OggFacts against fixture files: whole Ogg Vorbis and Ogg Opus files, two Opus files
 * joined into a chain whose seconds add up, and Vorbis with its final page cut off.
 */
#include "media/ogg.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "media/media_test_fixture.h"

namespace airtrove {
namespace {

using testing::Exactly;
using testing::ExpectFacts;
using testing::Fixture;
using testing::Row;

TEST(OggFacts, TheGranulePositionOfTheLastPageOfEachChainedStream) {
  const std::string ogg = Fixture("ffmpeg.ogg");
  const std::string opus = Fixture("ffmpeg.opus");
  // The cut file keeps an empty problem, because a page cut by the end of the file only ends the
  // walk; its seconds are checked against {0, 0.995} rather than exactly 1.
  const std::array<Row, 4> rows{{
      {"ffmpeg's Ogg Vorbis", ogg, u"", Exactly(1), -1},
      {"ffmpeg's Ogg Opus", opus, u"", Exactly(1), -1},
      {"two Opus streams chained", opus + opus, u"", Exactly(2), -1},
      {"Ogg Vorbis with its last page cut off",
       ogg.substr(0, ogg.size() - 50),
       u"",
       {0, 0.995},
       -1},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectFacts(OggFacts(row.bytes), row);
  }
}

}  // namespace
}  // namespace airtrove
