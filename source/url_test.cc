/*
 * Tests the address helpers with tables: each test walks a constexpr array of rows through
 * SplitUrl, ResolveUrl or SplitQuery and compares every field. SCOPED_TRACE names the input of a
 * row, so one failing case among many can be found in the output.
 */
#include "source/url.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "util/text.h"

namespace airtrove {
namespace {

// The rows cover the two rules that are easy to break: an absent part is std::nullopt while a
// present, empty one is "" ("x?" has query "" where "x" has none), and a colon only ends a scheme
// when all before it is a valid scheme.
TEST(SplitUrl, SplitsIntoFivePartsThatGiveBackTheText) {
  using Part = std::optional<std::string_view>;
  struct Row {
    std::string_view url;
    Part scheme, authority;
    std::string_view path;
    Part query, fragment;
  };
  // kAbsent names std::nullopt so the rows read as columns; std::array deduces its element type
  // and count from the Row initializers.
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

// RFC examples first, then the cases of a playlist's entries, whose base has a query that
// resolution must drop.
TEST(ResolveUrl, ResolvesAsRfc3986Examples) {
  struct Row {
    std::string_view base;
    std::string_view reference;
    std::string_view resolved;
  };
  constexpr std::string_view kBase = "http://a/b/c/d;p?q";
  constexpr std::string_view kPlaylist = "https://radio.example/prog/index.m3u8?token=1";
  constexpr std::array rows = {
      // RFC 3986 section 5.4.1
      Row{kBase, "g:h", "g:h"},
      Row{kBase, "g", "http://a/b/c/g"},
      Row{kBase, "./g", "http://a/b/c/g"},
      Row{kBase, "g/", "http://a/b/c/g/"},
      Row{kBase, "/g", "http://a/g"},
      Row{kBase, "//g", "http://g"},
      Row{kBase, "?y", "http://a/b/c/d;p?y"},
      Row{kBase, "g?y", "http://a/b/c/g?y"},
      Row{kBase, "#s", "http://a/b/c/d;p?q#s"},
      Row{kBase, "g#s", "http://a/b/c/g#s"},
      Row{kBase, "g?y#s", "http://a/b/c/g?y#s"},
      Row{kBase, ";x", "http://a/b/c/;x"},
      Row{kBase, "g;x?y#s", "http://a/b/c/g;x?y#s"},
      Row{kBase, "", "http://a/b/c/d;p?q"},
      Row{kBase, ".", "http://a/b/c/"},
      Row{kBase, "./", "http://a/b/c/"},
      Row{kBase, "..", "http://a/b/"},
      Row{kBase, "../g", "http://a/b/g"},
      Row{kBase, "../..", "http://a/"},
      Row{kBase, "../../g", "http://a/g"},
      // RFC 3986 section 5.4.2
      Row{kBase, "../../../../g", "http://a/g"},
      Row{kBase, "/./g", "http://a/g"},
      Row{kBase, "/../g", "http://a/g"},
      Row{kBase, "g.", "http://a/b/c/g."},
      Row{kBase, ".g", "http://a/b/c/.g"},
      Row{kBase, "..g", "http://a/b/c/..g"},
      Row{kBase, "./../g", "http://a/b/g"},
      Row{kBase, "./g/.", "http://a/b/c/g/"},
      Row{kBase, "g/./h", "http://a/b/c/g/h"},
      Row{kBase, "g/../h", "http://a/b/c/h"},
      Row{kBase, "g;x=1/../y", "http://a/b/c/y"},
      Row{kBase, "g?y/../x", "http://a/b/c/g?y/../x"},
      Row{kBase, "g#s/../x", "http://a/b/c/g#s/../x"},
      Row{kBase, "http:g", "http:g"},
      // Segments and variants of a playlist
      Row{kPlaylist, "seg000.ts", "https://radio.example/prog/seg000.ts"},
      Row{kPlaylist, "../hi/index.m3u8", "https://radio.example/hi/index.m3u8"},
      Row{kPlaylist, "//cdn.example/a.ts?x=1", "https://cdn.example/a.ts?x=1"},
      Row{kPlaylist, "HTTP://Other/./a/../b.aac", "HTTP://Other/b.aac"},
      Row{"http://h", "seg.ts", "http://h/seg.ts"},
      Row{"http://h?list", "seg.ts", "http://h/seg.ts"},
      Row{"http://h/live/", "", "http://h/live/"},
  };
  for (const Row& row : rows) {
    // Both inputs go into the trace, since one base serves many rows.
    SCOPED_TRACE(std::string(row.base) + " + " + std::string(row.reference));
    EXPECT_EQ(ResolveUrl(row.base, row.reference), row.resolved);
  }
}

// The address is cut at the first "?" or "&", whichever comes first, and every later piece is
// tried as a parameter.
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
    // The address is UTF-16; ToNarrow turns it into a narrow string for the trace.
    SCOPED_TRACE(ToNarrow(row.address));
    StreamQuery query = SplitQuery(row.address);
    EXPECT_EQ(query.streamUrl, row.streamUrl);
    EXPECT_EQ(query.streamStart, row.streamStart);
  }
}

}  // namespace
}  // namespace airtrove
