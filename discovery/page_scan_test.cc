#include "discovery/page_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "util/text.h"

namespace airtrove {
namespace {

TEST(SplitQuery, CutsTheAddressAtTheFirstSeparatorAndTakesTheLastStart) {
  struct Row {
    std::u16string_view address;
    std::u16string_view streamUrl;
    std::u16string_view streamStart;
  };
  constexpr std::array rows = {
      Row{u"rtsp://host/show.rm?start=1:05:00&end=2:00:00", u"rtsp://host/show.rm", u"1:05:00"},
      Row{u"rtsp://host/show.rm", u"rtsp://host/show.rm", u"0"},
      Row{u"rtsp://host/show.rm?end=2:00", u"rtsp://host/show.rm", u"0"},
      Row{u"rtsp://host/show.rm?start=1&start=2", u"rtsp://host/show.rm", u"2"},
      Row{u"rtsp://host/show.rm?Start=5", u"rtsp://host/show.rm", u"0"},
      Row{u"rtsp://host/show.rm&start=7?x", u"rtsp://host/show.rm", u"7"},
      Row{u"rtsp://host/show.rm?start=", u"rtsp://host/show.rm", u""},
      Row{u"rtsp://host/show.rm??start=3&&", u"rtsp://host/show.rm", u"3"},
      Row{u"start=9", u"start=9", u"0"},  // the text before the first separator is no parameter
      Row{u"", u"", u"0"},
      Row{u"rtsp://host/a.rm?start=\"; rm -rf ~", u"rtsp://host/a.rm", u"\"; rm -rf ~"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.address));
    StreamQuery query = SplitQuery(row.address);
    EXPECT_EQ(query.streamUrl, row.streamUrl);
    EXPECT_EQ(query.streamStart, row.streamStart);
  }
}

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
