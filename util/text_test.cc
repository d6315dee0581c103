/*
 * Checks the UTF-8 and UTF-16 converters with table and spot cases, including invalid input that
 * must become U+FFFD or '?', and the number and escaping helpers.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace airtrove {
namespace {

TEST(ToWide, DecodesUtf8AndReplacesEachInvalidByte) {
  struct Row {
    std::string_view narrow;
    std::u16string_view wide;
  };
  // Each refused byte gives its own U+FFFD: after the lead of "\xed\xa0\x80" is refused, each
  // continuation byte fails as a lead, which gives three.
  const std::array<Row, 7> rows{{
      {"plain", u"plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb", u"caf\u00e9 \u20ac \U0001F4FB"},
      {std::string_view("ab\0cd", 5), u"ab"},   // stops at the first zero byte
      {"a\xe9z", u"a\ufffdz"},                  // Latin-1 byte
      {"\xc0\xaf", u"\ufffd\ufffd"},            // overlong form
      {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},  // encoded surrogate
      {"\xe2\x82", u"\ufffd\ufffd"},            // cut sequence at the end
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.narrow));
    EXPECT_EQ(ToWide(row.narrow), row.wide);
  }
}

TEST(ToNarrow, EncodesUtf8AndReplacesUnpairedSurrogates) {
  EXPECT_EQ(ToNarrow(u"caf\u00e9 \u20ac \U0001F4FB"), "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xbb");
  EXPECT_EQ(ToNarrow(std::u16string_view(u"ab\0cd", 5)), "ab");
  // 0xD800 followed by 'b' is unpaired, and the final 0xDC00 is a lone low surrogate.
  EXPECT_EQ(ToNarrow(std::u16string(u"a") + char16_t(0xD800) + u"b" + char16_t(0xDC00)), "a?b?");
}

TEST(IntToText, WritesSignedDecimal) {
  EXPECT_EQ(IntToText(0), u"0");
  EXPECT_EQ(IntToText(-1), u"-1");
  EXPECT_EQ(IntToText(2147483647), u"2147483647");
  // 2147483648 does not fit an int, so the minimum is written as -2147483647 - 1.
  EXPECT_EQ(IntToText(-2147483647 - 1), u"-2147483648");
}

TEST(DecimalValue, TakesOnlyDigitsUpToTheirLimit) {
  EXPECT_EQ(DecimalValue("0", 5), 0u);
  EXPECT_EQ(DecimalValue("08080", 5), 8080u);
  EXPECT_EQ(DecimalValue("9999999999999999999", 19), 9999999999999999999u);
  for (std::string_view refused : {"", "123456", "+1", "-1", " 1", "1 ", "1a", "0x1"}) {
    EXPECT_EQ(DecimalValue(refused, 5), std::nullopt) << refused;
  }
  // Refused by the 19-digit cap even though maxDigits allows 25.
  EXPECT_EQ(DecimalValue("12345678901234567890", 25), std::nullopt);  // more than 19 digits
}

TEST(EscapedControls, WritesEachControlCharacterButTabEscaped) {
  EXPECT_EQ(EscapedControls(u"Not Found\rNew episode X.mp3\nY"),
            u"Not Found\\x0dNew episode X.mp3\\x0aY");
  // ESC makes "\x1b[2J" inert text, 0x9B is C1, and é (0xE9) lies above C1 and passes unchanged.
  EXPECT_EQ(EscapedControls(u"a\tb\x1b[2J\x7f\u009b\u00e9"), u"a\tb\\x1b[2J\\x7f\\u009b\u00e9");
  EXPECT_EQ(EscapedControls(u""), u"");
}

}  // namespace
}  // namespace airtrove
