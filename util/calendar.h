// Calendar arithmetic on the proleptic Gregorian calendar.
#pragma once

#include <cstdint>

namespace airtrove {

/// Days from 1970-01-01 to the given date (negative before it); month 1 to 12.
int64_t DaysFromCivil(int64_t year, int month, int day);

}  // namespace airtrove
