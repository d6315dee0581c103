// Lengths of time as a person writes them on a command line, and as the log and a feed show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace airtrove {

/// The seconds a length names: "90m", "1h30m", "45s", "1h30m15s", or plain seconds "5400". Hours,
/// minutes and seconds come in that order, each at most once. Nothing for anything else, for no
/// time at all, and for more than a year.
std::optional<int64_t> ParseDuration(std::string_view text);

/// A duration as a person reads it, in whole seconds rounded down: "0:07", "1:39", "30:00" (m:ss
/// under an hour), "1:00:00" (h:mm:ss from an hour). Anything below zero reads "0:00".
std::u16string ClockText(double seconds);

/// Seconds rounded to the nearest whole second as iTunes durations are written: "H:MM:SS" with
/// hours of one or more digits ("0:00:40", "1:02:03"). Negative values count as 0.
std::string DurationText(double seconds);

}  // namespace airtrove
