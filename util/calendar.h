// Days of the Gregorian calendar (std::chrono's), and the two ways the program writes a moment: the
// feed's dates (RFC 822, as RSS has them) and HTTP's. Both texts are made here and nowhere else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace airtrove {

/// The day year-month-day at 00:00:00, with its day of the week; nothing when the calendar has no
/// such day (a month outside 1 to 12, a day past the month's last, 29 February of a common year).
std::optional<platform::CivilTime> CivilDate(int year, int month, int day);

/// The moment (seconds since 1970-01-01 UTC) as a UTC date and time with its day of the week.
/// Moments before the year 0 or after 9999 are taken as the first or last second of those years.
platform::CivilTime UtcTime(int64_t seconds);

/// The date and time as the feed writes it: "Sat, 13 Jan 2007 00:00:00 +0000", the day's and
/// month's short English names, a two-digit day, a year of at least four digits, and the time. A
/// day of the week or month out of range gives an empty name in its place.
std::string FeedDateText(const platform::CivilTime& time);

/// The moment as an HTTP date: "Sun, 06 Nov 1994 08:49:37 GMT" (as FeedDateText writes
/// UtcTime(seconds), with "GMT" for "+0000").
std::string HttpDate(int64_t seconds);

/// The moment an HTTP date in the preferred format (as HttpDate writes it) names, the day of the
/// week not checked; nothing for any other text or a day that the calendar does not have.
std::optional<int64_t> ParseHttpDate(std::string_view text);

}  // namespace airtrove
