// Feeds written by the stage, read by real podcast clients: feedparser, gPodder, newsboat and
// xmllint (feed/testdata/check_feed.py drives them and checks what each one kept).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "feed/feed_test_fixture.h"
#include "feed/update_podcast.h"
#include "tests/support.h"

namespace airtrove {
namespace {

using testing::FeedStage;
using testing::ScopedTempDir;

constexpr int64_t kModified = 1168691696;  // 2007-01-13 12:34:56 UTC, every file's mtime
constexpr int kMissing = 77;               // check_feed.py: the client is not installed

// One episode file to write and what every client must report for it; the size is both the bytes
// written and the enclosure length expected.
struct Episode {
  std::string name;  // UTF-8
  size_t size;
  int64_t published;  // the item's date the clients must read, seconds since 1970 UTC
};

// One feed per case: the stage runs with this title over this folder, which lies under the
// temporary start folder.
struct FeedCase {
  const char* name;
  std::u16string title;
  std::string directory;          // relative to the start folder
  std::vector<Episode> episodes;  // in feed order
};

std::string JsonText(const std::string& text) {
  std::string json = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      json += '\\';
      json += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      json += escape;
    } else {
      json += static_cast<char>(c);
    }
  }
  return json + "\"";
}

// The cases every client reads.
std::vector<FeedCase> Cases() {
  // Every character XML reserves, plus the apostrophe, which the feed leaves unescaped.
  const std::u16string odd = u"Rock & Roll <\"Live\"> 'n'";
  const std::string oddNarrow = ToNarrow(odd);
  // Published times are midnight UTC of each date stamp; stamps that are no date ("20070230",
  // "abcdefgh") expect kModified, the file time WriteFeeds sets.
  return {
      {"title with & < and quotes",
       odd,
       "plain",
       {{oddNarrow + ".[20070113].x.mp3", 1234, 1168646400},
        {oddNarrow + ".[20070120].y.mp3", 9, 1169251200}}},
      {"folder with spaces and a non-ASCII letter",
       u"Show",
       "My P\u00f6dcasts/\u00c9t\u00e9 2007",
       {{"Show.[20070106].a.mp3", 100, 1168041600}}},
      {"brackets and URL characters in the names",
       u"[Show] #1 50%?",
       "brackets",
       {{"[Show] #1 50%?.[20070113]..mp3", 8, 1168646400},
        {"[Show] #1 50%?.[20070113].a[1]{2}.mp3", 10, 1168646400}}},
      {"empty catalogue", u"Show", "empty", {}},
      {"AAC kept in MP4 beside MP3",
       u"Radio",
       "aac",
       {{"Radio.[20070113].a.m4a", 2000, 1168646400},
        {"Radio.[20070114].b.MP3", 30, 1168732800},
        {"Radio.[20070115].c.M4A", 40, 1168819200}}},
      {"date stamps that are not dates",
       u"Show",
       "dates",
       {{"Show.[20070106].a.mp3", 15, 1168041600},
        {"Show.[20070230].b.mp3", 16, kModified},
        {"Show.[abcdefgh].c.mp3", 17, kModified}}},
  };
}

// Writes each case's episodes and runs the stage on them; returns the feed and expectation paths.
struct WrittenFeed {
  std::string name, feed, expected;
};

// Per case: the episode folder, a stray other.mp3 that matches no title, the episode files with
// fixed times, the feed made by the stage, and a JSON expectation giving each episode's name,
// path, media type, length and publication time.
std::vector<WrittenFeed> WriteFeeds(const ScopedTempDir& dir) {
  std::vector<WrittenFeed> written;
  for (const FeedCase& row : Cases()) {
    FeedStage stage;
    stage.run.startFolder = ToWide(dir.path());
    stage.settings.title = row.title;
    stage.settings.webpage = u"http://radio.example/show?a=1&b=2";
    stage.settings.directory = ToWide(row.directory);
    std::string folder = dir / row.directory;
    std::string json = "{\"title\": " + JsonText(ToNarrow(row.title)) + ", \"episodes\": [";
    std::filesystem::create_directories(folder);
    testing::WriteFile(folder + "/other.mp3", "not an episode");
    for (const Episode& episode : row.episodes) {
      std::string path = folder + "/" + episode.name;
      testing::WriteFile(path, std::string(episode.size, 'x'));
      // Access and modification times are both set to kModified, so undated stamps get a known
      // item date.
      timespec times[2] = {{kModified, 0}, {kModified, 0}};
      utimensat(AT_FDCWD, path.c_str(), times, 0);
      // Commas go only between objects: the array opens with '[', and each object ends in '}'.
      if (json.back() == '}') json += ", ";
      // The media type of the episode's kind, by its name.
      std::string ending = episode.name.substr(episode.name.size() - 4);
      const char* type = ending == ".m4a" || ending == ".M4A" ? "audio/mp4" : "audio/mpeg";
      json += "{\"name\": " + JsonText(episode.name) + ", \"path\": " + JsonText(path) +
              ", \"type\": \"" + type + "\", \"length\": " + std::to_string(episode.size) +
              ", \"published\": " + std::to_string(episode.published) + "}";
    }
    json += "]}";
    // An empty text is the stage's success; a failing case is reported under its name.
    EXPECT_EQ(stage.UpdatePodcast(), u"") << row.name;
    std::string expected = dir / (std::to_string(written.size()) + ".json");
    testing::WriteFile(expected, json);
    // The feed is the title plus ".xml" inside the episode folder, where the stage writes it.
    written.push_back({row.name, folder + "/" + ToNarrow(row.title) + ".xml", expected});
  }
  return written;
}

// Runs check_feed.py with one client over every case's feed. A missing Python, or exit code 77
// from the script for a client that is not installed, skips the rest, since GTEST_SKIP returns
// from this function.
void CheckWithClient(const std::string& client) {
  if (!testing::Exists("/usr/bin/python3")) GTEST_SKIP() << "/usr/bin/python3 is not installed";
  ScopedTempDir dir;
  for (const WrittenFeed& feed : WriteFeeds(dir)) {
    SCOPED_TRACE(feed.name);
    testing::RunResult result =
        testing::RunToEnd({"/usr/bin/python3", AIRTROVE_SOURCE_DIR "/feed/testdata/check_feed.py",
                           client, feed.feed, feed.expected});
    if (result.exitCode == kMissing) GTEST_SKIP() << result.out;
    // On failure the script's output and the whole feed are printed, so the offending line can be
    // found.
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err << testing::ReadFile(feed.feed);
  }
}

// One test per client, so an absent client skips only its own test.
TEST(FeedClients, FeedparserReadsEveryItemWithoutError) { CheckWithClient("feedparser"); }

TEST(FeedClients, GpodderKeepsEveryEpisodeWithItsAddress) { CheckWithClient("gpodder"); }

TEST(FeedClients, NewsboatStoresEveryItem) { CheckWithClient("newsboat"); }

TEST(FeedClients, XmllintFindsEveryFeedWellFormed) { CheckWithClient("xmllint"); }

}  // namespace
}  // namespace airtrove
