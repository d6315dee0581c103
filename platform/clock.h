// The system clock and calendar conversions.
#pragma once

#include <cstdint>

namespace airtrove::platform {

/// A calendar date and time of day.
struct CivilTime {
  int year = 0;
  int month = 0;      // 1 to 12
  int dayOfWeek = 0;  // 0 = Sunday to 6 = Saturday
  int day = 0;        // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

/// The current date and time in the local time zone, with the system's current rules.
CivilTime LocalNow();

/// The current date and time in UTC.
CivilTime UtcNow();

/// A moment (seconds since 1970-01-01 UTC) as a UTC date and time.
CivilTime UtcFromSeconds(int64_t seconds);

}  // namespace airtrove::platform
