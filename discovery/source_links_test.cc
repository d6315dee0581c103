#include "discovery/source_links.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace airtrove {
namespace {

TEST(FindMediaLink, TakesTheFirstQuotedLinkToAPlaylistOrAudioFile) {
  struct Row {
    std::string_view region;
    std::string_view link;  // "-" for none
  };
  constexpr std::array rows = {
      Row{R"(<a href="http://r/show.ram">old</a> <a href="http://r/show.mp3">new</a>)",
          "http://r/show.mp3"},  // a RealAudio link is FindRamLink's, not this one's
      Row{R"("http://r/page.html" "https://r/hls/prog.m3u8?sig=1#t=0")",
          "https://r/hls/prog.m3u8?sig=1#t=0"},
      Row{R"(<source src="HTTP://R/SHOW.OPUS" type="audio/ogg">)", "HTTP://R/SHOW.OPUS"},
      Row{R"(<a href="rtsp://r/live.m3u">)", "rtsp://r/live.m3u"},
      Row{R"("http://r/a.pls" "http://r/b.mp3")", "http://r/a.pls"},
      Row{R"(<a href="http://r/a.mp3?x=1&amp;y=2">)", "http://r/a.mp3?x=1&y=2"},
      Row{R"(<a href="http://r/a.mp3&#x3F;x=1">)", "http://r/a.mp3?x=1"},  // judged decoded
      // Relative and protocol-relative links, as the page writes them.
      Row{R"("prog.m3u8" "http://r/b.ogg")", "prog.m3u8"},
      Row{R"(<a href="/files/x.mp3">)", "/files/x.mp3"},
      Row{R"(<a href="//cdn.example/x.m3u8">)", "//cdn.example/x.m3u8"},
      Row{R"(<a href=" ../x.mp3 ">)", "../x.mp3"},
      // Single-quoted values; an apostrophe of the text is no quote.
      Row{R"(<a href='http://r/a.mp3'>)", "http://r/a.mp3"},
      Row{R"(<audio src = 'x.m4a'>)", "x.m4a"},
      Row{R"(Today's <a title='it"s' href="x.mp3">, Monday's)", "x.mp3"},
      Row{R"(Today's "x.mp3")", "x.mp3"},
      Row{R"(<a title='x.mp3)", "-"},  // not closed
      // Links in a script's JSON, their escapes undone.
      Row{R"({"url":"https:\/\/host\/p.m3u8"})", "https://host/p.m3u8"},
      Row{R"({"url":"https:\u002F\u002Fhost\u002Fp.m3u8"})", "https://host/p.m3u8"},
      Row{R"({"title":"a 7\" single","url":"https:\/\/h\/a.mp3"})", "https://h/a.mp3"},
      Row{R"({"title":"ends in \\","url":"b.mp3"})", "b.mp3"},
      Row{R"(x" "http://r/a.mp3")", "-"},  // quotes pair up from the region's start
      Row{R"("http://r/play?file=a.mp3")", "-"},
      Row{R"("http://r/page" title=".mp3")", "-"},
      Row{R"("audio/mp3" "Listen to the programme.")", "-"},
      Row{R"("http://r/a.mp3)", "-"},
      Row{"", "-"},
  };
  ScanPump pump = [] {};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.region);
    EXPECT_EQ(FindMediaLink(row.region, pump).value_or("-"), row.link);
  }
}

// The two link searches walk the same way: the same quotes, the same pumps.
TEST(FindMediaLink, WalksAndPumpsAsFindRamLinkDoes) {
  std::string region = std::string(1500, 'x') + R"("http://r/show.ram")" + std::string(2000, 'y') +
                       R"("http://r/show.aac")" + std::string(1200, 'z');
  int pumps = 0;
  ScanPump pump = [&] { ++pumps; };

  EXPECT_EQ(FindRamLink(region, pump), "http://r/show.ram");
  EXPECT_EQ(pumps, 0);
  EXPECT_EQ(FindMediaLink(region, pump), "http://r/show.aac");
  EXPECT_EQ(pumps, 1);  // passed the .ram link's string, which ends after character 1000

  pumps = 0;
  EXPECT_FALSE(FindMediaLink(std::string_view(region).substr(0, 3400), pump));
  EXPECT_EQ(pumps, 3);
}

}  // namespace
}  // namespace airtrove
