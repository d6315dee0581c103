#include "util/duration.h"

#include <gtest/gtest.h>

#include <array>

namespace airtrove {
namespace {

TEST(ParseDuration, ReadsHoursMinutesAndSecondsInOrder) {
  struct Row {
    std::string_view text;
    std::optional<int64_t> seconds;
  };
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

}  // namespace
}  // namespace airtrove
