#include "discovery/source_links.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

namespace airtrove {
namespace {

TEST(SplitUrl, SplitsIntoFivePartsThatGiveBackTheText) {
  using Part = std::optional<std::string_view>;
  struct Row {
    std::string_view url;
    Part scheme, authority;
    std::string_view path;
    Part query, fragment;
  };
  constexpr Part kAbsent = std::nullopt;
  constexpr std::array rows = {
      Row{"http://a/b/c/d;p?q#f", "http", "a", "/b/c/d;p", "q", "f"},
      Row{"HTTPS://user@Host:8443", "HTTPS", "user@Host:8443", "", kAbsent, kAbsent},
      Row{"//cdn.example/a.ts", kAbsent, "cdn.example", "/a.ts", kAbsent, kAbsent},
      Row{"http:g", "http", kAbsent, "g", kAbsent, kAbsent},
      Row{"svn+ssh.1://h", "svn+ssh.1", "h", "", kAbsent, kAbsent},
      Row{"seg 1:2.ts", kAbsent, kAbsent, "seg 1:2.ts", kAbsent, kAbsent},  // not a scheme
      Row{"1a:b", kAbsent, kAbsent, "1a:b", kAbsent, kAbsent},
      Row{":x", kAbsent, kAbsent, ":x", kAbsent, kAbsent},
      Row{"a/b:c", kAbsent, kAbsent, "a/b:c", kAbsent, kAbsent},
      Row{"x?", kAbsent, kAbsent, "x", "", kAbsent},
      Row{"x?a#b?c#d", kAbsent, kAbsent, "x", "a", "b?c#d"},
      Row{"?q://h/a.mp3", kAbsent, kAbsent, "", "q://h/a.mp3", kAbsent},
      Row{"#", kAbsent, kAbsent, "", kAbsent, ""},
      Row{"", kAbsent, kAbsent, "", kAbsent, kAbsent},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    UrlParts parts = SplitUrl(row.url);
    EXPECT_EQ(parts.scheme, row.scheme);
    EXPECT_EQ(parts.authority, row.authority);
    EXPECT_EQ(parts.path, row.path);
    EXPECT_EQ(parts.query, row.query);
    EXPECT_EQ(parts.fragment, row.fragment);
  }
}

TEST(KindOfAddress, JudgesTheExtensionOfThePathInAnyCase) {
  struct Row {
    std::string_view url;
    SourceKind kind;
    std::string_view extension;
  };
  constexpr std::array rows = {
      Row{"http://radio.example/prog/prog.m3u8", SourceKind::hls, "m3u8"},
      Row{"https://cdn.example/a/Show.MP3?token=x.m3u8#t=.pls", SourceKind::audioFile, "mp3"},
      Row{"http://h/x.M4A", SourceKind::audioFile, "m4a"},
      Row{"http://h/x.aac", SourceKind::audioFile, "aac"},
      Row{"http://h/x.Ogg", SourceKind::audioFile, "ogg"},
      Row{"http://h/x.oga", SourceKind::audioFile, "oga"},
      Row{"http://h/x.opus", SourceKind::audioFile, "opus"},
      Row{"http://h/live.m3u", SourceKind::playlist, "m3u"},
      Row{"http://h/live.PLS?", SourceKind::playlist, "pls"},
      Row{"http://h/show.ram", SourceKind::realAudio, "ram"},
      Row{"rtsp://h/show.rm", SourceKind::none, "rm"},
      Row{"http://h/archive.tar.mp3", SourceKind::audioFile, "mp3"},
      Row{"http://h/show.mp3x", SourceKind::none, "mp3x"},
      Row{"http://h/show.mp3%3F", SourceKind::none, "mp3%3f"},
      Row{"http://h/show.", SourceKind::none, ""},
      Row{"http://h/.mp3", SourceKind::none, ""},                // a name, not a file of that kind
      Row{"http://h/show.mp3/", SourceKind::none, ""},           // the last segment is empty
      Row{"http://h/folder.mp3/page", SourceKind::none, ""},     // the dot is in another segment
      Row{"http://radio.mp3", SourceKind::none, ""},             // a host name is not a path
      Row{"http://radio.mp3?f=a.mp3", SourceKind::none, ""},     // nor is a query
      Row{"http://h/play#a.ogg", SourceKind::none, ""},          // nor a fragment
      Row{"//cdn.example/a.ogg", SourceKind::audioFile, "ogg"},  // relative references too
      Row{"show.m3u8", SourceKind::hls, "m3u8"},
      Row{"", SourceKind::none, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    EXPECT_EQ(KindOfAddress(row.url), row.kind);
    EXPECT_EQ(AddressExtension(row.url), row.extension);
  }
}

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
