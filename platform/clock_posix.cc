/*
 * Reads the civil date and time on POSIX with localtime_r and gmtime_r, each filling a zeroed
 * std::tm that FromTm converts.
 */
#include <ctime>

#include "platform/clock.h"

namespace airtrove::platform {
namespace {

// std::tm counts years from 1900 and months from 0, so both are shifted; the other fields carry
// over as they are.
CivilTime FromTm(const std::tm& tm) {
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_wday, tm.tm_mday,
          tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

}  // namespace

CivilTime LocalNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return FromTm(tm);
}

CivilTime UtcNow() { return UtcFromSeconds(std::time(nullptr)); }

CivilTime UtcFromSeconds(int64_t seconds) {
  std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&moment, &tm);
  return FromTm(tm);
}

}  // namespace airtrove::platform
