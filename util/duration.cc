#include "util/duration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace airtrove {
namespace {

// value in decimal, with zeros in front up to width digits.
std::u16string Digits(uint64_t value, size_t width) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0 || text.size() < width);
  return text;
}

}  // namespace

std::optional<int64_t> ParseDuration(std::string_view text) {
  constexpr int64_t kYear = 366 * 24 * 3600;
  struct Unit {
    char letter;
    int64_t seconds;
  };
  constexpr std::array<Unit, 3> kUnits{{{'h', 3600}, {'m', 60}, {'s', 1}}};
  int64_t total = 0;
  size_t nextUnit = 0;  // units come in order, each at most once
  for (size_t at = 0; at < text.size();) {
    const size_t digits = std::min(text.find_first_not_of("0123456789", at), text.size());
    if (digits == at || digits - at > 9) return std::nullopt;
    int64_t number = 0;
    for (size_t i = at; i < digits; ++i) number = number * 10 + (text[i] - '0');
    if (digits == text.size()) {
      // Plain seconds, only as the whole text.
      if (at != 0) return std::nullopt;
      total = number;
      break;
    }
    while (nextUnit < kUnits.size() && kUnits[nextUnit].letter != text[digits]) ++nextUnit;
    if (nextUnit == kUnits.size()) return std::nullopt;
    total += number * kUnits[nextUnit++].seconds;
    at = digits + 1;
  }
  if (total <= 0 || total > kYear) return std::nullopt;
  return total;
}

std::u16string ClockText(double seconds) {
  // Also a guard against NaN and against values no clock shows.
  uint64_t whole = seconds > 0 ? static_cast<uint64_t>(std::min(seconds, 1e12)) : 0;
  uint64_t hours = whole / 3600;
  uint64_t minutes = whole / 60 % 60;
  if (hours == 0) return Digits(minutes, 1) + u":" + Digits(whole % 60, 2);
  return Digits(hours, 1) + u":" + Digits(minutes, 2) + u":" + Digits(whole % 60, 2);
}

std::string DurationText(double seconds) {
  long long whole = seconds > 0 ? std::llround(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

}  // namespace airtrove
