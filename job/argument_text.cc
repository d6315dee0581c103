/*
 * Turns a text into a quoted-argument form and back, and joins a job's settings into one argument
 * line. EscapeArgument keeps a pass-through set as it is and writes any other UTF-16 unit as %XX
 * or %uXXXX. UnescapeArgument reads both forms back and leaves a "%" that starts neither as it is.
 */
#include "job/argument_text.h"

#include "util/text.h"

namespace airtrove {
namespace {

constexpr char16_t kHexDigits[] = u"0123456789abcdef";

// The value of count hex digits at text[at], or -1 when they are not all there.
long HexNumber(std::u16string_view text, size_t at, size_t count) {
  // Too few units are left, so "%4" at the very end gives -1 and the caller keeps the "%".
  if (at + count > text.size()) return -1;
  long value = 0;
  for (size_t i = 0; i < count; ++i) {
    int digit = HexValue(text[at + i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

bool PassesUnescaped(char16_t c) {
  return c == u' ' || c == u'_' || c == u'-' || c == u'/' || c == u'\\' || c == u':' || c == u'.' ||
         (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'z');
}

}  // namespace

std::u16string EscapeArgument(std::u16string_view text) {
  std::u16string escaped;
  escaped.reserve(text.size());
  for (char16_t c : text) {
    if (PassesUnescaped(c)) {
      escaped += c;
      continue;
    }
    escaped += u'%';
    // Each UTF-16 unit is escaped on its own, so a surrogate pair becomes two %u escapes. For
    // example, é (U+00E9) gives %e9 and € (U+20AC) gives %u20ac.
    if (c > 0xFF) {
      escaped += u'u';
      escaped += kHexDigits[(c >> 12) & 0xF];
      escaped += kHexDigits[(c >> 8) & 0xF];
    }
    escaped += kHexDigits[(c >> 4) & 0xF];
    escaped += kHexDigits[c & 0xF];
  }
  return escaped;
}

std::u16string UnescapeArgument(std::u16string_view text) {
  std::u16string plain;
  plain.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    long code = -1;
    if (text[i] == u'%') {
      // Two digits are tried first. "u" is not a hex digit, so "%u20ac" falls through to the next
      // branch, which skips "u" and four digits; the loop's ++i then steps past the last one.
      if ((code = HexNumber(text, i + 1, 2)) >= 0) {
        i += 2;
      } else if (i + 1 < text.size() && text[i + 1] == u'u' &&
                 (code = HexNumber(text, i + 2, 4)) >= 0) {
        i += 5;
      }
    }
    if (code < 0) {
      plain += text[i];
      continue;
    }
    if (code == 0) break;
    plain += static_cast<char16_t>(code);
  }
  return plain;
}

std::u16string ArgumentText(const JobSettings& job) {
  std::u16string text;
  for (const std::u16string* setting :
       {&job.webpage, &job.afterText, &job.beforeText, &job.title, &job.directory}) {
    if (!text.empty()) text += u' ';
    text += u'"';
    text += EscapeArgument(*setting);
    text += u'"';
  }
  return text;
}

}  // namespace airtrove
