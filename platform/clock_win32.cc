/*
 * Reads the civil date and time on Windows as SYSTEMTIME, whose fields already match CivilTime's
 * ranges, so they are copied one by one.
 */
#include <windows.h>

#include "platform/clock.h"

namespace airtrove::platform {
namespace {

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

CivilTime FromSystemTime(const SYSTEMTIME& time) {
  return {time.wYear, time.wMonth,  time.wDayOfWeek, time.wDay,
          time.wHour, time.wMinute, time.wSecond};
}

}  // namespace

CivilTime LocalNow() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return FromSystemTime(now);
}

CivilTime UtcNow() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  return FromSystemTime(now);
}

CivilTime UtcFromSeconds(int64_t seconds) {
  ULARGE_INTEGER ticks;
  // FILETIME counts 100-nanosecond ticks from its own epoch, so the seconds are moved to that
  // epoch and multiplied by 10,000,000; for example, 0 seconds become 11644473600 × 10,000,000
  // ticks.
  ticks.QuadPart = static_cast<uint64_t>(seconds + kEpochDifference) * 10000000u;
  // The 64-bit tick count is split into FILETIME's low and high 32-bit halves.
  FILETIME moment{ticks.LowPart, ticks.HighPart};
  SYSTEMTIME time{};
  FileTimeToSystemTime(&moment, &time);
  return FromSystemTime(time);
}

}  // namespace airtrove::platform
