/*
 * Converts between UTF-8 and UTF-16 and supplies small text helpers. ToWide passes ASCII bytes
 * through and hands longer sequences to DecodeSequence, which returns 0 for any invalid form, so
 * that one byte becomes U+FFFD and decoding resumes at the next byte. AppendCodePoint writes each
 * code point as one unit or as a surrogate pair. ToNarrow goes the other way, joining surrogate
 * pairs before encoding. The percent, decimal, escaping and ASCII case helpers stand apart from
 * the converters.
 */
#include "util/text.h"

#include <algorithm>

namespace airtrove {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendCodePoint(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
    return;
  }
  c -= 0x10000;
  // For U+1F4FB, c becomes 0xF4FB; the high 10 bits 0x3D give 0xD83D and the low bits 0xFB give
  // 0xDCFB.
  out += static_cast<char16_t>(0xD800 + (c >> 10));
  out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is not valid.
size_t DecodeSequence(std::string_view text, size_t i, char32_t& c) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char lead = byte(i);
  size_t length;
  char32_t minimum;
  // Leads 0xC0 and 0xC1 can only start overlong forms and leads from 0xF5 go past U+10FFFF, so the
  // else refuses them; lone continuation bytes 0x80 to 0xBF are refused there too.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, c = lead & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  // minimum rejects overlong forms such as E0 80 80, and the surrogate range rejects encoded
  // halves such as ED A0 80.
  if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::u16string ToWide(std::string_view narrow) {
  // With no zero byte, find gives npos and substr keeps the whole text.
  narrow = narrow.substr(0, narrow.find('\0'));
  std::u16string wide;
  wide.reserve(narrow.size());
  for (size_t i = 0; i < narrow.size();) {
    unsigned char lead = static_cast<unsigned char>(narrow[i]);
    if (lead < 0x80) {
      wide += static_cast<char16_t>(lead);
      ++i;
      continue;
    }
    char32_t c;
    size_t length = DecodeSequence(narrow, i, c);
    // Only the lead byte is consumed, so the cut "\xe2\x82" gives two U+FFFD.
    if (length == 0) {
      wide += kReplacement;
      ++i;
      continue;
    }
    AppendCodePoint(wide, c);
    i += length;
  }
  return wide;
}

std::string ToNarrow(std::u16string_view wide) {
  wide = wide.substr(0, wide.find(u'\0'));
  std::string narrow;
  narrow.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDFFF) {
      bool paired =
          c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF;
      if (!paired) {
        narrow += '?';
        continue;
      }
      // Joining 0xD83D with 0xDCFB gives (0x3D << 10) + 0xFB + 0x10000 = 0x1F4FB.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    if (c < 0x80) {
      narrow += static_cast<char>(c);
    } else if (c < 0x800) {
      narrow += static_cast<char>(0xC0 | (c >> 6));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      narrow += static_cast<char>(0xE0 | (c >> 12));
      narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      narrow += static_cast<char>(0xF0 | (c >> 18));
      narrow += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      narrow += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      narrow += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return narrow;
}

std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char byte)) {
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(bytes.size());
  for (unsigned char byte : bytes) {
    if (keep(byte)) {
      encoded += static_cast<char>(byte);
      continue;
    }
    encoded += '%';
    // Byte 0x2F becomes "%2F".
    encoded += kHex[byte >> 4];
    encoded += kHex[byte & 0xF];
  }
  return encoded;
}

std::optional<uint64_t> DecimalValue(std::string_view text, size_t maxDigits) {
  // Nineteen digits always fit: 9999999999999999999 is below 2^64, while twenty digits could
  // overflow value.
  if (text.empty() || text.size() > maxDigits || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

std::u16string EscapedControls(std::u16string_view text) {
  constexpr std::u16string_view kHex = u"0123456789abcdef";
  std::u16string escaped;
  escaped.reserve(text.size());
  for (char16_t c : text) {
    // C0 is 0x00 to 0x1F without tab; DEL 0x7F is added.
    bool c0 = (c < 0x20 && c != u'\t') || c == 0x7f;
    if (!c0 && !(c >= 0x80 && c <= 0x9f)) {
      escaped += c;
      continue;
    }
    escaped += c0 ? u"\\x" : u"\\u00";
    escaped += kHex[c >> 4];
    escaped += kHex[c & 15];
  }
  return escaped;
}

std::u16string IntToText(int32_t value) {
  std::string digits = std::to_string(value);
  // to_string writes only ASCII digits and '-', so widening each char is exact.
  return std::u16string(digits.begin(), digits.end());
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  // An empty prefix always matches.
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return LowerAscii(x) == LowerAscii(y);
         });
}

}  // namespace airtrove
