/*
 * Runs FindStream end to end against the fixture's local HTTP server, against files in temporary
 * folders and, off Windows, against a headless browser. Each test serves pages, .ram files and
 * playlists, then for each row of its table resets the shared job and log entries, sets the web
 * page address and the two markers, calls FindStream and checks the outcome's text, the job's
 * link, stream address and kind, and the log entries. Row tables write the server's address as
 * "{url}" and a zero byte as "<NUL>", and Expand turns both into real text for the server a row
 * uses. Rows that share the fixture's server also share every path served before the loop, so a
 * row only adds or replaces the paths it needs.
 */
#include "discovery/find_stream.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "discovery/discovery_fixture.h"
#include "source/kinds.h"
#include "source/url.h"
#include "tests/support.h"

namespace airtrove {
namespace {

using testing::DiscoveryTest;
using testing::HttpFault;
using testing::HttpResponse;
using testing::HttpServer;

// The separator that the log puts after a page's text, a .ram file's contents and a found link,
// kept narrow so that expected entries can be built by plain concatenation.
constexpr std::string_view kSeparator = "\r\n\r\n------------\r\n";

// A failure's own line, without the lines that explain it.
std::string FirstLine(const std::u16string& text) {
  // A failure puts its explaining lines after "\r\n". Without one, find gives npos and substr(0,
  // npos) keeps the whole text, so an empty text (a success) compares as empty.
  std::string narrow = ToNarrow(text);
  return narrow.substr(0, narrow.find("\r\n"));
}

// Text with every "{url}" replaced by the server's address and every "<NUL>" by a zero byte.
std::string Expand(std::string_view text, const HttpServer& server) {
  // Each pass searches again from the start, so the loop ends only when no token is left. The
  // replacement must not contain "{url}" itself: server.Url("") is the bare base, so
  // "{url}/show.ram" becomes the base followed by "/show.ram".
  std::string result(text);
  for (size_t at; (at = result.find("{url}")) != std::string::npos;) {
    result.replace(at, 5, server.Url(""));
  }
  // A row's text is a string_view literal, and a literal zero byte would not survive its
  // construction from a plain C string, so the zero byte is written as a token and put in here.
  for (size_t at; (at = result.find("<NUL>")) != std::string::npos;) {
    result.replace(at, 5, std::string(1, '\0'));
  }
  return result;
}

using FindStreamTest = DiscoveryTest;

TEST_F(FindStreamTest, ScansPagesAndRamFilesAsTheMarkersAndQuotesSay) {
  struct Row {
    std::string_view name;
    std::string_view page;
    std::u16string_view after;
    std::u16string_view before;
    std::string_view ramPath;  // where the row's .ram file is served (others give 404)
    std::string_view ram;
    std::string_view error;  // empty for success
    std::string_view link;
    std::string_view streamUrl;
  };
  constexpr std::string_view kRam = "rtsp://radio/show.rm\r\n";
  constexpr std::string_view kShow = "{url}/show.ram";
  constexpr std::string_view kStream = "rtsp://radio/show.rm";
  constexpr std::array rows = {
      Row{"link after the marker", "<p>program) <a href=\"{url}/show.ram\">Listen</a></p>",
          u"program)", u"", "/show.ram", kRam, "", kShow, kStream},
      Row{"marker inside an anchor: the region starts at its <a",
          "<a class=\"x\" href=\"{url}/show.ram\">program)</a>", u"program)", u"", "/show.ram",
          kRam, "", kShow, kStream},
      Row{"anchor closed before the match does not move the start",
          "<a href=\"{url}/old.ram\">old</a> program) <a href=\"{url}/show.ram\">new</a>",
          u"program)", u"", "/show.ram", kRam, "", kShow, kStream},
      Row{"anchor in capitals, closed in capitals",
          "<A HREF=\"{url}/old.ram\">x</A> <A HREF=\"{url}/show.ram\">program)</A>", u"program)",
          u"", "/show.ram", kRam, "", kShow, kStream},
      Row{"<abbr> is no anchor", "<abbr title=\"{url}/show.ram\">program)</abbr>", u"program)", u"",
          "/show.ram", kRam, "* Failed to find rm", "", ""},
      Row{"a clip player above the marker is not today's programme",
          "<audio src=\"{url}/old.ram\"></audio><h2>program)</h2><a href=\"{url}/show.ram\">",
          u"program)", u"", "/show.ram", kRam, "", kShow, kStream},
      Row{"markers with no link between them inside an <article>",
          "<article><img src=\"{url}/show.ram\"><p>program) END</p>", u"program)", u"END",
          "/show.ram", kRam, "* Failed to find rm", "", ""},
      Row{"an anchor whose name ends in a line break", "<a\r\nhref=\"{url}/show.ram\">program)</a>",
          u"program)", u"", "/show.ram", kRam, "", kShow, kStream},
      Row{"a .ram link's character references are decoded",
          "program) \"{url}/show.ram?a=1&amp;b=2&#38;c\"", u"program)", u"", "/show.ram", kRam, "",
          "{url}/show.ram?a=1&b=2&c", kStream},
      Row{"before marker may overlap the after match", "abc \"{url}/show.ram\" bc", u"ab", u"bc",
          "/show.ram", kRam, "* Failed to find rm", "", ""},
      Row{"before marker ahead of the after match is ignored",
          "END program) \"{url}/show.ram\" END", u"program)", u"END", "/show.ram", kRam, "", kShow,
          kStream},
      Row{"equal markers: the region runs to the next occurrence",
          "x M \"{url}/show.ram\" M \"{url}/other.ram\"", u"M", u"M", "/show.ram", kRam, "", kShow,
          kStream},
      Row{"link beyond the before marker", "program) END \"{url}/show.ram\"", u"program)", u"END",
          "/show.ram", kRam, "* Failed to find rm", "", ""},
      Row{"empty after marker starts at the page's start",
          "\"{url}/show.ram\" stop \"{url}/b.ram\"", u"", u"stop", "/show.ram", kRam, "", kShow,
          kStream},
      Row{"after marker is case-sensitive", "program) \"{url}/show.ram\"", u"Program)", u"",
          "/show.ram", kRam, "* Failed to find Program)", "", ""},
      Row{"before marker is case-sensitive", "program) \"{url}/show.ram\" END", u"program)", u"end",
          "/show.ram", kRam, "* Failed to find end", "", ""},
      Row{"missing after marker", "<p>nothing here</p>", u"program)", u"", "/show.ram", kRam,
          "* Failed to find program)", "", ""},
      Row{"empty page", "", u"program)", u"", "/show.ram", kRam, "* Failed to find program)", "",
          ""},
      Row{".RAM in capitals", "program) \"{url}/SHOW.RAM\"", u"program)", u"", "/SHOW.RAM", kRam,
          "", "{url}/SHOW.RAM", kStream},
      Row{"a longer word beginning with .ram", "program) \"{url}/x.rAmble\"", u"program)", u"",
          "/x.rAmble", kRam, "", "{url}/x.rAmble", kStream},
      Row{"relative link is skipped", "program) <a href=\"show.ram\">x</a>", u"program)", u"",
          "/show.ram", kRam, "* Failed to find rm", "", ""},
      Row{"relative link skipped, absolute one taken",
          "program) \"show.ram\" <a href=\"{url}/show.ram\">", u"program)", u"", "/show.ram", kRam,
          "", kShow, kStream},
      Row{"single quotes do not count", "program) <a href='{url}/show.ram'>", u"program)", u"",
          "/show.ram", kRam, "* Failed to find rm", "", ""},
      Row{"both marks must be in the same quoted string",
          "program) <a href=\"{url}/page.html\" title=\".ram\">", u"program)", u"", "/show.ram",
          kRam, "* Failed to find rm", "", ""},
      Row{"a zero byte ends the page", "program) <NUL><a href=\"{url}/show.ram\">", u"program)",
          u"", "/show.ram", kRam, "* Failed to find rm", "", ""},
      Row{"two rtsp:// lines: the second wins", "program) \"{url}/show.ram\"", u"program)", u"",
          "/show.ram", "rtsp://radio/first.rm\r\nrtsp://radio/second.rm\r\n", "", kShow,
          "rtsp://radio/second.rm"},
      Row{"rtsp:// in capitals is not found", "program) \"{url}/show.ram\"", u"program)", u"",
          "/show.ram", "RTSP://RADIO/SHOW.RM\r\n", "* Failed to find rtsp://", kShow, ""},
      Row{"no line break: the address runs to the end", "program) \"{url}/show.ram\"", u"program)",
          u"", "/show.ram", "rtsp://radio/show.rm?start=1:05:00&end=2:00:00", "", kShow,
          "rtsp://radio/show.rm?start=1:05:00&end=2:00:00"},
      Row{"binary junk around the address", "program) \"{url}/show.ram\"", u"program)", u"",
          "/show.ram", "\x01\xfe\xff junk rtsp://radio/a.rm \x7f\n<NUL>rtsp://radio/b.rm", "",
          kShow, "rtsp://radio/a.rm \x7f"},
      Row{"empty .ram file", "program) \"{url}/show.ram\"", u"program)", u"", "/show.ram", "",
          "* Failed to find rtsp://", kShow, ""},
      Row{".ram link answered with 404", "program) \"{url}/gone.ram\"", u"program)", u"",
          "/show.ram", kRam, "* Failed to find rtsp://", "{url}/gone.ram", ""},
  };
  // Each row has its own server, so only the row's ramPath and /page answer and every other path
  // gets a 404, as the 404 row relies on.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpServer rowServer;
    rowServer.Serve("/page", Expand(row.page, rowServer));
    rowServer.Serve(std::string(row.ramPath), Expand(row.ram, rowServer));
    // Reset before the settings are written: ResetJob would otherwise clear the row's own
    // settings.
    ResetJob();
    entries.clear();
    job.settings.webpage = ToWide(rowServer.Url("/page"));
    job.settings.afterText = row.after;
    job.settings.beforeText = row.before;

    // Outcome's text is empty on success and holds the failure otherwise.
    std::u16string error = FindStream(job, run).text;

    // Only the failure's own line is compared; the hint lines after it are checked in
    // AMissedMarkerSaysWhatIsTrueOfThePage.
    EXPECT_EQ(FirstLine(error), row.error);
    EXPECT_EQ(ToNarrow(job.linkUrl), Expand(row.link, rowServer));
    EXPECT_EQ(ToNarrow(job.streamUrl), row.streamUrl);
    ASSERT_FALSE(entries.empty());
    std::string found = "Found " + ToNarrow(EscapedControls(ToWide(row.streamUrl)));
    EXPECT_EQ(row.error.empty() ? entries.back() : FirstLine(ToWide(entries.back())),
              row.error.empty() ? found : std::string(row.error));
  }
}

TEST_F(FindStreamTest, TakesTodaysKindsOfSourceAndFollowsPlaylists) {
  struct Row {
    std::string_view name;
    std::string_view page;  // the web page setting's path is /page unless this is empty
    std::string_view webpage;
    std::string_view error;  // empty for success
    std::string_view streamUrl;
  };
  constexpr std::array rows = {
      Row{"an HLS link", "x program) <a href=\"{url}/prog.m3u8\">", "", "", "{url}/prog.m3u8"},
      Row{"an audio file, its query kept", "program) \"{url}/a/prog.MP3?token=1\"", "", "",
          "{url}/a/prog.MP3?token=1"},
      Row{"a .ram link wins over an earlier media link",
          "program) \"{url}/prog.mp3\" \"{url}/show.ram\"", "", "", "rtsp://radio/show.rm"},
      Row{"a relative media link is taken relative to the page",
          "program) \"prog.mp3\" \"{url}/prog.ogg\"", "", "", "{url}/prog.mp3"},
      Row{"a media link beyond the before marker", "program) END \"{url}/prog.mp3\"", "",
          "* Failed to find rm", ""},
      Row{"an .m3u playlist names an audio file", "program) \"{url}/list.m3u\"", "", "",
          "{url}/prog.m4a"},
      Row{"a .pls names an rtsp:// stream", "program) \"{url}/rtsp.pls\"", "", "",
          "rtsp://radio/show.rm"},
      Row{"a playlist names a .ram file", "program) \"{url}/ram.m3u\"", "", "",
          "rtsp://radio/show.rm"},
      Row{"five playlists deep", "program) \"{url}/nest5.m3u\"", "", "", "{url}/prog.m4a"},
      Row{"six playlists deep", "program) \"{url}/nest6.m3u\"", "",
          "* The playlist {url}/nest1.m3u is nested more than 5 playlists deep", ""},
      Row{"a playlist that names itself", "program) \"{url}/self.m3u\"", "",
          "* The playlist {url}/self.m3u names itself", ""},
      Row{"a file: entry", "program) \"{url}/file.m3u\"", "",
          "* The playlist {url}/file.m3u names file:///etc/passwd: only http://, https:// and "
          "rtsp:// addresses are taken",
          ""},
      Row{"an empty playlist", "program) \"{url}/empty.pls\"", "",
          "* Failed to find an address in the playlist {url}/empty.pls", ""},
      Row{"an entry of no kind: its server tells what it sends", "program) \"{url}/odd.m3u\"", "",
          "", "{url}/stream"},
      Row{"an entry of another scheme", "program) \"{url}/ftp.m3u\"", "",
          "* The playlist {url}/ftp.m3u names ftp://radio/show.mp3: only http://, https:// and "
          "rtsp:// addresses are taken",
          ""},
      Row{"the web page is the stream itself", "", "{url}/prog.m3u8", "", "{url}/prog.m3u8"},
      Row{"the web page is a playlist", "", "{url}/list.m3u", "", "{url}/prog.m4a"},
  };
  // These paths serve every row; only /page changes from row to row.
  server.Serve("/show.ram", "rtsp://radio/show.rm\r\n");
  server.Serve("/list.m3u", "#EXTM3U\n# today\n" + server.Url("/prog.m4a") + "\n");
  server.Serve("/rtsp.pls", "[playlist]\nNumberOfEntries=1\nFile1=rtsp://radio/show.rm\n");
  server.Serve("/ram.m3u", server.Url("/show.ram") + "\r\n");
  server.Serve("/self.m3u", server.Url("/self.m3u") + "\n");
  server.Serve("/file.m3u", "file:///etc/passwd\n");
  server.Serve("/empty.pls", "[playlist]\nNumberOfEntries=0\n");
  server.Serve("/odd.m3u", server.Url("/stream") + "\n");
  server.Serve("/ftp.m3u", "ftp://radio/show.mp3\n");
  // A chain in which each nestN.m3u names nest(N-1).m3u and nest1.m3u names an audio file.
  server.Serve("/nest1.m3u", server.Url("/prog.m4a") + "\n");
  // Traced through FollowLink: from nest5 the pushes go nest5, nest4, nest3, nest2, nest1, five in
  // all, and the next entry is audio, so it succeeds. From nest6 the list holds five playlists
  // when nest1 comes up, size equals kMaxPlaylistDepth, and the failure names nest1.
  for (int level = 2; level <= 6; ++level) {
    server.Serve("/nest" + std::to_string(level) + ".m3u",
                 server.Url("/nest" + std::to_string(level - 1) + ".m3u") + "\n");
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // " END" makes the BEFORE-TEXT present on every page; the rows with an empty page never scan
    // it.
    server.Serve("/page", Expand(row.page, server) + " END");
    ResetJob();
    entries.clear();
    // An empty page means the row's address is the web page setting itself and both markers are
    // empty, so FindStream goes straight to FollowLink.
    job.settings.webpage =
        ToWide(row.page.empty() ? Expand(row.webpage, server) : server.Url("/page"));
    job.settings.afterText = row.page.empty() ? u"" : u"program)";
    job.settings.beforeText = row.page.empty() ? u"" : u"END";

    Outcome outcome = FindStream(job, run);

    EXPECT_EQ(FirstLine(outcome.text), Expand(row.error, server));
    EXPECT_EQ(ToNarrow(job.streamUrl), Expand(row.streamUrl, server));
    // A failure is also logged, whole, as the last entry.
    if (!row.error.empty()) {
      EXPECT_EQ(entries.back(), ToNarrow(outcome.text));
    }
  }
  // The page and the .ram file are asked for as a browser; playlists and streams in the
  // program's name.
  for (testing::HttpRequestRecord request : server.Requests()) {
    SCOPED_TRACE(request.target);
    // Only the page and .ram files get the browser's agent; ReadPlaylist asks with the program's
    // own agent, and so does any request not named here.
    bool browser = request.target == "/page" || request.target.ends_with(".ram");
    EXPECT_EQ(request.headers["user-agent"], browser
                                                 ? "Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)"
                                                 : "Airtrove/" AIRTROVE_VERSION);
  }
}

// Links as pages write them: character references, relative links taken against the page's
// address after its redirect, single quotes, a script's JSON. Each row's page is reached through
// a redirect from /today to /station/shows/today.html.
TEST_F(FindStreamTest, TakesLinksAsPagesWriteThem) {
  // Every row's page comes at the end of a redirect, so relative links must resolve against the
  // final address, not the one requested.
  struct Row {
    std::string_view name;
    std::string_view region;  // between the markers
    std::string_view link;
    std::string_view streamUrl;
    std::string_view requested;  // the last request the server saw, when not the page's
  };
  constexpr std::array rows = {
      Row{"&amp; in a .ram link's query", R"(<a href="{url}/show.ram?a=1&amp;b=2">)",
          "{url}/show.ram?a=1&b=2", "rtsp://radio/show.rm", "/show.ram?a=1&b=2"},
      Row{"&#38; and &#x26; in an audio file's query",
          R"(<a href="{url}/a.mp3?a=1&#38;b=2&#x26;c=3">)", "{url}/a.mp3?a=1&b=2&c=3",
          "{url}/a.mp3?a=1&b=2&c=3", ""},
      Row{"a path from the server's root", R"(<a href="/files/x.mp3">)", "{url}/files/x.mp3",
          "{url}/files/x.mp3", ""},
      Row{"relative to the page's address after its redirect", R"(<a href="x.m3u8">)",
          "{url}/station/shows/x.m3u8", "{url}/station/shows/x.m3u8", ""},
      Row{"a parent folder", R"(<a href="../x.mp3?t=1#s">)", "{url}/station/x.mp3?t=1#s",
          "{url}/station/x.mp3?t=1#s", ""},
      Row{"protocol-relative", R"(<source src="//cdn.example/x.m3u8">)",
          "http://cdn.example/x.m3u8", "http://cdn.example/x.m3u8", ""},
      Row{"single-quoted", R"(<audio src='clip.ogg'></audio>)", "{url}/station/shows/clip.ogg",
          "{url}/station/shows/clip.ogg", ""},
      Row{"a tab and a line break inside the link", "<a href=\"/files/\n\tx.mp3\">",
          "{url}/files/x.mp3", "{url}/files/x.mp3", ""},
      Row{"Next.js data: \\/ escapes",
          R"(<script id="__NEXT_DATA__" type="application/json">{"props":{"title":"a 7\" single","audio":"https:\/\/host\/p.m3u8"}}</script>)",
          "https://host/p.m3u8", "https://host/p.m3u8", ""},
      Row{"JSON-LD: \\u002F escapes",
          R"(<script type="application/ld+json">{"@type":"AudioObject","contentUrl":"https:\u002F\u002Fhost\u002Fp.m3u8?a=1\u0026b=2"}</script>)",
          "https://host/p.m3u8?a=1&b=2", "https://host/p.m3u8?a=1&b=2", ""},
      Row{"a relative playlist and its relative entry", R"(<a href="lists/today.m3u?x=1&amp;y=2">)",
          "{url}/station/shows/lists/today.m3u?x=1&y=2", "{url}/station/shows/lists/stream.mp3",
          "/station/shows/lists/today.m3u?x=1&y=2"},
      Row{"a playlist's entry relative to where its redirect ended", R"(<a href="/short.pls">)",
          "{url}/short.pls", "{url}/audio/prog.mp3", "/lists/today.pls"},
  };
  // The final address is under /station/shows/, so "x.m3u8" becomes /station/shows/x.m3u8 and
  // "../x.mp3" becomes /station/x.mp3.
  server.Redirect("/today", "/station/shows/today.html");
  server.Serve("/show.ram", "rtsp://radio/show.rm\r\n");
  server.Serve("/station/shows/lists/today.m3u", "#EXTM3U\n# today\nstream.mp3\n");
  // A playlist's own entries resolve against where its redirect ended: "../audio/prog.mp3" taken
  // against /lists/today.pls gives /audio/prog.mp3, not a path under /short.pls.
  server.Redirect("/short.pls", "/lists/today.pls");
  server.Serve("/lists/today.pls", "[playlist]\nFile1=../audio/prog.mp3\n");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The region lies between the AFTER-TEXT inside the heading and the " END" appended after it.
    server.Serve("/station/shows/today.html",
                 "<h2>program)</h2>" + Expand(row.region, server) + " END");
    ResetJob();
    job.settings.webpage = ToWide(server.Url("/today"));
    job.settings.afterText = u"program)";
    job.settings.beforeText = u"END";

    // Each row must succeed; a failure's text would show here.
    EXPECT_EQ(FindStream(job, run).text, u"");
    EXPECT_EQ(ToNarrow(job.linkUrl), Expand(row.link, server));
    EXPECT_EQ(ToNarrow(job.streamUrl), Expand(row.streamUrl, server));
    // An audio file or HLS link is taken without being requested, so the page stays the last
    // request; .ram and playlist rows end on the file that was read.
    std::string requested(row.requested.empty() ? "/station/shows/today.html" : row.requested);
    EXPECT_EQ(server.Requests().back().target, requested);
  }
}

#ifndef _WIN32  // Debian's browser
// The text that encodeURIComponent made of text, back as it was.
std::string PercentDecoded(std::string_view text) {
  // Turns each "%XY" back into its byte; a '%' without two characters after it is copied as it
  // stands.
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size means both hex digits lie within the text before they are read.
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// What a browser makes of each link of a page reached through a redirect
// (new URL(a.getAttribute('href'), document.baseURI)) is what the scan takes and then requests.
TEST_F(FindStreamTest, ResolvesLinksAsABrowserDoes) {
  // The test needs the browser at this path and is skipped without it.
  const std::string chromium = "/usr/bin/chromium";
  if (!testing::Exists(chromium)) GTEST_SKIP() << chromium << " is not installed";
  // Hrefs that a browser resolves in ways a naive scan would not: character references with and
  // without semicolons, whitespace and encoded controls inside the link, dot segments beyond the
  // root, a protocol-relative link, fragments, spaces, non-ASCII bytes and references that stand
  // for slashes.
  const std::array<std::string_view, 13> hrefs = {
      "x.mp3?a=1&amp;b=2&#38;c=3&#x26;d=4&amp=5&ampe=6",
      " \t x&#9;y&#10;z.mp3\n",
      "/files/x.mp3",
      "../x.mp3",
      "../../../../x.mp3",
      "./a/./b/../x.m3u8",
      "//cdn.example/x.m3u8",
      "https://other.example/a/b.mp3#t=5",
      "x.mp3#frag",
      "a b.mp3?c d",
      "\xC3\xA9t\xC3\xA9.mp3",
      "&#x2F;files&sol;y.mp3",
      "x.pls?&lt;&gt;",
  };
  // Each href sits in its own list item with id r<i>, so the markers "<li id=\"r<i>\">" and
  // "</li>" isolate exactly that one link in run i.
  std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"></head><body><ul>\n";
  for (size_t i = 0; i < hrefs.size(); ++i) {
    page += "<li id=\"r" + std::to_string(i) + "\"><a href=\"" + std::string(hrefs[i]) +
            "\">link</a></li>\n";
  }
  // The script writes every resolved address percent-encoded and joined by spaces, so a space
  // inside a resolved address cannot split it into two tokens.
  page +=
      "</ul><pre id=\"resolved\"></pre><script>\n"
      "const out = [];\n"
      "for (const a of document.querySelectorAll('li a'))\n"
      "  out.push(encodeURIComponent(new URL(a.getAttribute('href'), document.baseURI).href));\n"
      "document.getElementById('resolved').textContent = out.join(' ');\n"
      "</script></body></html>\n";
  server.Serve("/station/shows/today.html", page);
  server.Redirect("/today", "/station/shows/today.html");

  // A profile of its own keeps the run from reading or changing any existing browser profile.
  testing::ScopedTempDir profile;
  // timeout ends the browser's every process, should it hang.
  testing::RunResult browser = testing::RunToEnd(
      {"/usr/bin/timeout", "-k", "5", "50", chromium, "--headless", "--no-sandbox", "--disable-gpu",
       "--no-first-run", "--disable-background-networking", "--disable-component-update",
       "--disable-sync", "--user-data-dir=" + profile.path(), "--dump-dom", server.Url("/today")});
  ASSERT_EQ(browser.exitCode, 0) << browser.err;
  // The resolved addresses are the text of the pre element in the printed document.
  constexpr std::string_view kStart = "<pre id=\"resolved\">";
  size_t start = browser.out.find(kStart);
  ASSERT_NE(start, std::string::npos) << browser.out;
  start += kStart.size();
  std::string_view resolved =
      std::string_view(browser.out).substr(start, browser.out.find("</pre>", start) - start);

  // Tokens are taken in the order of the hrefs, one per run.
  for (size_t i = 0; i < hrefs.size(); ++i) {
    SCOPED_TRACE(hrefs[i]);
    // For the last token find gives npos, and the min makes the token run to the end of the text.
    size_t end = std::min(resolved.find(' '), resolved.size());
    std::string expected = PercentDecoded(resolved.substr(0, end));
    // The min keeps remove_prefix within the text after the last token, which has no space after
    // it.
    resolved.remove_prefix(std::min(end + 1, resolved.size()));
    ResetJob();
    job.settings.webpage = ToWide(server.Url("/today"));
    job.settings.afterText = ToWide("<li id=\"r" + std::to_string(i) + "\">");
    job.settings.beforeText = u"</li>";
    // The outcome does not matter here, only the link that the scan took, compared after
    // RequestAddress against what the browser made of it.
    FindStream(job, run);
    EXPECT_EQ(RequestAddress(job.linkUrl), expected);
  }
}
#endif

// A page or playlist from the network leads only to network addresses that a tool of the job
// reads; a page on this computer may lead to its files.
TEST_F(FindStreamTest, FollowsOnlyHttpHttpsAndRtspLinksFromTheNetwork) {
  // The local pages name a relative audio file, a local playlist, and a network playlist whose
  // entry is a file: address.
  testing::ScopedTempDir dir;
  const std::string folder = "file://" + dir.path();
  testing::WriteFile(dir / "relative.html", "program) <a href=\"prog.mp3\">");
  testing::WriteFile(dir / "list.html", "program) <a href=\"list.m3u\">");
  testing::WriteFile(dir / "list.m3u", "prog.mp3\n");
  testing::WriteFile(dir / "remote.html", "program) <a href=\"" + server.Url("/file.m3u") + "\">");
  server.Serve("/file.m3u", "file:///etc/passwd\n");
  struct Row {
    std::string_view name;
    std::string_view link;   // the page's link, or its address when it begins with "file:"
    std::string_view error;  // empty for success
    std::string_view streamUrl;
  };
  // The common end of every refusal that RefusedLink writes.
  constexpr std::string_view kOnly = ": only http://, https:// and rtsp:// addresses are taken";
  const std::array rows = {
      Row{"a local file", "file:///home/me/private/voice-memo.mp3",
          "* Failed to open file:///home/me/private/voice-memo.mp3: a link on a web page may not "
          "open a local file - ",
          ""},
      Row{"a local file, the scheme in capitals", "FILE:///home/me/voice-memo.m3u8",
          "* Failed to open FILE:///home/me/voice-memo.m3u8: a link on a web page may not open a "
          "local file - ",
          ""},
      Row{"ftp", "ftp://radio/show.mp3", "* The web page names ftp://radio/show.mp3", ""},
      Row{"an ftp .ram file", "ftp://radio/show.ram", "* The web page names ftp://radio/show.ram",
          ""},
      Row{"mms", "mms://radio/show.m3u8", "* The web page names mms://radio/show.m3u8", ""},
      Row{"smb", "smb://nas/music/show.ogg", "* The web page names smb://nas/music/show.ogg", ""},
      Row{"rtsp", "rtsp://radio/live.mp3", "", "rtsp://radio/live.mp3"},
      Row{"https", "https://radio/show.mp3", "", "https://radio/show.mp3"},
      Row{"a local page's relative link", "file:relative.html", "", "file:prog.mp3"},
      Row{"a local page's local playlist", "file:list.html", "", "file:prog.mp3"},
      Row{"a local page's playlist from the network", "file:remote.html",
          "* The playlist {url}/file.m3u names file:///etc/passwd", ""},
  };
  // "file:" followed by a name, without a slash, stands for that name in the temporary folder;
  // other text has only its "{url}" expanded.
  auto expand = [&](std::string_view text) {
    std::string expanded = Expand(text, server);
    if (expanded.starts_with("file:") && !expanded.starts_with("file:/")) {
      expanded = folder + "/" + expanded.substr(5);
    }
    return expanded;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.Serve("/page", "program) <a href=\"" + std::string(row.link) + "\"> END");
    ResetJob();
    entries.clear();
    // A local row's web page is the local file itself, and its BEFORE-TEXT is empty since those
    // pages hold no " END".
    bool local = row.link.starts_with("file:") && !row.link.starts_with("file:/");
    job.settings.webpage = ToWide(local ? expand(row.link) : server.Url("/page"));
    job.settings.afterText = u"program)";
    job.settings.beforeText = local ? u"" : u"END";

    std::string error = ToNarrow(FindStream(job, run).text);

    std::string expected = expand(row.error);
    // Only refusals from RefusedLink begin "* The ", so the rows hold just their start and the
    // common end is added here.
    if (expected.starts_with("* The ")) expected += kOnly;
    EXPECT_EQ(error, expected);
    EXPECT_EQ(ToNarrow(job.streamUrl), expand(row.streamUrl));
    if (!error.empty()) {
      EXPECT_EQ(entries.back(), error);
    }
    // No download is even begun for the private path: the refusal comes before any "opening" entry
    // could name it.
    for (const std::string& entry : entries) {
      EXPECT_FALSE(entry.starts_with("opening") && entry.find("/home/me") != std::string::npos)
          << entry;
    }
  }
}

// A playlist's error page is no playlist, whatever it links to.
TEST_F(FindStreamTest, APlaylistMustAnswerWithSuccess) {
  // Error statuses, and a redirect status with nothing to redirect to, each with a body that names
  // an audio file.
  struct Row {
    int status;
    std::string_view answered;
  };
  // The expected reason phrases are what the test server sends for each status.
  constexpr std::array rows = {Row{404, "404 Not Found"}, Row{503, "503 Status"},
                               Row{301, "301 Moved Permanently"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.status);
    HttpResponse gone;
    gone.status = row.status;
    gone.body = server.Url("/prog.mp3") + "\n";  // a 301 without a Location is not followed
    server.Serve("/gone.m3u", gone);
    server.Serve("/page", "program) \"" + server.Url("/gone.m3u") + "\"");
    ResetJob();
    entries.clear();
    job.settings.webpage = ToWide(server.Url("/page"));
    job.settings.afterText = u"program)";

    std::string error = ToNarrow(FindStream(job, run).text);

    // ReadPlaylist refuses any answer that is not a success before it reads an entry, so the audio
    // file in the body is never taken.
    EXPECT_EQ(error, "* Failed to download the playlist " + server.Url("/gone.m3u") +
                         ": the server answered " + std::string(row.answered));
    EXPECT_EQ(job.streamUrl, u"");
    // The status check comes before the playlist's contents are logged, so the error page's text
    // never reaches the log.
    for (const std::string& entry : entries) {
      EXPECT_FALSE(entry.starts_with("Downloaded playlist contents")) << entry;
    }
  }
}

// Text from outside (a reason phrase, a playlist entry, a link) cannot end a line of the log and
// begin a forged one, nor command a terminal: its control characters are logged escaped.
TEST_F(FindStreamTest, TextFromOutsideCannotForgeALogLine) {
  // Each path puts control characters into text from outside: a reason phrase, a playlist entry, a
  // link written with character references, and a link of a refused scheme.
  constexpr std::string_view kForged = "New episode Forged.[20991231].x.mp3";
  HttpResponse missing;
  missing.status = 404;
  missing.reason = "Not Found\r" + std::string(kForged);
  missing.body = "no marker here";
  server.Serve("/missing", missing);
  server.Serve("/forged.m3u", server.Url("/a.mp3") + "\r" + std::string(kForged) + "\n");
  server.Serve("/link", "program) <a href=\"/b.mp3?&#27;[2K&#13;x\"> END");
  server.Serve("/scheme", "program) <a href=\"ftp://h/&#x1b;]0;c.mp3\"> END");
  struct Row {
    std::string_view path;
    std::string_view after;
    std::string_view line;  // the line the log ends with, or holds for a success
  };
  // The expected lines show each control character as a \x escape while the rest stays as sent.
  const std::array rows = {
      Row{"/missing", "program)",
          "* Failed to find program)\r\nIt is nowhere on the page.\r\nThe web page answered 404 "
          "Not Found\\x0dNew episode Forged.[20991231].x.mp3: check the address."},
      Row{"/forged.m3u", "", "Found {url}/a.mp3\\x0dNew episode Forged.[20991231].x.mp3"},
      Row{"/link", "program)", "Found {url}/b.mp3?\\x1b[2Kx\r\n\r\n------------\r\n"},
      Row{"/scheme", "program)",
          "* The web page names ftp://h/\\x1b]0;c.mp3: only http://, https:// and rtsp:// "
          "addresses are taken"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ResetJob();
    entries.clear();
    job.settings.webpage = ToWide(server.Url(std::string(row.path)));
    job.settings.afterText = ToWide(row.after);
    job.settings.beforeText = row.after.empty() ? u"" : u"END";
    FindStream(job, run);
    std::string line = Expand(row.line, server);
    // The line must be among the entries, not necessarily the last one.
    EXPECT_NE(std::find(entries.begin(), entries.end(), line), entries.end()) << line;
    // Only the page's and the playlist's own text keep their line breaks.
    for (const std::string& entry : entries) {
      if (entry.starts_with("Downloaded playlist contents")) continue;
      EXPECT_EQ(entry.find(std::string("\r") + std::string(kForged)), std::string::npos) << entry;
      EXPECT_EQ(entry.find('\x1b'), std::string::npos) << entry;
    }
  }
}

// With both markers empty the address is the source whatever its path: a podcast tracker's
// address that redirects, a live stream. Its kind is what the server answers: the final
// address's path, then the content type.
TEST_F(FindStreamTest, WithBothMarkersEmptyTheServerTellsTheKind) {
  // Each row's address has no kind by its path, so AskForKind decides from the server's answer.
  struct Row {
    std::string_view path;
    std::string_view error;  // its first line; empty for success
    std::string_view streamUrl;
    SourceKind kind;
    std::string_view audioType;
  };
  // Traced for /e/123: it redirects to a path ending in .mp3, so the final address's path says
  // audio file, which AskForKind does not follow, and TakeStream keeps /e/123 itself. /e/124 ends
  // at an .m3u8, an HLS stream, which is followed, so the final address is the stream.
  constexpr std::array rows = {
      Row{"/e/123", "", "{url}/e/123", SourceKind::audioFile, "mp3"},
      Row{"/e/124", "", "{url}/cdn/prog.m3u8", SourceKind::hls, ""},
      Row{"/e/125", "", "{url}/cdn/show.mp3", SourceKind::audioFile, "mp3"},
      Row{"/e/126", "", "rtsp://radio/show.rm", SourceKind::realAudio, ""},
      Row{"/e/127", "", "{url}/e/127", SourceKind::audioFile, "m4a"},
      Row{"/live", "", "{url}/live", SourceKind::audioFile, "mp3"},
      Row{"/programme", "* {url}/programme is a web page (text/html; charset=utf-8), not a stream",
          "", SourceKind::realAudio, ""},
  };
  // The octet-stream type tells nothing, so only the final address's path can make this an mp3.
  HttpResponse mp3;
  mp3.body = "ID3 audio";
  mp3.headers["Content-Type"] = "application/octet-stream";
  server.Serve("/cdn/show.mp3", mp3);
  server.Redirect("/e/123", "/cdn/show.mp3");
  server.Redirect("/e/124", "/cdn/prog.m3u8");
  server.Serve("/cdn/prog.m3u8", "#EXTM3U\n");
  server.Redirect("/e/125", "/cdn/list.pls");
  server.Serve("/cdn/list.pls", "[playlist]\nFile1=show.mp3\n");
  server.Redirect("/e/126", "/cdn/show.ram");
  server.Serve("/cdn/show.ram", "rtsp://radio/show.rm\n");
  HttpResponse m4a;
  m4a.body = "m4a audio";
  m4a.headers["Content-Type"] = "audio/mp4";
  server.Serve("/cdn/audio", m4a);
  server.Redirect("/e/127", "/cdn/audio?id=1");
  // A body that never ends, as a live stream sends; FindStream must still return, taking the kind
  // from the content type.
  HttpResponse live;
  live.fault = HttpFault::endlessBody;
  live.body = "frames";
  live.headers["Content-Type"] = "audio/mpeg";
  server.Serve("/live", live);
  HttpResponse page;
  page.body = "<p>Today's programme</p>";
  page.headers["Content-Type"] = "text/html; charset=utf-8";
  server.Serve("/programme", page);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    ResetJob();
    entries.clear();
    job.settings.webpage = ToWide(server.Url(std::string(row.path)));

    // No markers are set after ResetJob, so every row takes the path in which the address is the
    // stream itself.
    Outcome outcome = FindStream(job, run);

    EXPECT_EQ(FirstLine(outcome.text), Expand(row.error, server));
    EXPECT_EQ(ToNarrow(job.streamUrl), Expand(row.streamUrl, server));
    // Kind and audio type are checked only for successes.
    if (row.error.empty()) {
      EXPECT_EQ(job.kind, row.kind);
      EXPECT_EQ(job.audioType, row.audioType);
    }
  }
}

// Follows one successful run through the log: page, scan, link, .ram file and stream address, in
// that order.
TEST_F(FindStreamTest, LogsEveryStepWithItsSeparators) {
  server.Serve("/page",
               "<p>Morning (program) <a href=\"" + server.Url("/show.ram") + "\">Listen</a></p>");
  server.Serve("/show.ram", "rtsp://radio/show.rm?start=0:10\r\n");
  job.settings.webpage = ToWide(server.Url("/page"));
  job.settings.afterText = u"program)";
  job.settings.beforeText = u"</p>";

  ASSERT_EQ(FindStream(job, run).text, u"");

  std::string page = server.Url("/page");
  std::string ram = server.Url("/show.ram");
  // The exact sequence of log entries, each with its separator where FindStream appends one.
  std::vector<std::string> expected = {
      "opening " + page,
      "downloading " + page + ".",
      "searching for program)/</p>",
      "Found text program) <a href=\"" + ram + "\">Listen</a>" + std::string(kSeparator),
      "Found " + ram + std::string(kSeparator),
      "opening " + ram,
      "downloading " + ram + ".",
      "Downloaded ram contents: rtsp://radio/show.rm?start=0:10\r\n" + std::string(kSeparator),
      "Found rtsp://radio/show.rm?start=0:10",
  };
  // Compared through EntriesWithoutDots; the "." entries are checked on their own below.
  EXPECT_EQ(EntriesWithoutDots(), expected);
  // Each download logs one "." per read: at least one with data and one that finds the end.
  for (const std::string& heading : {"downloading " + page + ".", "downloading " + ram + "."}) {
    auto at = std::find(entries.begin(), entries.end(), heading);
    ASSERT_NE(at, entries.end());
    EXPECT_EQ(*(at + 1), ".");
    EXPECT_EQ(*(at + 2), ".");
  }

  // The test expects SplitStreamQuery to give the query after '?' and to leave the address without
  // it.
  EXPECT_EQ(SplitStreamQuery(job), u"0:10");
  EXPECT_EQ(job.streamUrl, u"rtsp://radio/show.rm");
}

// The page buffer holds 204799 bytes of a page, after which the text ends.
TEST_F(FindStreamTest, KeepsTheFirst204799BytesOfAPage) {
  // The link's closing quote is the page's last byte; it survives only while the page fits.
  struct Row {
    size_t pageSize;
    std::string_view error;
  };
  // At 204799 bytes the closing quote is the last byte kept; at 204800 it is cut off, the link has
  // no closing quote, and the scan finds no link.
  constexpr std::array rows = {Row{204799, ""}, Row{204800, "* Failed to find rm"}};
  // A .ram file without a line break: the address runs to its end.
  server.Serve("/show.ram", "rtsp://radio/show.rm");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pageSize);
    std::string tail = "program) \"" + server.Url("/show.ram") + "\"";
    // The padding makes the page exactly pageSize bytes, with the tail last.
    server.Serve("/page", std::string(row.pageSize - tail.size(), 'x') + tail);
    ResetJob();
    job.settings.webpage = ToWide(server.Url("/page"));
    job.settings.afterText = u"program)";
    EXPECT_EQ(FirstLine(FindStream(job, run).text), row.error);
  }
}

// A 404 page is only reported in the log; its link is still scanned for, followed and taken.
TEST_F(FindStreamTest, ScansAnErrorPageLikeAnyOther) {
  HttpResponse missing;
  missing.status = 404;
  missing.body = "program) \"" + server.Url("/show.ram") + "\"";
  server.Serve("/missing", missing);
  server.Serve("/show.ram", "rtsp://radio/show.rm");
  job.settings.webpage = ToWide(server.Url("/missing"));
  job.settings.afterText = u"program)";
  EXPECT_EQ(FindStream(job, run).text, u"");
  EXPECT_EQ(job.streamUrl, u"rtsp://radio/show.rm");
}

// A failure of the scan keeps its line and says what was looked for where, and what the server
// answered when that was no page.
TEST_F(FindStreamTest, AFailedScanSaysWhatItSoughtAndWhatThePageAnswered) {
  struct Row {
    const char* name;
    int status;
    std::u16string_view after;
    std::u16string_view before;
    std::string error;
  };
  constexpr std::string_view kSought =
      "No quoted link to a .ram file, an HLS stream (.m3u8), an audio file (.mp3, .m4a, .aac, "
      ".ogg, .oga, .opus) or a playlist (.m3u, .pls) lies ";
  // The three forms of LinkSought: both markers, only the AFTER-TEXT, only the BEFORE-TEXT. A
  // status that is no success adds the page's status line as the last line.
  const std::array rows{
      Row{"no link between the markers", 200, u"A", u"B",
          "* Failed to find rm\r\n" + std::string(kSought) +
              "between \"A\" and \"B\" on the page."},
      Row{"no link after the marker", 200, u"A", u"",
          "* Failed to find rm\r\n" + std::string(kSought) + "after \"A\" on the page."},
      Row{"no link before the marker", 200, u"", u"B",
          "* Failed to find rm\r\n" + std::string(kSought) + "before \"B\" on the page."},
      Row{"a marker missing from an error page", 404, u"programme", u"",
          "* Failed to find programme\r\nIt is nowhere on the page.\r\nThe web page answered 404 "
          "Not Found: check the address."},
      Row{"an error page without a link", 500, u"A", u"B",
          "* Failed to find rm\r\n" + std::string(kSought) +
              "between \"A\" and \"B\" on the page.\r\nThe web page answered 500 Internal Server "
              "Error: check the address."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpResponse page;
    page.status = row.status;
    // page.html is a link of no kind that the scan looks for, so only the marker rows can find
    // something, and the link rows fail.
    page.body = "<p>A <a href=\"page.html\">no link</a> B</p>";
    server.Serve("/page", page);
    ResetJob();
    job.settings.webpage = ToWide(server.Url("/page"));
    job.settings.afterText = row.after;
    job.settings.beforeText = row.before;
    Outcome outcome = FindStream(job, run);
    EXPECT_EQ(ToNarrow(outcome.text), row.error);
    // The whole failure is also the last log entry.
    EXPECT_EQ(entries.back(), row.error);
  }
}

// A page that is no success says so as soon as it has come, before the scan blames a marker.
TEST_F(FindStreamTest, APageThatAnswers404SaysSoBeforeTheScan) {
  // The page's status line is logged as soon as the page has come, before "searching for", and is
  // repeated at the end of the scan's failure.
  HttpResponse missing;
  missing.status = 404;
  missing.body = "<p>No such page</p>";
  server.Serve("/programm.html", missing);
  const std::string page = server.Url("/programm.html");
  job.settings.webpage = ToWide(page);
  job.settings.afterText = u"Listen again";
  const std::string failure =
      "* Failed to find Listen again\r\nIt is nowhere on the page.\r\nThe web page answered 404 "
      "Not Found: check the address.";
  EXPECT_EQ(ToNarrow(FindStream(job, run).text), failure);
  std::vector<std::string> expected = {
      "opening " + page,
      "downloading " + page + ".",
      "The web page answered 404 Not Found: check the address.",
      "searching for Listen again/",
      failure,
  };
  // The entries must be exactly these, with no others in between.
  EXPECT_EQ(EntriesWithoutDots(), expected);
}

// A marker that the scan does not find where it looks: the failure's line stays, and the line
// after it says what is true of the page, quoted from its source with its controls escaped.
TEST_F(FindStreamTest, AMissedMarkerSaysWhatIsTrueOfThePage) {
  // Each row is one case of MarkerHint or VariantHint: a variant in another letter case or written
  // with character references, a marker found only before where it was sought, or one found
  // nowhere.
  struct Row {
    const char* name;
    std::string_view page;
    std::u16string_view after;
    std::u16string_view before;
    std::string error;
  };
  constexpr std::string_view kSource =
      ": markers are matched against the page source, as Ctrl+U shows it";
  // A reference that the marker spells out as the page does is no variant of references, only of
  // letter case.
  const std::array rows = {
      Row{"another letter case", "<h2>Listen again</h2> <a href=\"/show.mp3\">", u"Listen Again",
          u"",
          "* Failed to find Listen Again\r\nThe page has it as \"Listen again\": letter case "
          "counts."},
      Row{"&amp; for &", "<p>with Maddy Prior &amp; guests</p>", u"with Maddy Prior & guests", u"",
          "* Failed to find with Maddy Prior & guests\r\nThe page source has it as \"with Maddy "
          "Prior &amp; guests\" (&amp; for &)" +
              std::string(kSource) + "."},
      Row{"references and another case", "<p>Today&#39;s Programme &amp; more &amp; news</p>",
          u"today's programme & more & news", u"",
          "* Failed to find today's programme & more & news\r\nThe page source has it as "
          "\"Today&#39;s Programme &amp; more &amp; news\" (&#39; for ', &amp; for &, and in "
          "another letter case)" +
              std::string(kSource) + ", and letter case counts."},
      Row{"a reference that the marker writes as the page does", "<p>Prior &amp; Guests</p>",
          u"prior &amp; guests", u"",
          "* Failed to find prior &amp; guests\r\nThe page has it as \"Prior &amp; Guests\": "
          "letter case counts."},
      Row{"a control character quoted from the page", "<p>Morning&#10;Show</p>", u"Morning\nShow",
          u"",
          "* Failed to find Morning\nShow\r\nThe page source has it as \"Morning&#10;Show\" "
          "(&#10; for \\x0a)" +
              std::string(kSource) + "."},
      Row{"an AFTER-TEXT nowhere", "<p>Today</p>", u"Listen again", u"",
          "* Failed to find Listen again\r\nIt is nowhere on the page."},
      Row{"a BEFORE-TEXT only before the AFTER-TEXT", "Listen again <h2>Today</h2> \"/a.mp3\"",
          u"Today", u"Listen again",
          "* Failed to find Listen again\r\nThe page has it only up to \"Today\", after which "
          "the link is sought."},
      Row{"a BEFORE-TEXT where the AFTER-TEXT starts", "x Listen again \"/a.mp3\"", u"Listen",
          u"Listen again",
          "* Failed to find Listen again\r\nThe page has it only up to \"Listen\", after which "
          "the link is sought."},
      Row{"a BEFORE-TEXT only at the page's start", "END \"/a.mp3\"", u"", u"END",
          "* Failed to find END\r\nThe page has it only at its start, after which the link is "
          "sought."},
      Row{"a BEFORE-TEXT in another case after the AFTER-TEXT", "END Today \"/a.mp3\" end",
          u"Today", u"END",
          "* Failed to find END\r\nThe page has it as \"end\": letter case counts."},
      Row{"a BEFORE-TEXT in another case before the AFTER-TEXT only", "end Today \"/a.mp3\"",
          u"Today", u"END", "* Failed to find END\r\nIt is nowhere on the page after \"Today\"."},
      Row{"a BEFORE-TEXT nowhere", "Today \"/a.mp3\"", u"Today", u"END",
          "* Failed to find END\r\nIt is nowhere on the page."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server.Serve("/page", std::string(row.page));
    ResetJob();
    entries.clear();
    job.settings.webpage = ToWide(server.Url("/page"));
    job.settings.afterText = row.after;
    job.settings.beforeText = row.before;
    Outcome outcome = FindStream(job, run);
    EXPECT_EQ(ToNarrow(outcome.text), row.error);
    ASSERT_FALSE(entries.empty());
    // The hint goes into the log with the failure, as one entry.
    EXPECT_EQ(entries.back(), row.error);
  }
}

// A file: link on a network page is refused, in either letter case of its scheme, while the same
// link on a local page is followed.
TEST_F(FindStreamTest, ALinkOnAWebPageMayNotOpenALocalFile) {
  testing::ScopedTempDir dir;
  testing::WriteFile(dir / "show.ram", "rtsp://radio/local.rm\n");
  testing::WriteFile(dir / "page.html", "program) \"file://" + (dir / "show.ram") + "\"");
  struct Row {
    std::string webpage;
    std::string link;
    bool allowed;
  };
  server.Serve("/page", "program) \"file://" + (dir / "show.ram") + "\"");
  server.Serve("/upper", "program) \"FILE://" + (dir / "show.ram") + "\"");
  const std::array rows = {
      Row{server.Url("/page"), "file://" + (dir / "show.ram"), false},
      Row{server.Url("/upper"), "FILE://" + (dir / "show.ram"), false},
      Row{"file://" + (dir / "page.html"), "file://" + (dir / "show.ram"), true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.webpage);
    ResetJob();
    entries.clear();
    job.settings.webpage = ToWide(row.webpage);
    job.settings.afterText = u"program)";
    std::string error = ToNarrow(FindStream(job, run).text);
    if (row.allowed) {
      EXPECT_EQ(error, "");
      EXPECT_EQ(job.streamUrl, u"rtsp://radio/local.rm");
      continue;
    }
    std::string expected =
        "* Failed to open " + row.link + ": a link on a web page may not open a local file - ";
    EXPECT_EQ(error, expected);
    EXPECT_EQ(entries.back(), expected);
    // The link is logged as found first; the refusal comes before it is opened.
    EXPECT_EQ(entries[entries.size() - 2], "Found " + row.link + std::string(kSeparator));
    // Neither the .ram file's contents nor an attempt to open it ever reach the log.
    for (const std::string& entry : entries) {
      EXPECT_EQ(entry.find("local.rm"), std::string::npos);
      EXPECT_FALSE(entry.starts_with("opening " + row.link)) << entry;
    }
  }
}

// A network page's link to the network redirects to a local file; the run must refuse it rather
// than read the file.
TEST_F(FindStreamTest, ARedirectFromTheWebMayNotOpenALocalFile) {
  testing::ScopedTempDir dir;
  testing::WriteFile(dir / "secret", "rtsp://radio/secret.rm\n");
  server.Serve("/page", "program) \"" + server.Url("/show.ram") + "\"");
  server.Redirect("/show.ram", "file://" + (dir / "secret"));
  job.settings.webpage = ToWide(server.Url("/page"));
  job.settings.afterText = u"program)";
  std::string error = ToNarrow(FindStream(job, run).text);
  // Only the start of the failure is fixed: it names the address asked for, not the file it
  // redirected to.
  EXPECT_TRUE(error.starts_with("* Failed to open " + server.Url("/show.ram") + ": ")) << error;
  for (const std::string& entry : entries) EXPECT_EQ(entry.find("secret.rm"), std::string::npos);
}

// Sets the abort signal from another thread, as a signal or a closed log window does, once the
// server holds the given number of requests and a line of tool output put in meanwhile has been
// pumped into the log (so the wait for the silent server keeps the user interface alive).
class StalledServerAborter {
 public:
  // Captures the server and both flags by reference, so they must outlive the object; the
  // destructor joins the thread before any of them goes. Each wait is bounded by 10 seconds, and
  // the abort is set even if the pumped flag never comes, so a failing run ends instead of
  // hanging.
  StalledServerAborter(const HttpServer& server, size_t requests, std::atomic<bool>& pumped,
                       std::atomic<bool>& abortEvent) {
    thread_ = std::thread([&server, requests, &pumped, &abortEvent] {
      server.WaitForRequests(requests, std::chrono::seconds(10));
      {
        // The lock guards pendingOutput while the thread under test may be pumping it into the
        // log.
        std::lock_guard<std::mutex> lock(logState.logLock);
        logState.pendingOutput += u"tool output";
      }
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!pumped && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      abortEvent = true;
    });
  }
  // Joining here ends the thread before the test reads what it set.
  ~StalledServerAborter() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST_F(FindStreamTest, AnAbortEndsTheWaitForAStalledServer) {
  struct Row {
    std::string_view name;
    HttpFault pageFault;
    HttpFault ramFault;
    // The page stalls with the first request; the .ram file with the second.
    size_t requests;                  // requests made when the server stalls
    std::string_view lastEntryStart;  // the last entry before the abort, without "." entries
  };
  // The fault offsets are the bytes sent before the stall: 5 bytes of the page, 17 of the .ram
  // file.
  constexpr std::array rows = {
      Row{"page stalls before its headers", HttpFault::stallBeforeHeaders, HttpFault::none, 1,
          "opening "},
      Row{"page stalls in its body", HttpFault::stallInBody, HttpFault::none, 1, "downloading "},
      Row{".ram file stalls in its body", HttpFault::none, HttpFault::stallInBody, 2,
          "Downloaded ram contents: rtsp://radio/part"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpServer rowServer;
    HttpResponse page;
    page.body = "program) \"" + rowServer.Url("/show.ram") + "\"";
    page.fault = row.pageFault;
    page.faultOffset = 5;
    rowServer.Serve("/page", page);
    HttpResponse ram;
    ram.body = "rtsp://radio/partial.rm\r\n";
    ram.fault = row.ramFault;
    ram.faultOffset = 17;
    rowServer.Serve("/show.ram", ram);
    ResetJob();
    entries.clear();
    std::atomic<bool> pumped{false};
    // Sets pumped only when the injected line reaches the log, which proves that messages were
    // pumped during the wait.
    logState.observer = [&](std::u16string_view entry) {
      entries.push_back(ToNarrow(entry));
      if (entry == u"tool output") pumped = true;
    };
    job.settings.webpage = ToWide(rowServer.Url("/page"));
    job.settings.afterText = u"program)";

    std::u16string error;
    auto started = std::chrono::steady_clock::now();
    {
      // The inner scope ends with the join, before any expectation is checked.
      StalledServerAborter aborter(rowServer, row.requests, pumped, run.abortEvent);
      error = FindStream(job, run).text;
    }
    // A bound far below the 30 s read time-out: the abort, not the time-out, ended the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // An abort gives the abort text, not a failure, and the log does not hold it.
    EXPECT_EQ(error, kAborted);
    EXPECT_TRUE(pumped);
    std::vector<std::string> logged;
    for (const std::string& entry : EntriesWithoutDots()) {
      // The injected line can fall anywhere among the entries, so it is left out before the last
      // entry is judged.
      if (entry != "tool output") logged.push_back(entry);
    }
    ASSERT_FALSE(logged.empty());
    // The last entry shows how far the run got before the abort: the open, the download, or the
    // partial .ram contents.
    EXPECT_TRUE(logged.back().starts_with(row.lastEntryStart)) << logged.back();
  }
}

}  // namespace
}  // namespace airtrove
