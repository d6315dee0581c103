/*
 * Table-driven checks of ParseDuration, ClockText and DurationText; SCOPED_TRACE names the row
 * that failed.
 */
#include "util/duration.h"

#include <gtest/gtest.h>

#include <array>

#include "util/text.h"

namespace airtrove {
namespace {

TEST(ParseDuration, ReadsHoursMinutesAndSecondsInOrder) {
  struct Row {
    std::string_view text;
    std::optional<int64_t> seconds;
  };
  // "0090m" passes because leading zeros are digits. "9999h" exceeds the 366-day cap.
  // "99999999999" has more than 9 digits. "10m5" fails because plain seconds are allowed only as
  // the whole text.
  constexpr std::array rows{
      Row{"90m", 5400}, Row{"1h30m", 5400},     Row{"45s", 45},    Row{"5400", 5400},
      Row{"1h", 3600},  Row{"1h30m15s", 5415},  Row{"2m30s", 150}, Row{"0090m", 5400},
      Row{"", {}},      Row{"0", {}},           Row{"0m", {}},     Row{"m", {}},
      Row{"30m1h", {}}, Row{"1h1h", {}},        Row{"1.5h", {}},   Row{"-5", {}},
      Row{"5 m", {}},   Row{"5x", {}},          Row{"45s ", {}},   Row{"9999h", {}},
      Row{"10m5", {}},  Row{"99999999999", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(ParseDuration(row.text), row.seconds);
  }
}

TEST(ClockText, MinutesAndSecondsUnderAnHourThenHours) {
  struct Case {
    double seconds;
    const char* text;
  };
  // 7.9 giving "0:07" and 3599.99 giving "59:59" show that ClockText rounds down, unlike
  // DurationText.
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

TEST(DurationText, HoursMinutesAndSecondsRoundedToTheNearestSecond) {
  EXPECT_EQ(DurationText(0), "0:00:00");
  EXPECT_EQ(DurationText(-3), "0:00:00");
  // llround rounds halves away from zero, so 39.5 becomes 40.
  EXPECT_EQ(DurationText(39.5), "0:00:40");
  EXPECT_EQ(DurationText(40.071), "0:00:40");
  EXPECT_EQ(DurationText(3723.4), "1:02:03");
  EXPECT_EQ(DurationText(36000), "10:00:00");
}

}  // namespace
}  // namespace airtrove
