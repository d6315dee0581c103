// Lengths of time as a person writes them on a command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace airtrove {

/// The seconds a length names: "90m", "1h30m", "45s", "1h30m15s", or plain seconds "5400". Hours,
/// minutes and seconds come in that order, each at most once. Nothing for anything else, for no
/// time at all, and for more than a year.
std::optional<int64_t> ParseDuration(std::string_view text);

}  // namespace airtrove
