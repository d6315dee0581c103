// Conversions between wide text (UTF-16) and narrow text (UTF-8), and numbers as text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace airtrove {

/// Narrow (UTF-8) text as wide (UTF-16) text. Reads up to the first zero byte; every byte that is
/// not part of a valid UTF-8 sequence becomes U+FFFD.
std::u16string ToWide(std::string_view narrow);

/// Wide (UTF-16) text as narrow (UTF-8) text. Reads up to the first zero character; an unpaired
/// surrogate becomes '?'.
std::string ToNarrow(std::u16string_view wide);

/// bytes with every byte that keep refuses written as "%" and two upper-case hexadecimal digits.
std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char byte));

/// The value in signed decimal: "-1", "0", "2147483647".
std::u16string IntToText(int32_t value);

}  // namespace airtrove
