/*
 * Writes the program's two date texts and reads one of them back. Day checks a year-month-day
 * against std::chrono's calendar, and both CivilDate and ParseHttpDate rely on it. UtcTime splits
 * a count of seconds into a CivilTime. DateText formats any CivilTime, and FeedDateText and
 * HttpDate differ only in the zone text they pass to it. ParseHttpDate reverses HttpDate for its
 * fixed 29-character layout.
 */
#include "util/calendar.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "util/text.h"

namespace airtrove {
namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
// Index 0 is empty so that month numbers 1 to 12 index the array directly; ParseHttpDate searches
// from begin() + 1, so the empty entry can never match.
constexpr std::array<std::string_view, 13> kMonthNames = {
    "", "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The two date texts differ only in how they name UTC.
std::string DateText(const platform::CivilTime& time, std::string_view zone) {
  // An out-of-range day of the week or month gives an empty name instead of reading past the
  // array; month 0 also gives the empty entry.
  std::string_view day = time.dayOfWeek >= 0 && time.dayOfWeek < 7 ? kDayNames[time.dayOfWeek] : "";
  std::string_view month = time.month >= 0 && time.month < 13 ? kMonthNames[time.month] : "";
  // snprintf truncates to the buffer when out-of-range fields print wider than usual.
  char text[96];
  std::snprintf(text, sizeof text, "%.*s, %02i %.*s %04i %02i:%02i:%02i %.*s",
                static_cast<int>(day.size()), day.data(), time.day, static_cast<int>(month.size()),
                month.data(), time.year, time.hour, time.minute, time.second,
                static_cast<int>(zone.size()), zone.data());
  return text;
}

// The day year-month-day, when the calendar has it.
std::optional<std::chrono::sys_days> Day(int year, int month, int day) {
  // The range check runs before the unsigned casts, so a negative month or day cannot wrap into a
  // large value.
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year{year},
                                   std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  // ok() rejects days the month lacks: Day(2023, 2, 29) gives nothing, while Day(2024, 2, 29)
  // gives a day.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

}  // namespace

std::optional<platform::CivilTime> CivilDate(int year, int month, int day) {
  std::optional<std::chrono::sys_days> date = Day(year, month, day);
  if (!date) return std::nullopt;
  // c_encoding counts Sunday as 0 through Saturday as 6, the order of kDayNames.
  int dayOfWeek = static_cast<int>(std::chrono::weekday{*date}.c_encoding());
  return platform::CivilTime{year, month, dayOfWeek, day, 0, 0, 0};
}

platform::CivilTime UtcTime(int64_t seconds) {
  using namespace std::chrono;
  constexpr sys_seconds kFirst = sys_days{std::chrono::year{0} / January / 1};
  constexpr sys_seconds kLast = sys_days{std::chrono::year{9999} / December / 31} + 86399s;
  // Clamping keeps the year between 0 and 9999, so %04i writes exactly four digits;
  // UtcTime(INT64_MAX) gives 9999-12-31 23:59:59.
  sys_seconds moment = std::clamp(sys_seconds{std::chrono::seconds{seconds}}, kFirst, kLast);
  // floor rounds negative moments down to the earlier midnight, so -1 gives 1969-12-31 with
  // 23:59:59 and not a negative time of day.
  sys_days midnight = floor<days>(moment);
  year_month_day date{midnight};
  hh_mm_ss time{moment - midnight};
  return {static_cast<int>(date.year()),
          static_cast<int>(static_cast<unsigned>(date.month())),
          static_cast<int>(weekday{midnight}.c_encoding()),
          static_cast<int>(static_cast<unsigned>(date.day())),
          static_cast<int>(time.hours().count()),
          static_cast<int>(time.minutes().count()),
          static_cast<int>(time.seconds().count())};
}

std::string FeedDateText(const platform::CivilTime& time) { return DateText(time, "+0000"); }

std::string HttpDate(int64_t seconds) { return DateText(UtcTime(seconds), "GMT"); }

std::optional<int64_t> ParseHttpDate(std::string_view text) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": 29 characters at fixed places.
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // Checks the fixed places in "Sun, 06 Nov 1994 08:49:37 GMT": ", " at 3, spaces at 7, 11 and 16,
  // colons at 19 and 22, and " GMT" from 25; characters 0 to 2, the day name, are not checked.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' ||
      text[16] != ' ' || text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  std::optional<uint64_t> day = DecimalValue(text.substr(5, 2), 2),
                          year = DecimalValue(text.substr(12, 4), 4),
                          hour = DecimalValue(text.substr(17, 2), 2),
                          minute = DecimalValue(text.substr(20, 2), 2),
                          second = DecimalValue(text.substr(23, 2), 2);
  auto month = std::find(kMonthNames.begin() + 1, kMonthNames.end(), text.substr(8, 3));
  // A second of 60 is accepted and then adds 60 seconds, which lands in the next minute.
  if (!day || !year || !hour || !minute || !second || month == kMonthNames.end() || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  std::optional<std::chrono::sys_days> date =
      Day(static_cast<int>(*year), static_cast<int>(month - kMonthNames.begin()),
          static_cast<int>(*day));
  if (!date) return std::nullopt;
  // For "Sun, 06 Nov 1994 08:49:37 GMT": day 9075 since the epoch times 86400 is 784080000, plus
  // 31777 seconds, gives 784111777.
  return std::chrono::duration_cast<std::chrono::seconds>(date->time_since_epoch()).count() +
         static_cast<int64_t>(*hour * 3600 + *minute * 60 + *second);
}

}  // namespace airtrove
