// The index page: the episodes read from a served feed, the texts a person reads, and the page
// itself with every text from the folder escaped.
#include "serve/index_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "feed/update_podcast.h"
#include "serve/served_feed.h"
#include "util/calendar.h"

namespace airtrove {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The base of every served address in these tests; Address() joins it with a file name, so
// expected links match what the page writes.
constexpr std::string_view kBase = "http://127.0.0.1:8417/";

TEST(HtmlEscape, EscapesMarkupAndReplacesWhatIsNoText) {
  // All five markup characters become entities, the apostrophe as the numeric "&#39;" that the
  // last-run row with "today's" also expects.
  EXPECT_EQ(HtmlEscape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&#39;f");
  // An invalid UTF-8 byte (0xFF) and a control byte (0x01) each become the three bytes of the
  // UTF-8 replacement character, while CR and LF pass through unchanged.
  EXPECT_EQ(HtmlEscape("bad \xFF byte \x01, lines\r\n"),
            "bad \xEF\xBF\xBD byte \xEF\xBF\xBD, lines\r\n");
}

TEST(XmlText, DecodesEntitiesReferencesAndCdata) {
  struct Row {
    std::string_view xml, text;
  };
  // Named entities and decimal or hex references, upper- or lower-case "x", decode to UTF-8.
  // References to 0, a surrogate, beyond the Unicode range, overflowing or with no or bad digits
  // give one replacement character each, six in that row. An "&" that forms no known entity with
  // ";" stays as written, and CDATA content is taken literally, its "&amp;" kept.
  constexpr std::array<Row, 8> rows{{
      {"Show &amp; Tell", "Show & Tell"},
      {"&lt;b&gt; &quot;x&quot; &apos;", "<b> \"x\" '"},
      {"caf&#233; &#xE9; &#X1F600;", "caf\xC3\xA9 \xC3\xA9 \xF0\x9F\x98\x80"},
      {"&#0;&#xD800;&#x110000;&#123456789;&#x;&#12a;",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a & b &nbsp; &amp &amp;", "a & b &nbsp; &amp &"},
      {"<![CDATA[a &amp; <b>]]>", "a &amp; <b>"},
      {"<![CDATA[]]>", ""},
      {"", ""},
  }};
  for (const Row& row : rows) {
    // Labels a failing check with the row's input.
    SCOPED_TRACE(row.xml);
    EXPECT_EQ(XmlText(row.xml), row.text);
  }
}

// The feed writer's feed of three episodes, served: each of them named by the folder the feed
// names, the first with a duration.
std::string ServedShowFeed() {
  // These fields read as in RunThat below: the fourth is the day, the last three hour, minute and
  // second.
  const platform::CivilTime buildTime{2026, 3, 2, 10, 8, 5, 9};
  // The folder "/srv/pods" is the one the predicate given to FindEpisodeAddresses accepts, so the
  // address of every episode is found and rewritten.
  FeedSource source{u"Show & Tell", u"http://radio.example/", u"/srv/pods", buildTime, {}};
  // Sizes 1234567, 800 and 5 reappear as the bytes PageEpisodes reads; the second name carries
  // markup and quotes that must survive as an address.
  source.episodes = {
      {{u"20070106", u"Show & Tell.[20070106].z.mp3", "Show & Tell.[20070106].z.mp3", 1234567}, {}},
      {{u"20070113", u"Show & Tell.[20070113].<b>\"x\".mp3", "Show & Tell.[20070113].<b>\"x\".mp3",
        800},
       {}},
      {{u"20070120", u"Show & Tell.[20070120].y.mp3", "Show & Tell.[20070120].y.mp3", 5}, {}},
  };
  // The feed is written as it lies on disk; ServedFeed then replaces the found addresses with ones
  // under kBase.
  std::string disk = FeedDocument(source, kFileAddressBase);
  std::vector<EpisodeAddress> addresses =
      FindEpisodeAddresses(disk, [](const std::string& folder) { return folder == "/srv/pods"; });
  // Only the first file reports a duration, 3723.4 seconds, which PageEpisodes gives back as 3723;
  // the others report none.
  return ServedFeed(disk, addresses, kBase, [](const std::string& name) -> std::optional<double> {
    if (name == "Show & Tell.[20070106].z.mp3") return 3723.4;
    return std::nullopt;
  });
}

std::string Address(std::string_view name) { return ToAddress(kBase, name); }

TEST(PageEpisodes, ReadsTheServedFeedsEpisodesNewestFirst) {
  // Only two addresses are accepted, so the predicate drops the 20 January item.
  std::set<std::string, std::less<>> served = {Address("Show & Tell.[20070106].z.mp3"),
                                               Address("Show & Tell.[20070113].<b>\"x\".mp3")};
  std::vector<PageEpisode> episodes = PageEpisodes(
      ServedShowFeed(), [&](std::string_view address) { return served.contains(address); });
  // The third is not one the server hands out.
  ASSERT_EQ(episodes.size(), 2u);
  // Titles come back decoded, the raw "&" included; escaping is left to the page.
  EXPECT_EQ(episodes[0].title, "Show & Tell, 13 January 2007");
  EXPECT_EQ(episodes[0].address, Address("Show & Tell.[20070113].<b>\"x\".mp3"));
  // The date is the stamp's day at midnight GMT.
  EXPECT_EQ(episodes[0].published, ParseHttpDate("Sat, 13 Jan 2007 00:00:00 GMT"));
  // No duration, because the callback gave none for this name.
  EXPECT_EQ(episodes[0].seconds, std::nullopt);
  EXPECT_EQ(episodes[0].bytes, 800u);
  EXPECT_EQ(episodes[1].title, "Show & Tell, 6 January 2007");
  EXPECT_EQ(episodes[1].address, Address("Show & Tell.[20070106].z.mp3"));
  EXPECT_EQ(episodes[1].published, ParseHttpDate("Sat, 06 Jan 2007 00:00:00 GMT"));
  EXPECT_EQ(episodes[1].seconds, 3723);
  EXPECT_EQ(episodes[1].bytes, 1234567u);
}

// Items from a feed this program did not write: fields are read when present and left empty when
// not or when they do not parse.
TEST(PageEpisodes, ItemsOfOtherFeedsTakeWhatTheyTell) {
  // The item without an enclosure and the unclosed last item are both left out, leaving three.
  const std::string feed =
      "<?xml version=\"1.0\"?><rss><channel>\n"
      "<item><title><![CDATA[Undated <one>]]></title>"
      "<enclosure url=\"http://h/1.mp3\"/></item>\n"
      "<item><title>Dated</title><pubDate>Mon, 02 Mar 2026 10:00:00 GMT</pubDate>"
      "<itunes:duration>40:00</itunes:duration><enclosure url=\"http://h/2.mp3\" length=\"x\"/>"
      "</item>\n"
      "<item><pubDate>Tue, 3 Mar 2026 10:00 EST</pubDate><itunes:duration>1:2:3:4"
      "</itunes:duration><enclosure length=\"5\" url=\"http://h/3.mp3\"/></item>\n"
      "<item><title>No enclosure</title></item>\n"
      "<item><title>Unfinished</title><enclosure url=\"http://h/4.mp3\"/>";
  std::vector<PageEpisode> episodes =
      PageEpisodes(feed, [](std::string_view address) { return address.starts_with("http://h/"); });
  ASSERT_EQ(episodes.size(), 3u);
  // The one dated item comes first, before the undated ones, which keep their feed order. Its
  // "40:00" reads as 2400 seconds, and length "x" gives no size.
  EXPECT_EQ(episodes[0].title, "Dated");
  EXPECT_EQ(episodes[0].seconds, 2400);
  EXPECT_EQ(episodes[0].bytes, std::nullopt);
  // The CDATA title is taken as is, "<one>" included, and it has no date.
  EXPECT_EQ(episodes[1].title, "Undated <one>");
  EXPECT_EQ(episodes[1].published, std::nullopt);
  // No title gives "Untitled episode". The "EST" date and the four-part duration do not parse,
  // while length="5" written before url is still read.
  EXPECT_EQ(episodes[2].title, "Untitled episode");
  EXPECT_EQ(episodes[2].address, "http://h/3.mp3");
  EXPECT_EQ(episodes[2].published, std::nullopt);
  EXPECT_EQ(episodes[2].seconds, std::nullopt);
  EXPECT_EQ(episodes[2].bytes, 5u);
}

TEST(ListeningTime, SecondsMinutesAndHours) {
  struct Row {
    int64_t seconds;
    std::string_view text;
  };
  // Negative time clamps to "0 s" and under a minute shows in seconds. Minutes round to the
  // nearest: 89 gives 1 min and 90 gives 2. At 3570, 59.5 minutes round to 60 and hours begin,
  // shown with two-digit minutes, e.g. 3723 is 62 minutes, "1 h 02 min".
  constexpr std::array<Row, 10> rows{{
      {-5, "0 s"},
      {45, "45 s"},
      {60, "1 min"},
      {89, "1 min"},
      {90, "2 min"},
      {2400, "40 min"},
      {3569, "59 min"},
      {3570, "1 h 00 min"},
      {3723, "1 h 02 min"},
      {36000, "10 h 00 min"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.seconds);
    EXPECT_EQ(ListeningTime(row.seconds), row.text);
  }
}

// An episode of the given January 2007 day, e.g. day 6 gives "Show.[20070106].z.mp3", "Show, 6
// January 2007" and "Sat, 06 Jan 2007", with the zero added under 10, each with 3723 seconds and
// 1234567 bytes.
PageEpisode Episode(int day) {
  std::string stamp = std::to_string(20070100 + day);
  std::string name = "Show.[" + stamp + "].z.mp3";
  return {"Show, " + std::to_string(day) + " January 2007", Address(name),
          *ParseHttpDate("Sat, " + std::string(day < 10 ? "0" : "") + std::to_string(day) +
                         " Jan 2007 00:00:00 GMT"),
          3723, 1234567};
}

LastRun RunThat(Outcome::Kind kind, std::string line) {
  // The page shows this moment as 2026-03-04T07:45:12+01:00, so 60 is the offset from UTC in
  // minutes, as -210 gives -03:30 below.
  return {kind, {2026, 3, 3, 4, 7, 45, 12}, 60, std::move(line)};
}

TEST(IndexPage, EachProgrammeWithItsLastRunFeedAndEpisodesToPlay) {
  // The name, feed address, episode title and log line all carry markup, and every one must come
  // out escaped.
  IndexEntry hostile{"<script>alert(1)</script> & \"Co\"", Address("<script>.xml"), {}, {}};
  hostile.episodes = {{"<img src=x onerror=alert(1)>",
                       Address("<a>.mp3"),
                       ParseHttpDate("Sat, 13 Jan 2007 00:00:00 GMT"),
                       {},
                       {}}};
  hostile.lastRun =
      RunThat(Outcome::Kind::failed, "* Failed to open <script>alert(2)</script>\r\n: x");
  IndexEntry show{"Show",
                  Address("Show.xml"),
                  {Episode(13), Episode(6)},
                  RunThat(Outcome::Kind::done, "New episode Show.[20070113].z.mp3")};
  std::string page = IndexPage({hostile, show});

  EXPECT_THAT(page, HasSubstr("<meta name=\"viewport\""));
  // No "<script" or "<img" may survive anywhere, in text or in attributes.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("<img")));
  // Section order: heading, run paragraph with the kind as its class, a time element with the ISO
  // moment and readable text, the log line in samp with its CR LF kept, then the feed link whose
  // text is its own address.
  EXPECT_THAT(page,
              HasSubstr("<section>\n<h2>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;Co&quot;"
                        "</h2>\n<p class=\"run failed\"><strong>The last run failed</strong> "
                        "(<time datetime=\"2026-03-04T07:45:12+01:00\">4 March 2026, 07:45</time>)"
                        ": <samp>* Failed to open &lt;script&gt;alert(2)&lt;/script&gt;\r\n: x"
                        "</samp></p>\n<p class=\"feed\">Feed for podcast apps: <a href=\"" +
                        Address("<script>.xml") + "\">" + Address("<script>.xml") + "</a></p>\n"));
  // This episode has a date but no duration or size, so its meta line has the full date and a
  // Download link without a size. The Show episodes below show only the weekday.
  EXPECT_THAT(
      page, HasSubstr("<h3>&lt;img src=x onerror=alert(1)&gt;</h3>\n<p class=\"meta\">Saturday 13 "
                      "January 2007 · <a href=\"http://127.0.0.1:8417/%3Ca%3E.mp3\" "
                      "download>Download</a>"
                      "</p>\n"));

  // A new episode needs no words of the log: it is in the list, newest first.
  EXPECT_THAT(page, HasSubstr("<h2>Show</h2>\n<p class=\"run done\"><strong>The last run made a "
                              "new episode</strong> (<time datetime=\"2026-03-04T07:45:12+01:00\">"
                              "4 March 2026, 07:45</time>)</p>\n"));
  const std::string first = Address("Show.[20070113].z.mp3");
  // The meta line carries the weekday, the listening time of 3723 s and the size, 1234567 bytes
  // shown as "1.2 MB". The player loads nothing until played and falls back to a plain link.
  EXPECT_THAT(page, HasSubstr("<ol>\n<li>\n<h3>Show, 13 January 2007</h3>\n<p class=\"meta\">"
                              "Saturday · 1 h 02 min · <a href=\"" +
                              first +
                              "\" download>Download</a> (1.2 MB)</p>\n"
                              "<audio controls preload=\"none\" src=\"" +
                              first + "\" aria-label=\"Show, 13 January 2007\"><a href=\"" + first +
                              "\">Show, 13 January 2007</a></audio>\n</li>\n<li>\n"
                              "<h3>Show, 6 January 2007</h3>"));
  // Two episodes are under the ten kept in view, so nothing is folded.
  EXPECT_THAT(page, Not(HasSubstr("<details>")));
}

TEST(IndexPage, HowTheLastRunEnded) {
  struct Row {
    LastRun run;
    std::string_view shown;
  };
  // Each kind gives its own class and heading. The log line is shown in samp, its apostrophe as
  // "&#39;", except for done and an empty line. The last row, with an empty line and offset -210,
  // shows the time in -03:30.
  const std::array<Row, 5> rows{{
      {RunThat(Outcome::Kind::done, "New episode X"),
       "run done\"><strong>The last run made a new "
       "episode</strong> (<time"},
      {RunThat(Outcome::Kind::repeat, "No new episode: today's programme is the same as X"),
       "run repeat\"><strong>The last run made no new episode</strong> (<time datetime=\"2026-03-"
       "04T07:45:12+01:00\">4 March 2026, 07:45</time>): <samp>No new episode: today&#39;s "
       "programme is the same as X</samp></p>"},
      {RunThat(Outcome::Kind::failed, "* Failed"),
       "run failed\"><strong>The last run failed</strong>"},
      {RunThat(Outcome::Kind::aborted, "* aborted by SIGTERM"),
       "run aborted\"><strong>The last run was stopped</strong> (<time datetime=\"2026-03-04T07:45:"
       "12+01:00\">4 March 2026, 07:45</time>): <samp>* aborted by SIGTERM</samp></p>"},
      {{Outcome::Kind::failed, {2007, 12, 1, 31, 0, 5, 0}, -210, ""},
       "<strong>The last run failed</strong> (<time datetime=\"2007-12-31T00:05:00-03:30\">31 "
       "December 2007, 00:05</time>)</p>"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.shown);
    std::string page = IndexPage({{"Show", Address("Show.xml"), {}, row.run}});
    EXPECT_THAT(page, HasSubstr(row.shown));
    EXPECT_EQ(page.find("<samp>") != std::string::npos,
              row.run.kind != Outcome::Kind::done && !row.run.line.empty());
  }
  // Without a last run there is no run paragraph at all.
  EXPECT_THAT(IndexPage({{"Show", Address("Show.xml"), {}, {}}}), Not(HasSubstr("class=\"run")));
}

TEST(IndexPage, TenEpisodesInViewTheEarlierOnesFolded) {
  struct Row {
    int episodes;
    std::string_view summary;  // empty: none
  };
  constexpr std::array<Row, 4> rows{
      {{0, ""}, {10, ""}, {11, "1 earlier episode"}, {25, "15 earlier episodes"}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.episodes);
    IndexEntry show{"Show", Address("Show.xml"), {}, {}};
    // Pushed from the highest day down, so the list is newest first, as IndexPage receives it.
    for (int day = row.episodes; day >= 1; --day) show.episodes.push_back(Episode(day));
    std::string page = IndexPage({show});
    size_t details = page.find("<details>\n<summary>");
    EXPECT_EQ(details != std::string::npos, !row.summary.empty());
    size_t players = 0;
    for (size_t at = page.find("<audio "); at != std::string::npos;
         at = page.find("<audio ", at + 1)) {
      // With no details, find gave npos, the largest size_t, so every player counts.
      if (at < details) ++players;
    }
    EXPECT_EQ(players, std::min(row.episodes, 10));
    if (row.summary.empty()) continue;
    // The folded list starts with the eleventh newest, e.g. with 25 episodes the 15 January one.
    EXPECT_THAT(page, HasSubstr("<summary>" + std::string(row.summary) +
                                "</summary>\n<ol>\n<li>\n<h3>Show, " +
                                std::to_string(row.episodes - 10) + " January 2007</h3>"));
  }
  // An entry with no episodes says so, and an empty list of entries says the folder has no feed.
  EXPECT_THAT(IndexPage({{"Show", Address("Show.xml"), {}, {}}}),
              HasSubstr("<p>No episode yet.</p>"));
  EXPECT_THAT(IndexPage({}), HasSubstr("There is no feed in this folder yet"));
}

}  // namespace
}  // namespace airtrove
