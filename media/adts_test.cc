/*
 * Checks AdtsFacts on an encoder's ADTS fixture as it is, cut short, with junk spliced into it,
 * and behind an ID3v2 tag.
 */
#include "media/adts.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "media/media_test_fixture.h"

namespace airtrove {
namespace {

using testing::Exactly;
using testing::ExpectFacts;
using testing::Fixture;
using testing::Id3v2Tag;
using testing::Row;

TEST(AdtsFacts, CountsTheFramesByTheirHeaders) {
  const std::string aac = Fixture("ffmpeg.aac");
  std::string aacWithJunk = aac;
  aacWithJunk.insert(aac.size() / 2, "junk in the middle of the frames");
  // The whole fixture holds seventeen frames of 1024 samples at 16 kHz. Dropping its last 30 bytes
  // cuts the final frame, so the walk ends after sixteen frames and reports no problem.
  const std::array<Row, 4> rows{{
      {"ffmpeg's ADTS", aac, u"", Exactly(17 * 1024 / 16000.0), -1},
      {"ADTS with its last frame cut off", aac.substr(0, aac.size() - 30), u"",
       Exactly(16 * 1024 / 16000.0), -1},
      {"ADTS with bytes that are no frame", aacWithJunk, u"damaged", {0.1, 1}, -1},
      {"an ID3v2 tag before ADTS", Id3v2Tag(100) + aac, u"", Exactly(17 * 1024 / 16000.0), -1},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ExpectFacts(AdtsFacts(row.bytes), row);
  }
}

}  // namespace
}  // namespace airtrove
