// Conversions between wide text (UTF-16) and narrow text (UTF-8), and numbers as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

/// c in lower case when it is an ASCII capital letter, otherwise as it is.
constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// text with its ASCII capital letters in lower case.
std::string LowerAscii(std::string_view text);

/// Whether text starts with prefix, ASCII letters compared without their case.
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

/// Whether two texts are equal, ASCII letters compared without their case.
bool EqualsNoCase(std::string_view a, std::string_view b);

/// The value of the hexadecimal digit c (either case), -1 for any other character.
constexpr int HexValue(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

/// The value of text when it is one to maxDigits (at most 19) decimal digits and nothing else:
/// no sign, no space.
std::optional<uint64_t> DecimalValue(std::string_view text, size_t maxDigits);

/// Text from outside (an address, a server's reason phrase or header value, a line of a playlist)
/// as a log line quotes it: each control character but tab written escaped, C0 and DEL as "\x" and
/// two hexadecimal digits ("\x0d"), C1 as "\u" and four ("\u009b"), so that no server can end a
/// line of the log, begin a forged one or command a terminal.
std::u16string EscapedControls(std::u16string_view text);

/// The value in signed decimal: "-1", "0", "2147483647".
std::u16string IntToText(int32_t value);

}  // namespace airtrove
