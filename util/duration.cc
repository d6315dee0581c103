#include "util/duration.h"

#include <algorithm>
#include <array>

namespace airtrove {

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

}  // namespace airtrove
