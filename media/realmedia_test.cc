/*
 * Checks RealMediaFacts on MPlayer dumps and on files built by RealMedia from an announced
 * duration in ms and packet timestamps. It covers files cut before the announced duration, a
 * trailing index, live streams that announce 0, packets all stamped 0, and broken headers.
 */
#include "media/realmedia.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "media/media_samples.h"
#include "media/media_test_fixture.h"

namespace airtrove {
namespace {

using testing::BigEndian;
using testing::Every;
using testing::Exactly;
using testing::ExpectFacts;
using testing::Fixture;
using testing::RandomBytes;
using testing::RealMedia;
using testing::Row;

TEST(RealMediaFacts, PacketsMustReachTheAnnouncedDuration) {
  const std::string whole = Fixture("whole.rm");
  // The walk reads this chunk's first two bytes, "IN", as a packet version. That value is above 1,
  // so the packet walk stops there and the index adds no time or bytes.
  const std::string index =
      "INDX" + BigEndian(20) + BigEndian(0, 2) + BigEndian(0) + BigEndian(0, 2) + BigEndian(0);
  // In the last row, ".RMF" has size 18 (4 id, 4 size and 10 zero bytes), so the next chunk read
  // is DATA. With no PROP seen, durationMs stays -1, which gives "not a RealMedia file".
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
  // The packets' data without their 12-byte headers: 61 packets of 20 bytes.
  EXPECT_EQ(RealMediaFacts(RealMedia(0, Every(1000, 60000))).audioBytes, 61u * 8);
}

}  // namespace
}  // namespace airtrove
