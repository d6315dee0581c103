// The argument format of a job's settings: each character escaped and read back.
#include "job/argument_text.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "util/text.h"

namespace airtrove {
namespace {

TEST(EscapeArgument, EscapesAllButThePassThroughSet) {
  struct Row {
    std::u16string_view text, escaped;
  };
  constexpr std::array<Row, 8> rows{{
      {u"http://host/a.ram", u"http://host/a.ram"},
      {u"C:\\Podcasts\\", u"C:\\Podcasts\\"},
      {u"a b_c-d/e.f:9", u"a b_c-d/e.f:9"},
      {u"[x]^`", u"[x]^`"},  // 'A' to 'z' holds these too
      {u"\"%&?=#", u"%22%25%26%3f%3d%23"},
      {u"caf\u00e9{}~\t", u"caf%e9%7b%7d%7e%09"},
      {u"\u0100\u20ac", u"%u0100%u20ac"},
      {u"", u""},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.text));
    EXPECT_EQ(EscapeArgument(row.text), row.escaped);
  }
}

TEST(UnescapeArgument, DecodesEscapesAndLeavesTheRest) {
  struct Row {
    std::u16string_view text, plain;
  };
  constexpr std::array<Row, 11> rows{{
      {u"a%20b", u"a b"},
      {u"%3F%3f", u"??"},
      {u"%25", u"%"},
      {u"%2525", u"%25"},  // a produced character is not examined again
      {u"100%", u"100%"},  // a lone "%" stays
      {u"%4", u"%4"},
      {u"%zz%", u"%zz%"},
      {u"%u20ac%U20ac", u"\u20ac%U20ac"},
      {u"%u12", u"%u12"},
      {u"ab%00cd", u"ab"},  // an escaped zero ends the text
      {u"ab%u0000cd", u"ab"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.text));
    EXPECT_EQ(UnescapeArgument(row.text), row.plain);
  }
}

}  // namespace
}  // namespace airtrove
