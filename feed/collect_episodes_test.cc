/*
 * Tests the episode catalogue against real temporary folders. Each test sets a title and folder on
 * a FeedStage, lets it build the job and list the folder, then checks the returned records and the
 * log lines the stage's observer captured. Together the tests pin the name pattern, the two orders
 * (feed order by code units, log order without case), the size below which a file is a marker, and
 * the cases that must give nothing.
 */
#include "feed/collect_episodes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <string>
#include <vector>

#include "feed/feed_test_fixture.h"
#include "tests/support.h"

namespace airtrove {
namespace {

using testing::FeedStage;
using testing::ScopedTempDir;

// Narrows each record's fileName to UTF-8 in catalogue order, so a whole listing can be compared
// with one EXPECT_EQ.
std::vector<std::string> Names(const std::vector<EpisodeRecord>& records) {
  std::vector<std::string> names;
  for (const EpisodeRecord& record : records) names.push_back(ToNarrow(record.fileName));
  return names;
}

TEST(CollectEpisodes, ListsTheTitlesMp3AndM4aEpisodesInFeedOrderAndLogsThemInListingOrder) {
  FeedStage stage;
  ScopedTempDir dir;
  for (const char* name :
       {"Show.[20070113].a.mp3", "Show.[20070106].z.mp3", "Show.[20070113].B.mp3",
        "SHOW.[20070120].X.MP3", "Show.[20070113].a.b.mp3", "Show.[abcdefgh].x.mp3",
        "Show.[20070113]..mp3", "Show.[20070120].new.mp3", "Show.[20070113].c.m4a",
        "show.[20070106].D.M4A",
        // Not episodes of Show:
        "Show2.[20070113].x.mp3", "Show.[20070113].x.mp3.bak", "Show.[2007011].x.mp3",
        "Other.[20070113].x.mp3", "Show.xml", "Show.[20070113].x.wav", "Show.[20070113].x.m4a.part",
        "Show.[20070113].x.aac", "Show.[20070113].x.mp4", "Show.[20070113].m4a",
        "Show.[20070113].x.m4"}) {
    // Eleven bytes each, enough to count as an episode rather than a marker of unfinished work.
    testing::WriteFile(dir / name, "ID3 episode");
  }
  // A folder whose name matches the pattern must still be passed over.
  mkdir((dir / "Show.[20070101].dir.mp3").c_str(), 0755);
  stage.settings.title = u"Show";
  stage.settings.directory = ToWide(dir.path());

  // Code-unit order puts '.' before upper case and upper before lower, so among the 20070113
  // stamps "..mp3" precedes ".B.mp3", which precedes ".a.b.mp3"; a stamp of letters sorts after
  // every digit stamp.
  std::vector<EpisodeRecord> records = stage.CollectEpisodes();

  // Feed order: date stamp, then name by code units (upper case before lower case).
  EXPECT_EQ(Names(records),
            (std::vector<std::string>{"Show.[20070106].z.mp3", "show.[20070106].D.M4A",
                                      "Show.[20070113]..mp3", "Show.[20070113].B.mp3",
                                      "Show.[20070113].a.b.mp3", "Show.[20070113].a.mp3",
                                      "Show.[20070113].c.m4a", "SHOW.[20070120].X.MP3",
                                      "Show.[20070120].new.mp3", "Show.[abcdefgh].x.mp3"}));
  // The stamp is whatever eight characters follow the "[", so "abcdefgh" is kept as a stamp here;
  // whether it is a date is left to the feed.
  std::vector<std::u16string> stamps;
  for (const EpisodeRecord& record : records) stamps.push_back(record.dateStamp);
  EXPECT_EQ(stamps, (std::vector<std::u16string>{u"20070106", u"20070106", u"20070113", u"20070113",
                                                 u"20070113", u"20070113", u"20070113", u"20070120",
                                                 u"20070120", u"abcdefgh"}));
  // The log shows the names as listed: ascending without letter case.
  EXPECT_EQ(stage.log,
            (std::vector<std::string>{"show.[20070106].D.M4A", "Show.[20070106].z.mp3",
                                      "Show.[20070113]..mp3", "Show.[20070113].a.b.mp3",
                                      "Show.[20070113].a.mp3", "Show.[20070113].B.mp3",
                                      "Show.[20070113].c.m4a", "Show.[20070120].new.mp3",
                                      "SHOW.[20070120].X.MP3", "Show.[abcdefgh].x.mp3"}));
}

// The rows are a folder with nothing, one with only non-matching files plus a matching folder, one
// that no longer exists, and one whose matching files are empty markers.
TEST(CollectEpisodes, NothingToListGivesAnEmptyCatalogueAndNoLogLine) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool removeFolder;  // the job's folder is gone, so it cannot be listed
  };
  const std::array<Row, 4> rows{{
      {"empty folder", {}, {}, false},
      {"only other files and a matching folder",
       {"Show2.[20070113].x.mp3", "Show.[20070113].x.mp3.bak", "Show.xml"},
       {"Show.[20070113].x.mp3"},
       false},
      {"folder removed", {}, {}, true},
      {"only markers of unfinished work (under 8 bytes)",
       {"Show.[20070113].x.mp3", "Show.[20070113].x.m4a"},
       {},
       false},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FeedStage stage;
    ScopedTempDir dir;
    std::string job = dir / "job";
    mkdir(job.c_str(), 0755);
    // Every file here is written empty, so in the last row the names match yet both files stay
    // below the marker size.
    for (const std::string& name : row.files) testing::WriteFile(job + "/" + name, "");
    for (const std::string& name : row.folders) mkdir((job + "/" + name).c_str(), 0755);
    if (row.removeFolder) {
      // Removed after creation so the listing itself fails, which must look the same as an empty
      // folder.
      ASSERT_EQ(rmdir(job.c_str()), 0);
    }
    stage.settings.title = u"Show";
    stage.settings.directory = ToWide(job);
    EXPECT_TRUE(stage.CollectEpisodes().empty());
    EXPECT_TRUE(stage.log.empty());
  }
}

TEST(CollectEpisodes, TitleWithWildcardsNeverReadsPastAName) {
  FeedStage stage;
  ScopedTempDir dir;
  testing::WriteFile(dir / "x.[20070113]..mp3", "ID3 episode");
  stage.settings.directory = ToWide(dir.path());
  // Twenty stars match the one-character start of the name, so the listed name is shorter than
  // the title; its record must still be made without reading past the name.
  stage.settings.title = u"********************";
  std::vector<EpisodeRecord> records = stage.CollectEpisodes();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].fileName, u"x.[20070113]..mp3");
  // An empty stamp sorts before any other and is no date, so in the feed such an item would be
  // dated by its file.
  EXPECT_EQ(records[0].dateStamp, u"");
}

}  // namespace
}  // namespace airtrove
