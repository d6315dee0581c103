// The pure parts of the server: request paths, ranges, header fields, the served feed, the
// command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "feed/update_podcast.h"
#include "serve/folder_server.h"
#include "serve/http_fields.h"
#include "serve/index_page.h"
#include "serve/request_path.h"
#include "serve/serve_command.h"
#include "serve/served_feed.h"
#include "tests/support.h"
#include "util/calendar.h"
#include "util/text.h"

namespace airtrove {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedTempDir;

// Each row is one request target: a single percent-decoded name of the folder, the index for "/",
// or a refusal. Malformed targets get 400: dot names, encoded slashes or backslashes, zero bytes,
// control characters, spaces, bad escapes, and anything not starting with "/". Targets that are
// well formed but name nothing servable get 404: deeper paths, a trailing slash, an empty first
// segment, a name of 256 bytes.
TEST(ParseRequestPath, OneNameOfTheFolderOrTheIndexAndNothingElse) {
  struct Row {
    std::string path;
    RequestedFile::Kind kind;
    std::string_view name;  // file
    int status;             // refused
  };
  using Kind = RequestedFile::Kind;
  // Decoding happens before the checks, so "%2e%2e" is refused like "..", and "%2B" and "%3f"
  // become plain "+" and "?" in a name.
  const std::vector<Row> rows = {
      {"/", Kind::index, "", 0},
      {"/Show.xml", Kind::file, "Show.xml", 0},
      {"/Show%20%26%20Tell.%5B20070113%5D.x.mp3", Kind::file, "Show & Tell.[20070113].x.mp3", 0},
      {"/P%C3%B6dcast.xml", Kind::file,
       "P\xC3\xB6"
       "dcast.xml",
       0},
      {"/a%2Bb%3f", Kind::file, "a+b?", 0},
      {"/..", Kind::refused, "", 400},
      {"/.", Kind::refused, "", 400},
      {"/../etc/passwd", Kind::refused, "", 400},
      {"/x/../../etc/passwd", Kind::refused, "", 400},
      {"/%2e%2e", Kind::refused, "", 400},
      {"/%2E%2e/etc/passwd", Kind::refused, "", 400},
      {"/.%2e/x", Kind::refused, "", 400},
      {"/..%2fetc%2fpasswd", Kind::refused, "", 400},
      {"/%2fetc%2fpasswd", Kind::refused, "", 400},
      {"/a%5c..%5cb", Kind::refused, "", 400},
      {"/Show.xml%00", Kind::refused, "", 400},
      {"/Show.xml%00.mp3", Kind::refused, "", 400},
      {"/a%0Ab", Kind::refused, "", 400},
      {"/a b", Kind::refused, "", 400},
      {"/a\tb", Kind::refused, "", 400},
      {"/%", Kind::refused, "", 400},
      {"/%4", Kind::refused, "", 400},
      {"/%zz", Kind::refused, "", 400},
      {"", Kind::refused, "", 400},
      {"Show.xml", Kind::refused, "", 400},
      {"http://host/Show.xml", Kind::refused, "", 400},
      {"*", Kind::refused, "", 400},
      {"/etc/passwd", Kind::refused, "", 404},
      {"//etc/passwd", Kind::refused, "", 404},
      {"/sub/Show.xml", Kind::refused, "", 404},
      {"/Show.xml/", Kind::refused, "", 404},
      {"/" + std::string(256, 'a'), Kind::refused, "", 404},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    RequestedFile file = ParseRequestPath(row.path);
    // The name and status are compared on every row. A refusal must therefore leave the name
    // empty, and an accepted path must carry status 0.
    EXPECT_EQ(file.kind, row.kind);
    EXPECT_EQ(file.name, row.name);
    EXPECT_EQ(file.status, row.status);
  }
  // Together with the 256-byte row, this puts the longest accepted name at exactly 255 bytes.
  EXPECT_EQ(ParseRequestPath("/" + std::string(255, 'a')).name, std::string(255, 'a'));
}

// A part is an inclusive first and last byte, clipped to the size. For example, "bytes=-10" of 100
// gives 90 through 99, and "bytes=50-1000" gives 50 through 99. A start at or past the size, a
// zero suffix, or any range of an empty file is unsatisfiable. Headers that are malformed,
// reversed or multi-range give the whole file instead, as if no Range header had been sent.
TEST(ParseRange, FollowsRfc9110ForOneRange) {
  struct Row {
    std::string_view header;
    uint64_t size;
    RequestedRange::Kind kind;
    uint64_t first, last;
  };
  using Kind = RequestedRange::Kind;
  // The array's count must equal the number of rows. One row too many fails to compile, but one
  // too few would silently add a value-initialized row.
  constexpr std::array<Row, 30> rows{{
      {"", 100, Kind::whole, 0, 0},
      {"bytes=0-9", 100, Kind::part, 0, 9},
      {"bytes=10-", 100, Kind::part, 10, 99},
      {"bytes=-10", 100, Kind::part, 90, 99},
      {"bytes=-100", 100, Kind::part, 0, 99},
      {"bytes=-1000", 100, Kind::part, 0, 99},
      {"bytes=0-0", 100, Kind::part, 0, 0},
      {"bytes=99-99", 100, Kind::part, 99, 99},
      {"bytes=50-1000", 100, Kind::part, 50, 99},
      {"bytes=0-99999999999999999999999", 100, Kind::part, 0, 99},
      {"Bytes = 5 - 6 ", 100, Kind::part, 5, 6},
      {"bytes=100-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=100-200", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=-0", 100, Kind::unsatisfiable, 0, 0},
      {"bytes=0-", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=-5", 0, Kind::unsatisfiable, 0, 0},
      {"bytes=9-5", 100, Kind::whole, 0, 0},
      {"bytes=0-1,5-6", 100, Kind::whole, 0, 0},
      {"bytes=-", 100, Kind::whole, 0, 0},
      {"bytes=a-b", 100, Kind::whole, 0, 0},
      {"bytes=1-2x", 100, Kind::whole, 0, 0},
      {"bytes=+1-2", 100, Kind::whole, 0, 0},
      {"bytes=--1", 100, Kind::whole, 0, 0},
      {"bytes 0-9", 100, Kind::whole, 0, 0},
      {"items=0-9", 100, Kind::whole, 0, 0},
      {"bytes=", 100, Kind::whole, 0, 0},
      {"=0-9", 100, Kind::whole, 0, 0},
      {"bytes=4294967296-4294967305", 4294967306, Kind::part, 4294967296, 4294967305},
      {"bytes=-4294967306", 4294967306, Kind::part, 0, 4294967305},
  }};
  for (const Row& row : rows) {
    // The size goes into the trace because the same header gives different results for different
    // sizes, such as "bytes=0-" of 0.
    SCOPED_TRACE(std::string(row.header) + " of " + std::to_string(row.size));
    RequestedRange range = ParseRange(row.header, row.size);
    EXPECT_EQ(range.kind, row.kind);
    // First and last are only defined for a part, so they are checked only then.
    if (row.kind == Kind::part) {
      EXPECT_EQ(range.first, row.first);
      EXPECT_EQ(range.last, row.last);
    }
  }
}

TEST(HttpFields, DatesEntityTagsAndHosts) {
  // Only the fixed GMT form is written and read back. Each round-trip moment must come back as the
  // same second.
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  for (int64_t moment :
       {int64_t{0}, int64_t{951782400}, int64_t{1168691696}, int64_t{4102444799}}) {
    EXPECT_EQ(ParseHttpDate(HttpDate(moment)), moment);
  }
  // These are refused: the obsolete RFC 850 and asctime forms, zones other than GMT, unknown
  // months, out-of-range fields, and calendar days that do not exist. 1900 is not a leap year, so
  // its 29 February is refused like 30 February 2000.
  for (std::string_view bad : {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                               "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Xyz 1994 08:49:37 GMT",
                               "Sun, 36 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 28:49:37 GMT",
                               "Sun, 30 Feb 2000 08:49:37 GMT", "Sun, 29 Feb 1900 08:49:37 GMT"}) {
    EXPECT_FALSE(ParseHttpDate(bad)) << bad;
  }
  // A file's time beyond what an HTTP date can write is its first or last second.
  EXPECT_EQ(HttpDate(int64_t{1} << 40), "Fri, 31 Dec 9999 23:59:59 GMT");
  // Times below the writable range clamp to the first second of year 0000. The next line checks
  // that this date reads back as a negative count of seconds.
  EXPECT_EQ(HttpDate(-(int64_t{1} << 40)), "Sat, 01 Jan 0000 00:00:00 GMT");
  EXPECT_EQ(ParseHttpDate("Sat, 01 Jan 0000 00:00:00 GMT"), -62167219200);

  // The field holds if any listed tag equals the current one, a W/ prefix being ignored in the
  // comparison, or if it is "*" with spaces around it. An unquoted tag never matches.
  EXPECT_TRUE(NoneMatchHolds("\"a-1\"", "\"a-1\""));
  EXPECT_TRUE(NoneMatchHolds("\"x\", W/\"a-1\"", "\"a-1\""));
  EXPECT_TRUE(NoneMatchHolds(" * ", "\"a-1\""));
  EXPECT_FALSE(NoneMatchHolds("\"a-2\"", "\"a-1\""));
  EXPECT_FALSE(NoneMatchHolds("a-1", "\"a-1\""));

  // A usable host is a name, an IPv4 address or a bracketed IPv6 address, each with an optional
  // port of up to five digits.
  for (std::string_view good : {"127.0.0.1:8417", "localhost", "radio.example:80", "[::1]:8417",
                                "[fe80::1]", "my_host-2.lan", "192.168.1.5"}) {
    EXPECT_TRUE(IsUsableHost(good)) << good;
  }
  for (std::string_view bad :
       {"", ":80", "host:", "host:123456", "host:8x", "a b", "\"><script>", "host/x", "user@host",
        "[::1", "[]", "[::1]x", "[::1]:", "[zz::1]", "h\xC3\xB6st", "a:1:2", "x%20y"}) {
    EXPECT_FALSE(IsUsableHost(bad)) << bad;
  }
  EXPECT_FALSE(IsUsableHost(std::string(256, 'a')));
}

// The expected feed below writes this build time as Tue, 10 Mar 2026 08:05:09 in both pubDate and
// lastBuildDate.
constexpr platform::CivilTime kBuildTime{2026, 3, 2, 10, 8, 5, 9};

// The title holds an ampersand, the address a query, and the folder a space. The second episode's
// name carries markup characters and a length of 0, so the test exercises escaping in text, in
// attributes and in addresses.
FeedSource ShowSource() {
  FeedSource source{
      u"Show & Tell", u"http://radio.example/show?a=1&b=2", u"/srv/My Podcasts", kBuildTime, {}};
  source.episodes = {
      {{u"20070106", u"Show & Tell.[20070106].z.mp3", "Show & Tell.[20070106].z.mp3", 1234567}, {}},
      {{u"20070113", u"Show & Tell.[20070113].<b>\"x\".mp3", "Show & Tell.[20070113].<b>\"x\".mp3",
        0},
       {}},
  };
  return source;
}

// Stands in for the server's check on the folder it serves. Only the exact folder string counts,
// with no normalising of slashes.
bool IsSrvFolder(const std::string& folder) { return folder == "/srv/My Podcasts"; }

TEST(ServedFeed, RewritesTheEpisodeAddressesAndAddsDurationsAndKeepsTheRest) {
  std::string disk = FeedDocument(ShowSource(), kFileAddressBase);
  std::vector<EpisodeAddress> addresses = FindEpisodeAddresses(disk, IsSrvFolder);
  ASSERT_EQ(addresses.size(), 4u);  // a guid and an enclosure per item
  EXPECT_EQ(addresses[0].name, "Show & Tell.[20070106].z.mp3");
  EXPECT_EQ(addresses[3].name, "Show & Tell.[20070113].<b>\"x\".mp3");
  std::vector<std::string> asked;
  std::string served =
      ServedFeed(disk, addresses, "http://127.0.0.1:8417/", [&](const std::string& name) {
        asked.push_back(name);
        return name.find("z.mp3") != std::string::npos ? std::optional<double>(2417.6)
                                                       : std::nullopt;
      });
  // Seconds are asked once per item, from its enclosure only, never for its guid, and in document
  // order. The second answer is empty, which is why only the first item gains a duration line.
  EXPECT_EQ(asked, (std::vector<std::string>{"Show & Tell.[20070106].z.mp3",
                                             "Show & Tell.[20070113].<b>\"x\".mp3"}));
  EXPECT_EQ(served,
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
            "  <title>Show &amp; Tell, 6 January 2007</title>\r\n"
            "  <description>Show &amp; Tell.[20070106].z.mp3</description>\r\n"
            "  <pubDate>Sat, 06 Jan 2007 00:00:00 +0000</pubDate>\r\n"
            "  <guid isPermaLink=\"true\">http://127.0.0.1:8417/"
            "Show%20%26%20Tell.%5B20070106%5D.z.mp3</guid>\r\n"
            "  <enclosure url=\"http://127.0.0.1:8417/Show%20%26%20Tell.%5B20070106%5D.z.mp3\" "
            "length=\"1234567\" type=\"audio/mpeg\"/>\r\n"
            "  <itunes:duration>0:40:18</itunes:duration>\r\n"
            "</item>\r\n"
            "<item>\r\n"
            "  <title>Show &amp; Tell, 13 January 2007</title>\r\n"
            "  <description>Show &amp; Tell.[20070113].&lt;b&gt;&quot;x&quot;.mp3</description>\r\n"
            "  <pubDate>Sat, 13 Jan 2007 00:00:00 +0000</pubDate>\r\n"
            "  <guid isPermaLink=\"true\">http://127.0.0.1:8417/"
            "Show%20%26%20Tell.%5B20070113%5D.%3Cb%3E%22x%22.mp3</guid>\r\n"
            "  <enclosure "
            "url=\"http://127.0.0.1:8417/Show%20%26%20Tell.%5B20070113%5D.%3Cb%3E%22x%22.mp3\" "
            "length=\"0\" type=\"audio/mpeg\"/>\r\n"
            "</item>\r\n"
            "</channel>\r\n"
            "</rss>\r\n");

  // The same addresses as the feed writer makes them for a folder of "" on the server's base.
  FeedSource onServer = ShowSource();
  // The second half checks that served addresses equal those the feed writer would produce with an
  // empty folder on the server's base. To compare them, everything ServedFeed changes beyond the
  // addresses is undone.
  onServer.folder.clear();
  std::string written = FeedDocument(onServer, "http://127.0.0.1:8417");
  std::string withoutDurations = served;
  // Only the first item has a duration, so a single erase from the line's start through its "\r\n"
  // removes them all.
  size_t duration = withoutDurations.find("  <itunes:duration>");
  withoutDurations.erase(duration, withoutDurations.find("\r\n", duration) + 2 - duration);
  // The channel link is not an episode address, so ServedFeed keeps the disk form. The writer's
  // link, from "<link>" up to but not including "</link>", is set back to that form.
  written.replace(written.find("<link>"), written.find("</link>") - written.find("<link>"),
                  "<link>file://Show%20%26%20Tell.xml");
  for (const auto& [file, readable] :
       {std::pair<std::string, std::string>{"Show &amp; Tell.[20070106].z.mp3</title>",
                                            "Show &amp; Tell, 6 January 2007</title>"},
        {"Show &amp; Tell.[20070113].&lt;b&gt;&quot;x&quot;.mp3</title>",
         "Show &amp; Tell, 13 January 2007</title>"}}) {
    // The writer titles each item with its file name, whereas ServedFeed writes the programme and
    // day. The expected text is swapped in once per item.
    written.replace(written.find(file), file.size(), readable);
  }
  EXPECT_EQ(withoutDurations, written);
}

// An address counts only when all of these hold: its host is empty or localhost, it decodes
// cleanly without a zero byte, its folder is exactly the served one, its name could be requested,
// and its name has an episode kind. The kind test ignores case, as with .MP3.
TEST(ServedFeed, OnlyAddressesOfTheServedFolderNamingEpisodeFilesAreEpisodes) {
  const std::string document =
      "<a>file:///srv/My%20Podcasts/a.mp3</a>\n"           // yes
      "<a>file://localhost/srv/My%20Podcasts/B.MP3</a>\n"  // yes: localhost is this machine
      "<a>file:///srv/My%20Podcasts/c.m4a</a>\n"           // yes: AAC in MP4
      "<a>file:///srv/My%20Podcasts/D.M4A</a>\n"           // yes
      "<a>file:///srv/My%20Podcasts/notes.txt</a>\n"       // not an episode
      "<a>file:///srv/My%20Podcasts/e.aac</a>\n"           // a capture, not an episode
      "<a>file:///srv/Other/c.mp3</a>\n"                   // another folder
      "<a>file:///srv/My%20Podcasts/sub/d.mp3</a>\n"       // a subfolder
      "<a>file://remote/srv/My%20Podcasts/e.mp3</a>\n"     // another machine
      "<a>file:///srv/My%20Podcasts/%zz.mp3</a>\n"         // a broken escape
      "<a>file:///srv/My%20Podcasts/f%00.mp3</a>\n"        // a zero byte
      "<a>file:///srv/My%20Podcasts/..</a>\n"
      "<a>file://Show.xml</a>\n"                           // the channel link
      "<a>file:///srv/My%20Podcasts/%2e%2e%2fx.mp3</a>\n"  // decodes to a path into Podcasts/..
      "<a>file:///srv/My%20Podcasts/a%5Cb.mp3</a>\n"       // no request can ask for a "\"
      "<a>file:///srv/My%20Podcasts/a%0Ab.mp3</a>\n"       // nor for a control character
      "<a>file:///srv/My%20Podcasts/g%20h.mp3</a>\n"       // yes
      "<a>file:///srv/My%20Podcasts/caf%E9.mp3</a>";       // yes: a name in Latin-1
  std::vector<EpisodeAddress> found = FindEpisodeAddresses(document, IsSrvFolder);
  std::vector<std::string> names;
  for (const EpisodeAddress& address : found) {
    names.push_back(address.name);
    EXPECT_EQ(document.substr(address.offset, 7), "file://");
    EXPECT_EQ(document[address.offset + address.length], '<');
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a.mp3", "B.MP3", "c.m4a", "D.M4A", "g h.mp3",
                                             "caf\xE9.mp3"}));
  // Served by the bytes of the name, which the server's path gives back.
  EXPECT_EQ(ServedFeed(document, found, "http://h/", [](const std::string&) { return 1.0; }),
            "<a>http://h/a.mp3</a>\n"
            "<a>http://h/B.MP3</a>\n"
            "<a>http://h/c.m4a</a>\n"
            "<a>http://h/D.M4A</a>\n" +
                document.substr(document.find("<a>file:///srv/My%20Podcasts/notes"),
                                document.find("<a>file:///srv/My%20Podcasts/g%20h") -
                                    document.find("<a>file:///srv/My%20Podcasts/notes")) +
                "<a>http://h/g%20h.mp3</a>\n"
                "<a>http://h/caf%E9.mp3</a>");
  // The single byte 0xE9 is not valid UTF-8 on its own, yet the path parser returns it unchanged,
  // so the rewritten address is one a request can reach.
  EXPECT_EQ(ParseRequestPath("/caf%E9.mp3").name, "caf\xE9.mp3");
}

// A duration line goes before "</item>" when that tag stands alone on its line. It copies the
// enclosure line's indentation and the line ending of the line before it. Otherwise the line is
// inserted directly before "</item>". Here 61 seconds is written as 0:01:01.
TEST(ServedFeed, DurationLinesFollowTheFeedsOwnLayout) {
  auto one = [](const std::string&) { return std::optional<double>(61); };
  auto check = [&](const std::string& document, const std::string& expected) {
    SCOPED_TRACE(document);
    EXPECT_EQ(ServedFeed(document, FindEpisodeAddresses(document, IsSrvFolder), "http://h/", one),
              expected);
  };
  // Line feeds only, a tab for indentation.
  check("<item>\n\t<enclosure url=\"file:///srv/My%20Podcasts/a.mp3\"/>\n</item>\n",
        "<item>\n\t<enclosure "
        "url=\"http://h/a.mp3\"/>\n\t<itunes:duration>0:01:01</itunes:duration>\n"
        "</item>\n");
  // All on one line.
  check("<item><enclosure url=\"file:///srv/My%20Podcasts/a.mp3\"/></item>",
        "<item><enclosure url=\"http://h/a.mp3\"/><itunes:duration>0:01:01</itunes:duration>"
        "</item>");
  // An item that has a duration keeps it; one whose enclosure is elsewhere gets none.
  check(
      "<item>\r\n<itunes:duration>5</itunes:duration>\r\n"
      "<enclosure url=\"file:///srv/My%20Podcasts/a.mp3\"/>\r\n</item>\r\n"
      "<item>\r\n<enclosure url=\"file:///srv/Other/b.mp3\"/>\r\n</item>\r\n",
      "<item>\r\n<itunes:duration>5</itunes:duration>\r\n"
      "<enclosure url=\"http://h/a.mp3\"/>\r\n</item>\r\n"
      "<item>\r\n<enclosure url=\"file:///srv/Other/b.mp3\"/>\r\n</item>\r\n");
  // Unclosed and empty items, no items at all.
  check("<item>\r\n<enclosure url=\"file:///srv/My%20Podcasts/a.mp3\"/>\r\n",
        "<item>\r\n<enclosure url=\"http://h/a.mp3\"/>\r\n");
  // An empty item, with no enclosure and no title, and an empty document both pass through
  // unchanged.
  check("<item></item>", "<item></item>");
  check("", "");
}

// A feed must begin with "<?xml" and contain "<rss" somewhere before "<channel>". The order of the
// two tags matters as well as their presence.
TEST(LooksLikeFeed, OnlyRssDocuments) {
  EXPECT_TRUE(LooksLikeFeed(FeedDocument(ShowSource(), kFileAddressBase)));
  EXPECT_FALSE(LooksLikeFeed(""));
  EXPECT_FALSE(LooksLikeFeed("<?xml version=\"1.0\"?><svg></svg>"));
  EXPECT_FALSE(LooksLikeFeed("<rss><channel></channel></rss>"));
  EXPECT_FALSE(LooksLikeFeed("<?xml?><channel></channel><rss>"));
}

// One line per request: the client, a time whose year begins with "20", the quoted request line,
// the status, and the body size. In the path, spaces, quotes, backslashes, control bytes, DEL and
// non-ASCII bytes are all percent-escaped, so the line cannot be split or broken out of its
// quotes.
TEST(FolderServerLog, OneLineWithThePathMadeHarmless) {
  platform::HttpService::Request request;
  request.method = "GET";
  request.path = "/a b\"\\\r\n\x7F\xC3\xB6";
  request.version = "HTTP/1.1";
  request.client = "127.0.0.1";
  platform::HttpService::Reply reply;
  reply.status = 404;
  reply.body = "Not Found\n";
  std::string line = FolderServer::LogLine(request, reply);
  EXPECT_THAT(line, ::testing::StartsWith("127.0.0.1 20"));
  EXPECT_THAT(line, ::testing::EndsWith(" \"GET /a%20b%22%5C%0D%0A%7F%C3%B6 HTTP/1.1\" 404 10"));
  // For HEAD the size is written as "-". A long path is cut off and followed by its full length,
  // here 1001 bytes including the slash, which keeps the line under 400 characters.
  request.method = "HEAD";
  request.path = "/" + std::string(1000, 'x');
  std::string head = FolderServer::LogLine(request, reply);
  EXPECT_THAT(head, HasSubstr("...(1001 bytes) HTTP/1.1\" 404 -"));
  EXPECT_LT(head.size(), 400u);
}

TEST(ParseServeArguments, FolderPortAndAddress) {
  // The lambda prepends the program name and "--serve", so ParseServeArguments always receives a
  // whole command line.
  auto parse = [](std::vector<const char*> args, std::string& error) {
    args.insert(args.begin(), {"airtrove", "--serve"});
    return ParseServeArguments(static_cast<int>(args.size()), args.data(), error);
  };
  std::string error;
  std::optional<ServeSettings> plain = parse({"/srv/My Podcasts"}, error);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->directory, "/srv/My Podcasts");
  EXPECT_EQ(plain->address, "127.0.0.1");
  EXPECT_EQ(plain->port, kDefaultServePort);
  // The folder argument is decoded: "%20" becomes a space and "%u00f6" becomes the two UTF-8 bytes
  // of that character. A port of 0 is accepted.
  std::optional<ServeSettings> full =
      parse({"My%20P%u00f6dcasts", "--bind", "0.0.0.0", "--port", "0"}, error);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->directory,
            "My P\xC3\xB6"
            "dcasts");
  EXPECT_EQ(full->address, "0.0.0.0");
  EXPECT_EQ(full->port, 0);
  EXPECT_EQ(parse({"d", "--port", "65535"}, error)->port, 65535);

  struct Row {
    std::vector<const char*> args;
    const char* error;
  };
  // Each message is compared exactly. An empty folder counts as a missing one, an empty port value
  // is "not a port number", either option given twice is refused, and any word after the folder is
  // unknown.
  const std::vector<Row> rows = {
      {{}, "--serve needs the podcast folder"},
      {{""}, "--serve needs the podcast folder"},
      {{"d", "--port"}, "--port needs a value"},
      {{"d", "--port", "65536"}, "not a port number: 65536"},
      {{"d", "--port", "-1"}, "not a port number: -1"},
      {{"d", "--port", "80x"}, "not a port number: 80x"},
      {{"d", "--port", ""}, "not a port number: "},
      {{"d", "--port", "1", "--port", "2"}, "--port is given twice"},
      {{"d", "--bind"}, "--bind needs a value"},
      {{"d", "--bind", ""}, "--bind needs an address"},
      {{"d", "--bind", "a", "--bind", "b"}, "--bind is given twice"},
      {{"d", "--verbose"}, "unknown argument: --verbose"},
      {{"d", "e"}, "unknown argument: e"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.error);
    // Each row gets a fresh reason string, so a message left over from an earlier row cannot make
    // a later one pass.
    std::string reason;
    EXPECT_FALSE(parse(row.args, reason));
    EXPECT_EQ(reason, row.error);
  }
}

}  // namespace
}  // namespace airtrove
