#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace airtrove::platform {
namespace {

TEST(SplitCommandLine, FollowsTheCRuntimeRules) {
  struct Row {
    std::string_view line;
    std::vector<std::string> arguments;
  };
  const std::array<Row, 12> rows{{
      {R"("/usr/bin/mplayer" -slave "a b.rm")", {"/usr/bin/mplayer", "-slave", "a b.rm"}},
      {R"("/opt/my tools/lame" x)", {"/opt/my tools/lame", "x"}},
      {R"(/bin/prog\ "x")", {"/bin/prog\\", "x"}},  // no backslash rule in the program name
      {R"(p  a	b)", {"p", "a", "b"}},              // spaces and tabs separate
      {R"(p a\\b)", {"p", "a\\\\b"}},               // backslashes before a letter are literal
      {R"(p "a\"b")", {"p", "a\"b"}},               // \" is a literal quote
      {R"(p "a\\" b)", {"p", "a\\", "b"}},          // \\" is one backslash and a closing quote
      {R"(p "a\\\"b")", {"p", "a\\\"b"}},
      {R"(p "a""b")", {"p", "a\"b"}},  // "" inside quotes is a literal quote
      {R"(p pcm:fast:file="x y.wav" -vo)", {"p", "pcm:fast:file=x y.wav", "-vo"}},
      {R"(p "")", {"p", ""}},
      {R"(p "open to the end)", {"p", "open to the end"}},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(SplitCommandLine(row.line), row.arguments);
  }
}

}  // namespace
}  // namespace airtrove::platform
