/*
 * Checks WildcardMatch against a table of patterns shaped like the episode file names, and
 * FindFiles against a temporary folder holding such names.
 */
#include "util/find_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

TEST(WildcardMatch, MatchesLikeTheEpisodeSearch) {
  struct Row {
    std::u16string_view pattern, name;
    bool match;
  };
  // The brackets are literal, and eight '?' need exactly eight characters, so the seven-digit date
  // fails; ".mp3.bak" fails because the pattern must reach the end of the name.
  constexpr std::array<Row, 13> rows{{
      {u"Show.[????????].*.mp3", u"Show.[20070113].x.mp3", true},
      {u"Show.[????????].*.mp3", u"SHOW.[20070113].X.MP3", true},
      {u"Show.[????????].*.mp3", u"Show.[20070113]..mp3", true},  // empty stream name
      {u"Show.[????????].*.mp3", u"Show.[20070113].a.b.mp3", true},
      {u"Show.[????????].*.mp3", u"Show.[2007011].x.mp3", false},
      {u"Show.[????????].*.mp3", u"Show2.[20070113].x.mp3", false},
      {u"Show.[????????].*.mp3", u"Show.[20070113].x.mp3.bak", false},
      {u"Show.[????????].*.mp3", u"Show.(20070113).x.mp3", false},  // brackets are literal
      {u"\u00e9t\u00e9.*", u"\u00c9T\u00c9.x", true},               // case beyond ASCII
      {u"*", u"", true},
      {u"a*b*c", u"aXXbYYbc", true},
      {u"a*b*c", u"aXXbYYbcd", false},
      {u"?", u"", false},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.pattern) + " ~ " + ToNarrow(row.name));
    EXPECT_EQ(WildcardMatch(row.pattern, row.name), row.match);
  }
}

TEST(FindFiles, ListsMatchesInNameOrderWithoutCaseAndMarksFolders) {
  testing::ScopedTempDir dir;
  // ".mp3.part" and ".mp3.bak" are no match, though Windows matches a three-letter extension
  // pattern against longer ones in its own search.
  for (const char* name :
       {"Show.[20070113].a.mp3", "show.[20070106].z.mp3", "SHOW.[20070120].b.mp3",
        "Show.[20070113].x.mp3.bak", "Show.[20070105].e.mp3.part", "Show.[2007010].short.mp3",
        "Show.x20070104y.d.mp3", "other.mp3"}) {
    testing::WriteFile(dir / name, "");
  }
  // A folder matches as well and, being dated 20070101, sorts first.
  mkdir((dir / "Show.[20070101].dir.mp3").c_str(), 0755);

  std::vector<FoundFile> found = FindFiles(ToWide(dir / "Show.[????????].*.mp3"));
  std::vector<std::u16string> names;
  for (const FoundFile& file : found) names.push_back(file.name);
  // Case is ignored, so "show.[20070106]" falls between the 0101 and 0113 names; the .bak, .part,
  // seven-digit, unbracketed and other names are left out.
  EXPECT_EQ(names,
            (std::vector<std::u16string>{u"Show.[20070101].dir.mp3", u"show.[20070106].z.mp3",
                                         u"Show.[20070113].a.mp3", u"SHOW.[20070120].b.mp3"}));
  // ASSERT stops the test before found is indexed if the count is wrong.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_TRUE(found[0].isDirectory);
  EXPECT_FALSE(found[1].isDirectory);

  EXPECT_TRUE(FindFiles(ToWide(dir / "missing/Show.*")).empty());
}

}  // namespace
}  // namespace airtrove
