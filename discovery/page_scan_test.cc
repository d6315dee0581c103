#include "discovery/page_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "util/text.h"

namespace airtrove {
namespace {

TEST(FindStreamAddress, TakesTheLastLowerCaseAddressUpToItsLineBreak) {
  struct Row {
    std::string_view ram;
    std::string_view address;  // "-" for none
  };
  constexpr std::array rows = {
      Row{"rtsp://a/1.rm\r\nrtsp://b/2.rm\r\n", "rtsp://b/2.rm"},
      Row{"rtsp://a/1.rm\nrtsp://b/2.rm", "rtsp://b/2.rm"},
      Row{"RTSP://A/1.RM\r\n", "-"},
      Row{"", "-"},
      Row{"rtsp://host/show.rm?start=1:05:00", "rtsp://host/show.rm?start=1:05:00"},
      Row{"--stop--\r\nsee rtsp://h/a.rm  \r\n", "rtsp://h/a.rm  "},
      Row{"rtsp://h/a.rm\rnext", "rtsp://h/a.rm"},
      Row{"\r\n\r\nrtsp://h/a.rm", "rtsp://h/a.rm"},
      Row{"rtsp:/", "-"},
      Row{"rtsp://", "rtsp://"},
      Row{"xrtsp://h/a.rm\n\n", "rtsp://h/a.rm"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ram);
    std::optional<std::string_view> address = FindStreamAddress(row.ram);
    EXPECT_EQ(address.value_or("-"), row.address);
  }
}

TEST(FindRamLink, TakesTheFirstQuotedLinkHoldingDotRamInAnyCase) {
  struct Row {
    std::string_view region;
    std::string_view link;  // "-" for none
  };
  constexpr std::array rows = {
      Row{R"(<a href="http://h/show.ram">)", "http://h/show.ram"},
      Row{R"("http://h/SHOW.RAM")", "http://h/SHOW.RAM"},
      Row{R"("http://h/x.rAmble")", "http://h/x.rAmble"},  // anywhere in the string, not the end
      Row{R"("http://h/a.mp3" "http://h/b.ram")", "http://h/b.ram"},
      Row{R"("show.ram" "ftp://h/a.ram")", "ftp://h/a.ram"},
      Row{R"(<a href='http://h/show.ram'>)", "-"},
      Row{R"("http://h/page.html" title=".ram")", "-"},
      Row{R"(x" "http://h/a.ram")", "-"},
      Row{"", "-"},
  };
  ScanPump pump = [] {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.region);
    EXPECT_EQ(FindRamLink(row.region, pump).value_or("-"), row.link);
  }
}

// The region starts at the anchor that holds the after marker; only a real <a ...> tag is one.
TEST(FindAfterText, TheRegionStartsAtARealAnchorThatHoldsTheMarker) {
  struct Row {
    std::string_view page;
    size_t regionStart;  // the marker "M" is at the page's first "M"
  };
  constexpr std::array rows = {
      Row{R"(<a class="x" href="h">M</a>)", 0},
      Row{"xx<A HREF=\"h\">M</A>", 2},
      Row{"<a>M</a>", 0},
      Row{"x<a\thref=\"h\">M", 1},
      Row{"x<a\nhref=\"h\">M", 1},
      Row{"x<a\r\nhref=\"h\">M", 1},
      Row{"<a href=\"h\">x</a> M", 18},  // closed before the marker
      Row{R"(<audio src="old.mp3"></audio> M)", 30},
      Row{R"(<article><h2>M</h2>)", 13},
      Row{R"(<aside>M)", 7},
      Row{R"(<abbr title="x">M</abbr>)", 16},
      Row{R"(<area href="old.mp3">M)", 21},
      Row{R"(<a href="old.mp3"><abbr>M</abbr>)", 0},  // the <a> before the <abbr> holds it
      Row{R"(<a href="a">x</a><abbr>M)", 23},
      Row{"<aM", 2},  // "<a" and the marker: no tag, as nothing ends the name
      Row{"M", 0},
  };
  ScanPump pump = [] {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.page);
    std::optional<AfterMatch> after = FindAfterText(row.page, "M", pump);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->match, row.page.find('M'));
    EXPECT_EQ(after->regionStart, row.regionStart);
  }
}

TEST(LinkAsFetched, DecodesTheLinkAsABrowserFetchesIt) {
  struct Row {
    std::string_view quoted;
    LinkEscapes escapes;
    std::string_view link;
  };
  constexpr auto kHtml = LinkEscapes::html;
  constexpr auto kScript = LinkEscapes::htmlAndScript;
  constexpr std::array rows = {
      Row{"http://h/a.mp3?a=1&amp;b=2", kHtml, "http://h/a.mp3?a=1&b=2"},
      Row{"http://h/a.mp3?a=1&#38;b=2&#x26;c=3&#X26;d", kHtml, "http://h/a.mp3?a=1&b=2&c=3&d"},
      Row{"?a=1&#38b=2", kHtml, "?a=1&b=2"},  // a numeric reference needs no ";"
      Row{"?a&amp", kHtml, "?a&"},
      Row{"?a=1&amp=2", kHtml, "?a=1&amp=2"},  // "=" after a reference without ";": a parameter
      Row{"?a=1&ampb=2", kHtml, "?a=1&ampb=2"},
      Row{"?a=1&copy=2&lang=en", kHtml, "?a=1&copy=2&lang=en"},  // unknown: as written
      Row{"?q=&quot;x&quot;&lt;&gt;&apos;", kHtml, "?q=\"x\"<>'"},
      Row{"https&colon;&sol;&sol;h&sol;a&period;mp3", kHtml, "https://h/a.mp3"},
      Row{"&#0;&#xD800;&#x110000;&#99999999999999;&#xe9;", kHtml,
          "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xC3\xA9"},
      Row{"&#;&#x;&;&", kHtml, "&#;&#x;&;&"},
      Row{"https:\\/\\/h\\/p.m3u8", kScript, "https://h/p.m3u8"},
      Row{"https:\\u002F\\u002Fh\\u002fp.m3u8?a=1\\u0026b=2", kScript, "https://h/p.m3u8?a=1&b=2"},
      Row{"https:\\/\\/h\\/p.m3u8", kHtml, "https:\\/\\/h\\/p.m3u8"},  // no script escapes
      Row{"\\ud83c\\udfb5\\ud83c\\u0000\\x41\\\"\\\\\\q\\u12", kScript,
          "\xF0\x9F\x8E\xB5\xEF\xBF\xBD\xEF\xBF\xBD"
          "A\"\\qu12"},
      Row{"h/a\\u0026amp;b", kScript, "h/a&b"},  // the script's escapes, then the page's
      Row{" \t/files/\nx\r.mp3 \x01", kHtml, "/files/x.mp3"},
      Row{"/a&#9;b&#10;c&#13;d&#x1b;e", kHtml,
          "/abcd\x1b"
          "e"},  // ESC stays: the log escapes it
      Row{"/a\\nb\\tc", kScript, "/abc"},
      Row{"", kHtml, ""},
      Row{"x\\", kScript, "x\\"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.quoted);
    EXPECT_EQ(LinkAsFetched(row.quoted, row.escapes), row.link);
  }
}

// The walks keep the user interface alive on large pages: one pump per 1000 characters examined.
TEST(PageScan, PumpsEveryThousandCharactersOfAWalk) {
  int pumps = 0;
  ScanPump pump = [&] { ++pumps; };
  std::string page(5500, 'x');

  EXPECT_FALSE(FindAfterText(page, "missing", pump));
  EXPECT_EQ(pumps, 5);

  pumps = 0;
  EXPECT_FALSE(FindBeforeText(page, "missing", 1500, pump));
  EXPECT_EQ(pumps, 4);  // after characters 1999, 2999, 3999 and 4999 of the page

  pumps = 0;
  EXPECT_FALSE(FindRamLink(std::string_view(page).substr(0, 2000), pump));
  EXPECT_EQ(pumps, 2);

  pumps = 0;
  page[4321] = 'M';
  EXPECT_EQ(FindBeforeText(page, "M", 0, pump), 4321u);
  EXPECT_EQ(pumps, 4);
}

}  // namespace
}  // namespace airtrove
