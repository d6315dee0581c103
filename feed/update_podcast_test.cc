/*
 * Tests the feed stage at two levels. FeedDocument, DateFromStamp, FeedDateText and ToFileUrl are
 * pure, so their tests compare exact bytes for constructed inputs; UpdatePodcast runs through a
 * FeedStage on temporary folders and is checked by its log, by comparing the written file with
 * FeedDocument over the expected catalogue, and by the folder's listing afterwards. Tests that
 * depend on the clock swap the run's build time for kBuildTime before comparing.
 */
#include "feed/update_podcast.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "feed/feed_test_fixture.h"
#include "tests/support.h"
#include "util/calendar.h"

namespace airtrove {
namespace {

using testing::FeedStage;
using ::testing::HasSubstr;
using testing::ScopedTempDir;

// The expected feed text shows the field order: year, month, day of the week (2, Tuesday), day,
// hour, minute, second; the last field does not appear in the text.
constexpr platform::CivilTime kBuildTime{2026, 3, 2, 10, 8, 5, 9};  // a Tuesday
constexpr int64_t kNoonOf20070113 = 1168691696;                     // 2007-01-13 12:34:56 UTC

// A catalogue entry for a file whose name is valid UTF-8 (its bytes on disk are its UTF-8 form).
FeedEpisode Episode(std::u16string stamp, std::u16string name, uint64_t size,
                    std::optional<int64_t> modified = {}) {
  std::string diskName = ToNarrow(name);
  return {{std::move(stamp), std::move(name), std::move(diskName), size}, modified};
}

TEST(FeedDocument, WritesChannelAndItemsByteForByte) {
  // A title and webpage with '&', and a folder with a space, exercise XML escaping and
  // percent-encoding in one document.
  FeedSource source{
      u"Show & Tell", u"http://radio.example/show?a=1&b=2", u"/srv/My Podcasts", kBuildTime, {}};
  source.episodes = {
      Episode(u"20070106", u"Show & Tell.[20070106].z.mp3", 1234567),
      Episode(u"20070113", u"Show & Tell.[20070113].<b>\"x\".mp3", 0),
      // Not a date: the file's modification time, with its time of day.
      Episode(u"2007x113", u"Show & Tell.[2007x113].q.mp3", 4294967306, kNoonOf20070113),
      // Not a date and no time known for the file: the feed's own time.
      Episode(u"20070230", u"Show & Tell.[20070230].r.mp3", 7),
  };
  // The four items show the three date sources in turn, a zero length, a size above 32 bits, and a
  // name whose '<', '>' and '"' are escaped in text but percent-encoded in addresses.
  EXPECT_EQ(FeedDocument(source, kFileAddressBase),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\r\n"
            "<channel>\r\n"
            "<title>Show &amp; Tell</title>\r\n"
            "<link>file://Show%20%26%20Tell.xml</link>\r\n"
            "<description>Show &amp; Tell, rebroadcast</description>\r\n"
            "<itunes:author>http://radio.example/show?a=1&amp;b=2</itunes:author>\r\n"
            "<language>en-gb</language>\r\n"
            "<copyright>(C) http://radio.example/show?a=1&amp;b=2</copyright>\r\n"
            "<ttl>720</ttl>\r\n"
            "<pubDate>Tue, 10 Mar 2026 08:05:09 +0000</pubDate>\r\n"
            "<lastBuildDate>Tue, 10 Mar 2026 08:05:09 +0000</lastBuildDate>\r\n"
            "<itunes:keywords>Show &amp; Tell</itunes:keywords>\r\n"
            "<item>\r\n"
            "  <title>Show &amp; Tell.[20070106].z.mp3</title>\r\n"
            "  <description>Show &amp; Tell.[20070106].z.mp3</description>\r\n"
            "  <pubDate>Sat, 06 Jan 2007 00:00:00 +0000</pubDate>\r\n"
            "  <guid "
            "isPermaLink=\"true\">file:///srv/My%20Podcasts/"
            "Show%20%26%20Tell.%5B20070106%5D.z.mp3</guid>\r\n"
            "  <enclosure url=\"file:///srv/My%20Podcasts/Show%20%26%20Tell.%5B20070106%5D.z.mp3\" "
            "length=\"1234567\" type=\"audio/mpeg\"/>\r\n"
            "</item>\r\n"
            "<item>\r\n"
            "  <title>Show &amp; Tell.[20070113].&lt;b&gt;&quot;x&quot;.mp3</title>\r\n"
            "  <description>Show &amp; Tell.[20070113].&lt;b&gt;&quot;x&quot;.mp3</description>\r\n"
            "  <pubDate>Sat, 13 Jan 2007 00:00:00 +0000</pubDate>\r\n"
            "  <guid "
            "isPermaLink=\"true\">file:///srv/My%20Podcasts/"
            "Show%20%26%20Tell.%5B20070113%5D.%3Cb%3E%22x%22.mp3</guid>\r\n"
            "  <enclosure "
            "url=\"file:///srv/My%20Podcasts/Show%20%26%20Tell.%5B20070113%5D.%3Cb%3E%22x%22.mp3\" "
            "length=\"0\" type=\"audio/mpeg\"/>\r\n"
            "</item>\r\n"
            "<item>\r\n"
            "  <title>Show &amp; Tell.[2007x113].q.mp3</title>\r\n"
            "  <description>Show &amp; Tell.[2007x113].q.mp3</description>\r\n"
            "  <pubDate>Sat, 13 Jan 2007 12:34:56 +0000</pubDate>\r\n"
            "  <guid "
            "isPermaLink=\"true\">file:///srv/My%20Podcasts/"
            "Show%20%26%20Tell.%5B2007x113%5D.q.mp3</guid>\r\n"
            "  <enclosure url=\"file:///srv/My%20Podcasts/Show%20%26%20Tell.%5B2007x113%5D.q.mp3\" "
            "length=\"4294967306\" type=\"audio/mpeg\"/>\r\n"
            "</item>\r\n"
            "<item>\r\n"
            "  <title>Show &amp; Tell.[20070230].r.mp3</title>\r\n"
            "  <description>Show &amp; Tell.[20070230].r.mp3</description>\r\n"
            "  <pubDate>Tue, 10 Mar 2026 08:05:09 +0000</pubDate>\r\n"
            "  <guid "
            "isPermaLink=\"true\">file:///srv/My%20Podcasts/"
            "Show%20%26%20Tell.%5B20070230%5D.r.mp3</guid>\r\n"
            "  <enclosure url=\"file:///srv/My%20Podcasts/Show%20%26%20Tell.%5B20070230%5D.r.mp3\" "
            "length=\"7\" type=\"audio/mpeg\"/>\r\n"
            "</item>\r\n"
            "</channel>\r\n"
            "</rss>\r\n");
}

TEST(FeedDocument, TheEnclosureTypeFollowsTheEpisodesKind) {
  struct Row {
    std::u16string name;
    const char* type;
  };
  // The letter case of the ending does not matter; a name that is no episode kind still gets
  // audio/mpeg, the first kind's type.
  const std::array<Row, 5> rows{{
      {u"Show.[20070106].z.mp3", "audio/mpeg"},
      {u"Show.[20070106].z.MP3", "audio/mpeg"},
      {u"Show.[20070106].z.m4a", "audio/mp4"},
      {u"Show.[20070106].z.M4a", "audio/mp4"},
      {u"Show.[20070106].z.aac", "audio/mpeg"},  // no episode: the catalogue never lists it
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.name));
    FeedSource source{u"Show", u"http://radio.example/", u"/srv", kBuildTime, {}};
    source.episodes = {Episode(u"20070106", row.name, 5)};
    EXPECT_THAT(FeedDocument(source, kFileAddressBase),
                HasSubstr(" length=\"5\" type=\"" + std::string(row.type) + "\"/>\r\n"));
  }
}

// Fifteen lines: declaration, rss, channel, ten channel elements and the two closing tags; no item
// appears.
TEST(FeedDocument, EmptyCatalogueGivesTheFifteenChannelLines) {
  FeedSource source{u"Rock <\"Live\">", u"http://x/", u"/srv", kBuildTime, {}};
  EXPECT_EQ(FeedDocument(source, kFileAddressBase),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<rss version=\"2.0\" xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\">\r\n"
            "<channel>\r\n"
            "<title>Rock &lt;&quot;Live&quot;&gt;</title>\r\n"
            "<link>file://Rock%20%3C%22Live%22%3E.xml</link>\r\n"
            "<description>Rock &lt;&quot;Live&quot;&gt;, rebroadcast</description>\r\n"
            "<itunes:author>http://x/</itunes:author>\r\n"
            "<language>en-gb</language>\r\n"
            "<copyright>(C) http://x/</copyright>\r\n"
            "<ttl>720</ttl>\r\n"
            "<pubDate>Tue, 10 Mar 2026 08:05:09 +0000</pubDate>\r\n"
            "<lastBuildDate>Tue, 10 Mar 2026 08:05:09 +0000</lastBuildDate>\r\n"
            "<itunes:keywords>Rock &lt;&quot;Live&quot;&gt;</itunes:keywords>\r\n"
            "</channel>\r\n"
            "</rss>\r\n");
}

TEST(FeedDocument, TextValuesAreUtf8WithWhatXmlCannotCarryReplaced) {
  struct Row {
    std::u16string_view title;
    std::string_view line;
  };
  // Each title is checked as a whole line: multi-byte UTF-8 passes, the tab is kept, a bell and
  // the two noncharacters become U+FFFD, and a lone high surrogate comes out of the narrowing as
  // '?'.
  constexpr std::array<Row, 6> rows{{
      {u"Caf\u00e9 \u20ac \U0001F4FB", "<title>Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\xBB</title>"},
      {u"a & b > c 'd'", "<title>a &amp; b &gt; c 'd'</title>"},
      {u"tab\there", "<title>tab\there</title>"},
      {u"bell\u0007", "<title>bell\xEF\xBF\xBD</title>"},
      {u"nonchar\uFFFE\uFFFF", "<title>nonchar\xEF\xBF\xBD\xEF\xBF\xBD</title>"},
      {u"lone\xD800", "<title>lone?</title>"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.line));
    FeedSource source{std::u16string(row.title), u"http://x/", u"/srv", kBuildTime, {}};
    EXPECT_THAT(FeedDocument(source, kFileAddressBase),
                HasSubstr("\r\n" + std::string(row.line) + "\r\n"));
  }
}

TEST(FeedDateText, DatesFromStampsCarryTheirDayOfWeek) {
  struct Row {
    std::u16string_view stamp;
    std::string_view text;  // empty: not a date
  };
  // Valid stamps cover leap days, both sides of 1970 and the years 1601 and 9999; the empty rows
  // cover impossible days and months, and short, long, non-digit and empty stamps.
  constexpr std::array<Row, 24> rows{{
      {u"20080229", "Fri, 29 Feb 2008 00:00:00 +0000"},
      {u"20061231", "Sun, 31 Dec 2006 00:00:00 +0000"},
      {u"20070113", "Sat, 13 Jan 2007 00:00:00 +0000"},
      {u"20000229", "Tue, 29 Feb 2000 00:00:00 +0000"},
      {u"19700101", "Thu, 01 Jan 1970 00:00:00 +0000"},
      {u"19691231", "Wed, 31 Dec 1969 00:00:00 +0000"},
      {u"16010101", "Mon, 01 Jan 1601 00:00:00 +0000"},
      {u"99991231", "Fri, 31 Dec 9999 00:00:00 +0000"},
      {u"16001231", ""},  // before 1601
      {u"00000000", ""},
      {u"19000229", ""},  // 1900 is no leap year
      {u"20070229", ""},
      {u"20070230", ""},
      {u"20070431", ""},
      {u"20070001", ""},
      {u"20071301", ""},
      {u"20070100", ""},
      {u"abcdefgh", ""},
      {u"2007-113", ""},
      {u" 2007011", ""},
      {u"2007011", ""},
      {u"200701131", ""},
      {u"\uff12\uff10\uff10\uff17\uff10\uff11\uff11\uff13", ""},  // full-width digits
      {u"", ""},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.stamp));
    std::optional<platform::CivilTime> date = DateFromStamp(row.stamp);
    EXPECT_EQ(date ? FeedDateText(*date) : "", row.text);
  }
  // Out-of-range fields never index past the name tables.
  EXPECT_EQ(FeedDateText({2007, 13, 7, 1, 2, 3, 4}), ", 01  2007 02:03:04 +0000");
  EXPECT_EQ(FeedDateText({2007, -1, -1, 1, 2, 3, 4}), ", 01  2007 02:03:04 +0000");
}

TEST(FeedDateText, MomentsGetTheDatesTheSystemsCalendarGives) {
  // UtcTime must agree with the platform's own conversion for each moment, negative and very
  // distant ones included.
  constexpr std::array<int64_t, 9> moments = {
      0, -1, 951782400, 951868799, 1168691696, 4102444799, -11644473600, 253402300799, 1741563909,
  };
  for (int64_t moment : moments) {
    SCOPED_TRACE(moment);
    EXPECT_EQ(FeedDateText(UtcTime(moment)), FeedDateText(platform::UtcFromSeconds(moment)));
  }
  // Two pinned texts: the last second of a leap day and the second before 1970.
  EXPECT_EQ(FeedDateText(UtcTime(951868799)), "Tue, 29 Feb 2000 23:59:59 +0000");
  EXPECT_EQ(FeedDateText(UtcTime(-1)), "Wed, 31 Dec 1969 23:59:59 +0000");
}

TEST(ToFileUrl, EncodesEveryByteButUnreservedCharactersAndSlashes) {
  struct Row {
    std::u16string_view path;
    std::string_view url;
  };
  // Only letters, digits, '-', '.', '_', '~' and '/' survive; '%' itself becomes %25, and UTF-8
  // bytes are encoded one by one, as in %C3%B6.
  constexpr std::array<Row, 7> rows{{
      {u"/srv/My Podcasts/Show.[20070113].x.mp3",
       "file:///srv/My%20Podcasts/Show.%5B20070113%5D.x.mp3"},
      {u"/srv/P\u00f6dcasts/\u20ac", "file:///srv/P%C3%B6dcasts/%E2%82%AC"},
      {u"a&b<c>d\"e'f", "file://a%26b%3Cc%3Ed%22e%27f"},
      {u"100%#1?x=y;z", "file://100%25%231%3Fx%3Dy%3Bz"},
      {u"AZaz09-._~/", "file://AZaz09-._~/"},
      {u"C:\\x+y", "file://C%3A%5Cx%2By"},
      {u"", "file://"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.path));
    EXPECT_EQ(ToFileUrl(row.path), row.url);
  }
}

TEST(UpdatePodcast, WritesTheFeedBesideTheEpisodesAndLogsTheRun) {
  FeedStage stage;
  const std::u16string startedIn = stage.run.startFolder;
  ScopedTempDir dir;
  // A relative folder is taken from the start folder, and its addresses carry the full path.
  stage.run.startFolder = ToWide(dir.path());
  stage.settings.title = u"Show";
  stage.settings.webpage = u"http://radio.example/show";
  stage.settings.directory = u"My P\u00f6dcasts";
  std::string job = dir /
                    "My P\xC3\xB6"
                    "dcasts";
  mkdir(job.c_str(), 0755);
  testing::WriteFile(job + "/Show.[20070113].x.mp3", std::string(1234, 'x'));
  // Lower-case title and empty: it matches the pattern but, as a marker, stays out of both log and
  // feed.
  testing::WriteFile(job + "/show.[20070106].y.mp3", "");
  testing::WriteFile(job + "/Show.[20070120].new.mp3", "0123456789");
  testing::WriteFile(job + "/Show.[20070115].aac.m4a", std::string(20, 'a'));
  // Stands for an old feed that the run must replace entirely.
  testing::WriteFile(job + "/Show.xml", "the old feed");

  // The build time is read from the clock during the call, so it must equal the text taken just
  // before or just after.
  std::string before = FeedDateText(platform::UtcNow());
  EXPECT_EQ(stage.UpdatePodcast(), u"");
  std::string after = FeedDateText(platform::UtcNow());

  // After the opening line the episodes appear in listing order, and the last line carries the
  // separator and the feed's name.
  EXPECT_EQ(stage.log,
            (std::vector<std::string>{"Preparing podcast...", "Show.[20070113].x.mp3",
                                      "Show.[20070115].aac.m4a", "Show.[20070120].new.mp3",
                                      "\r\n\r\n------------\r\nUpdated podcast Show.xml"}));
  std::string feed = testing::ReadFile(job + "/Show.xml");
  // Built from the absolute job path, to check the addresses in the feed.
  std::string folderUrl = ToFileUrl(ToWide(job));
#ifdef _WIN32
  EXPECT_TRUE(folderUrl.starts_with("file:///C:/")) << folderUrl;
#else
  EXPECT_EQ(folderUrl.substr(0, 26), "file:///tmp/airtrove-test.");
#endif
  EXPECT_THAT(folderUrl, ::testing::EndsWith("/My%20P%C3%B6dcasts"));
  // The channel carries the clock's time at the run: seen before or after it, put in its place
  // a fixed one, and compare the rest byte for byte.
  std::string buildDate = feed.substr(feed.find("<pubDate>") + 9, before.size());
  EXPECT_TRUE(buildDate == before || buildDate == after) << buildDate;
  // Every stamp here is a date, so the build time appears only as the channel's two dates.
  for (size_t at = feed.find(buildDate); at != std::string::npos; at = feed.find(buildDate, at)) {
    feed.replace(at, buildDate.size(), FeedDateText(kBuildTime));
  }
  FeedSource expected{stage.settings.title, stage.settings.webpage, ToWide(job), kBuildTime, {}};
  // The empty file is a marker of unfinished work, not an episode.
  expected.episodes = {Episode(u"20070113", u"Show.[20070113].x.mp3", 1234),
                       Episode(u"20070115", u"Show.[20070115].aac.m4a", 20),
                       Episode(u"20070120", u"Show.[20070120].new.mp3", 10)};
  // The written file must be exactly FeedDocument's output for this catalogue, so every rule
  // tested on FeedDocument also holds for the file on disk.
  EXPECT_EQ(feed, FeedDocument(expected, kFileAddressBase));
  EXPECT_THAT(feed,
              HasSubstr("<enclosure url=\"" + folderUrl +
                        "/Show.%5B20070120%5D.new.mp3\" length=\"10\" type=\"audio/mpeg\"/>"));
  EXPECT_THAT(feed, HasSubstr("<enclosure url=\"" + folderUrl +
                              "/Show.%5B20070115%5D.aac.m4a\" length=\"20\" type=\"audio/mp4\"/>"));

#ifndef _WIN32
  struct stat info;
  ASSERT_EQ(stat((job + "/Show.xml").c_str(), &info), 0);
  // umask can only be read by setting it, so it is set to 0 and at once restored.
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
#endif
  // No temporary file remains beside the feed after the rename.
  EXPECT_EQ(
      testing::ListFolder(job),
      (std::vector<std::string>{"Show.[20070113].x.mp3", "Show.[20070115].aac.m4a",
                                "Show.[20070120].new.mp3", "Show.xml", "show.[20070106].y.mp3"}));
  // Written beside the episodes without entering their folder.
  EXPECT_EQ(ToWide(platform::CurrentDirectory()), startedIn);
}

TEST(UpdatePodcast, DatesAndSizesComeFromTheFilesWhereTheNameCannotTell) {
  FeedStage stage;
  ScopedTempDir dir;
  stage.settings.title = u"Show";
  stage.settings.directory = ToWide(dir.path());
  // A letter in the stamp makes it no date, so this item takes the file's modification time set
  // below.
  testing::WriteFile(dir / "Show.[2007x113].q.mp3", "abcdefghij");
  // A name that is not UTF-8 (a Latin-1 letter): its size and address come from its own bytes.
  testing::WriteFile(dir / "Show.[20070114].caf\xe9.mp3", "0123456789ab");
  timespec times[2] = {{kNoonOf20070113, 0}, {kNoonOf20070113, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "Show.[2007x113].q.mp3").c_str(), times, 0), 0);
  // A sparse file of 4 GiB and 10 bytes must not pass for one of 10 bytes.
  int fd = open((dir / "Show.[20070113].big.mp3").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // The file is grown by ftruncate alone, with no data written; the result is checked only after
  // the descriptor is closed.
  bool grown = ftruncate(fd, (int64_t{1} << 32) + 10) == 0;
  close(fd);
  ASSERT_TRUE(grown);

  ASSERT_EQ(stage.UpdatePodcast(), u"");

  std::string feed = testing::ReadFile(dir / "Show.xml");
  // The big file's stamp is a date, so its item is dated at midnight; its length must be the full
  // 4294967306.
  EXPECT_THAT(feed, HasSubstr("  <pubDate>Sat, 13 Jan 2007 00:00:00 +0000</pubDate>\r\n  <guid "
                              "isPermaLink=\"true\">" +
                              ToFileUrl(ToWide(dir / "Show.[20070113].big.mp3"))));
  EXPECT_THAT(feed, HasSubstr("length=\"4294967306\""));
  EXPECT_THAT(feed, HasSubstr("  <pubDate>Sat, 13 Jan 2007 12:34:56 +0000</pubDate>\r\n  <guid "
                              "isPermaLink=\"true\">" +
                              ToFileUrl(ToWide(dir / "Show.[2007x113].q.mp3"))));
  EXPECT_THAT(feed, HasSubstr("length=\"10\""));
  // The Latin-1 byte goes into the address as %E9, taken from the name's disk bytes, and the size
  // found for that file is 12.
  EXPECT_THAT(feed, HasSubstr("Show.%5B20070114%5D.caf%E9.mp3\" length=\"12\""));
}

TEST(UpdatePodcast, RemovesTheTemporaryFilesThatAKilledWriteLeft) {
  FeedStage stage;
  ScopedTempDir dir;
  stage.settings.directory = ToWide(dir.path());
  // Two case variants of the feed's temporaries, one temporary of another feed, and a backup that
  // matches no temporary pattern.
  for (const char* name :
       {"Show.xml.4242.0.tmp", "SHOW.xml.4243.7.tmp", "Show2.xml.4242.0.tmp", "Show.xml.bak"}) {
    testing::WriteFile(dir / name, "half a feed");
  }
  // A title holding "*" reaches no other feed's files.
  stage.settings.title = u"S*";
  // With "S*" the search pattern also finds Show's temporaries, but the literal prefix check keeps
  // them; the run writes "S*.xml".
  ASSERT_EQ(stage.UpdatePodcast(), u"");
  stage.settings.title = u"Show";
  // Now both of Show's temporaries are removed, whatever their case, while "Show2" and ".bak" are
  // left.
  ASSERT_EQ(stage.UpdatePodcast(), u"");
  EXPECT_EQ(
      testing::ListFolder(dir.path()),
      (std::vector<std::string>{"S*.xml", "Show.xml", "Show.xml.bak", "Show2.xml.4242.0.tmp"}));
}

TEST(UpdatePodcast, FailuresAreLoggedAndReturnedAndLeaveNoFileBehind) {
  struct Row {
    const char* name;
    const char* directory;  // under the test's folder
    std::u16string_view title;
    std::string error;  // after the test's folder is put for "DIR"
  };
  const std::array<Row, 4> rows{{
      {"missing folder", "/missing", u"Show",
       "* Failed to open folder DIR/missing: No such file or directory"},
      {"path through a file", "/file/sub", u"Show",
       "* Failed to open folder DIR/file/sub: Not a directory"},
      {"folder where the feed goes", "/job", u"Show", "* Failed to write Show.xml: Is a directory"},
      {"feed in a missing folder", "/job", u"nowhere/Show",
       "* Failed to write nowhere/Show.xml: No such file or directory"},
  }};
  // Two rows fail the folder check, with the system's reason after the path; two pass it and fail
  // at the write: a folder sits where the feed goes, or the title points into a folder that does
  // not exist.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FeedStage stage;
    ScopedTempDir dir;
    testing::WriteFile(dir / "file", "");
    mkdir((dir / "job").c_str(), 0755);
    // A folder named as the feed occupies its place; after each failure it must still exist and be
    // empty.
    mkdir((dir / "job/Show.xml").c_str(), 0755);
    // An empty file, so the catalogue holds nothing and the failure comes from the folder or the
    // write, not from the episodes.
    testing::WriteFile(dir / "job/Show.[20070113].x.mp3", "");
    stage.settings.title = std::u16string(row.title);
    stage.settings.directory = ToWide(dir.path() + row.directory);
    std::string error = row.error;
    // The temporary folder's path is known only at run time, so it is put in for DIR.
    if (size_t at = error.find("DIR"); at != std::string::npos) error.replace(at, 3, dir.path());

    EXPECT_EQ(ToNarrow(stage.UpdatePodcast()), error);
    ASSERT_FALSE(stage.log.empty());
    EXPECT_EQ(stage.log.front(), "Preparing podcast...");
    // The returned error is also the last log line.
    EXPECT_EQ(stage.log.back(), error);
    // No temporary file is left in the job's folder after any failure.
    EXPECT_EQ(testing::ListFolder(dir / "job"),
              (std::vector<std::string>{"Show.[20070113].x.mp3", "Show.xml"}));
    EXPECT_TRUE(testing::ListFolder(dir / "job/Show.xml").empty());
  }
}

}  // namespace
}  // namespace airtrove
