// The HTTP request against a server on 127.0.0.1, on each system's backend: the head of the
// final response and the headers a request adds.
#include "platform/http.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/http_server.h"

namespace airtrove::platform {
namespace {

using testing::HttpFault;
using testing::HttpRequestRecord;
using testing::HttpResponse;
using testing::HttpServer;

// Each test gets its own HttpServer and an HTTP session that SetUp opens and TearDown closes, so
// no state carries from one test to the next.
class HttpRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy of the machine the tests run on must not stand between them and 127.0.0.1.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    // The session is opened only after the proxy variables are gone, and each test's
    // OpenHttpSession is paired with the CloseHttpSession in TearDown.
    OpenHttpSession();
  }
  void TearDown() override { CloseHttpSession(); }

  // Reads the body in 1000-byte chunks until Read returns 0. A 2500-byte body comes as 1000, 1000,
  // 500, then 0. A zero ends the loop whether the body ended or the transfer failed, so callers
  // check ErrorText to tell the two apart. The wait callback always returns true, so reading never
  // gives up on its own.
  static std::string ReadAll(HttpRequest& request) {
    std::string body;
    char chunk[1000];
    while (size_t count = request.Read(chunk, sizeof chunk, [] { return true; })) {
      body.append(chunk, count);
    }
    return body;
  }

  HttpServer server;
  // Passed to every Open. It always returns true, so no Open here is stopped by the caller.
  HttpWaitCallback keepWaiting = [] { return true; };
};

// A 404 or 500 still yields OpenResult::opened: any response the server sends counts as opened.
// Status and Reason then carry the server's own numbers and words. "/missing" is never served, yet
// the row expects a 404 from the server.
TEST_F(HttpRequestTest, GivesTheStatusAndReasonOfTheResponse) {
  struct Row {
    std::string_view path;
    int status;
    std::string_view reason;
  };
  constexpr std::array rows = {
      Row{"/page", 200, "OK"},
      Row{"/missing", 404, "Not Found"},
      Row{"/broken", 500, "Internal Server Error"},
  };
  // A plain string is served with status 200.
  server.Serve("/page", "a page");
  HttpResponse broken;
  broken.status = 500;
  broken.body = "failed";
  server.Serve("/broken", broken);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    HttpRequest request;
    ASSERT_EQ(request.Open(server.Url(std::string(row.path)), false, keepWaiting),
              HttpRequest::OpenResult::opened);
    EXPECT_EQ(request.Status(), row.status);
    EXPECT_EQ(request.Reason(), row.reason);
  }
}

TEST_F(HttpRequestTest, FindsAHeaderInAnyLetterCase) {
  HttpResponse response;
  response.body = "tagged";
  response.headers["X-Station-Name"] = "Night Shift";
  response.headers["ETag"] = "\"v1\"";
  server.Serve("/tagged", response);
  HttpRequest request;
  ASSERT_EQ(request.Open(server.Url("/tagged"), false, keepWaiting),
            HttpRequest::OpenResult::opened);
  for (std::string_view name : {"X-Station-Name", "x-station-name", "X-STATION-NAME"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(request.Header(name), "Night Shift");
  }
  EXPECT_EQ(request.Header("etag"), "\"v1\"");
  // Content-Length is filled in from the body: "tagged" is 6 bytes.
  EXPECT_EQ(request.Header("content-length"), "6");
  // A name that is only a prefix of a header's name matches nothing.
  EXPECT_EQ(request.Header("X-Station"), std::nullopt);
  EXPECT_EQ(ReadAll(request), "tagged");
}

// What a resumed download sends: a Range, perhaps with an If-Range, reaches the server, and a
// 206 comes back with only the part asked for (WinINet must not answer from its cache).
TEST_F(HttpRequestTest, AddedHeadersReachTheServerAndARangeGetsItsPart) {
  struct Row {
    std::string_view name;
    std::vector<std::string> headers;
    int status;
    std::string_view contentRange;  // empty: none
    std::string_view body;
  };
  const std::array rows = {
      Row{"no range", {"X-Client: podcast"}, 200, "", "0123456789"},
      Row{"from a byte on",
          {"X-Client: podcast", "Range: bytes=4-"},
          206,
          "bytes 4-9/10",
          "456789"},
      Row{"a middle part", {"Range: bytes=2-4"}, 206, "bytes 2-4/10", "234"},
      Row{"If-Range of the same version",
          {"Range: bytes=7-", "If-Range: \"v1\""},
          206,
          "bytes 7-9/10",
          "789"},
      Row{"If-Range of another version",
          {"Range: bytes=7-", "If-Range: \"v0\""},
          200,
          "",
          "0123456789"},
      Row{"past the end", {"Range: bytes=10-"}, 416, "bytes */10", ""},
  };
  HttpResponse file;
  file.body = "0123456789";
  file.headers["ETag"] = "\"v1\"";
  server.Serve("/file", file);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpRequest request;
    for (const std::string& line : row.headers) request.AddHeader(line);
    // Counting first lets the check below require exactly one new request per Open, with no retry
    // or second fetch behind it.
    size_t before = server.Requests().size();
    ASSERT_EQ(request.Open(server.Url("/file"), false, keepWaiting),
              HttpRequest::OpenResult::opened);
    EXPECT_EQ(request.Status(), row.status);
    EXPECT_EQ(request.Header("Content-Range").value_or(""), row.contentRange);
    EXPECT_EQ(ReadAll(request), row.body);

    std::vector<HttpRequestRecord> seen = server.Requests();
    ASSERT_EQ(seen.size(), before + 1);
    for (const std::string& line : row.headers) {
      SCOPED_TRACE(line);
      // The server records header names in lower case, and the value starts after ": ". For
      // example, "Range: bytes=2-4" is looked up as "range" with the value "bytes=2-4".
      size_t colon = line.find(':');
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      EXPECT_EQ(seen.back().headers[name], line.substr(colon + 2));
    }
    // Every request carries "Cache-Control: no-cache", even when no header was added.
    EXPECT_EQ(seen.back().headers["cache-control"], "no-cache");
  }
}

TEST_F(HttpRequestTest, ARequestNamesTheBrowserOrTheProgramAsItsUserAgent) {
  server.Serve("/file", "0123456789");
  for (UserAgent agent : {UserAgent::browser, UserAgent::program}) {
    HttpRequest request(agent);
    ASSERT_EQ(request.Open(server.Url("/file"), false, keepWaiting),
              HttpRequest::OpenResult::opened);
    EXPECT_EQ(ReadAll(request), "0123456789");
  }
  std::vector<HttpRequestRecord> seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  // The records are in the order the requests were made: the browser agent first, then the program
  // agent with the version compiled in.
  EXPECT_EQ(seen[0].headers["user-agent"], "Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)");
  EXPECT_EQ(seen[1].headers["user-agent"], "Airtrove/" AIRTROVE_VERSION);
}

TEST_F(HttpRequestTest, ATransferFarBelowTheLowSpeedFails) {
  // 12 bytes a second, one at a time: far below 500 a second.
  HttpResponse trickle;
  trickle.body = std::string(1000, 'x');
  trickle.fault = HttpFault::dripBody;
  trickle.faultOffset = 80;
  server.Serve("/trickle", trickle);
  HttpRequest request;
  // A transfer slower than 500 bytes a second over 2 seconds is to be cut off.
  const HttpLimits limits{.lowSpeedBytes = 500, .lowSpeedSeconds = 2};
  ASSERT_EQ(request.Open(server.Url("/trickle"), false, keepWaiting, limits),
            HttpRequest::OpenResult::opened);
  // The cut shows as a short body plus a non-empty ErrorText, not as a failed Open.
  EXPECT_LT(ReadAll(request).size(), trickle.body.size());
  EXPECT_FALSE(request.ErrorText().empty());
}

TEST_F(HttpRequestTest, AfterRedirectsTheHeadIsTheFinalResponses) {
  HttpResponse gone;
  gone.status = 404;
  gone.body = "gone";
  gone.headers["X-Final"] = "yes";
  server.Serve("/gone", gone);
  // The chain is /old 301 → /older 302 → /gone 404. Status, headers and body come from the last
  // hop, so no Location header is left over from a redirect.
  server.Redirect("/old", "/older", 301);
  server.Redirect("/older", "/gone", 302);
  HttpRequest request;
  request.AddHeader("X-Client: podcast");
  ASSERT_EQ(request.Open(server.Url("/old"), false, keepWaiting), HttpRequest::OpenResult::opened);
  EXPECT_EQ(request.Status(), 404);
  EXPECT_EQ(request.Reason(), "Not Found");
  EXPECT_EQ(request.Header("X-Final"), "yes");
  EXPECT_EQ(request.Header("Location"), std::nullopt);
  EXPECT_EQ(request.Header("Content-Length"), "4");
  EXPECT_EQ(request.FinalUrl(), server.Url("/gone"));
  EXPECT_EQ(ReadAll(request), "gone");
  // The added header goes with every request of the chain.
  std::vector<HttpRequestRecord> seen = server.Requests();
  // One record per hop, three in all, and each carries the added header.
  ASSERT_EQ(seen.size(), 3u);
  for (HttpRequestRecord& record : seen) {
    SCOPED_TRACE(record.target);
    EXPECT_EQ(record.headers["x-client"], "podcast");
  }
}

// The address a relative link is taken against: the one that answered, after every redirect.
TEST_F(HttpRequestTest, GivesTheAddressOfTheFinalResponse) {
  server.Serve("/dir/page.html?a=1", "a page");
  server.Redirect("/short", "/dir/page.html?a=1", 301);
  // This redirect uses a full URL while "/short" uses a bare path, and both must end at the same
  // final address.
  server.Redirect("/elsewhere", server.Url("/short"), 307);
  struct Row {
    std::string path;
    std::string finalPath;
  };
  const std::array rows = {
      Row{"/dir/page.html?a=1", "/dir/page.html?a=1"},
      Row{"/short", "/dir/page.html?a=1"},
      Row{"/elsewhere", "/dir/page.html?a=1"},
      Row{"/missing", "/missing"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    HttpRequest request;
    // Before any Open there is no final address.
    EXPECT_EQ(request.FinalUrl(), "");
    // "/missing" has no redirect, so its final address is the one asked for, even though it
    // answers 404.
    ASSERT_EQ(request.Open(server.Url(row.path), false, keepWaiting),
              HttpRequest::OpenResult::opened);
    EXPECT_EQ(request.FinalUrl(), server.Url(row.finalPath));
  }
}

TEST_F(HttpRequestTest, AnOpenThatFailsLeavesNoHeadOfTheLastResponse) {
  server.Serve("/page", "a page");
  testing::RefusingPort port;
  HttpRequest request;
  ASSERT_EQ(request.Open(server.Url("/page"), false, keepWaiting), HttpRequest::OpenResult::opened);
  ASSERT_EQ(request.Status(), 200);
  ASSERT_EQ(request.FinalUrl(), server.Url("/page"));
  // The second Open reuses the object after a successful one. Its failure must clear status,
  // reason, headers and final address, rather than leave those of the first response.
  EXPECT_EQ(
      request.Open("http://127.0.0.1:" + std::to_string(port.port()) + "/", false, keepWaiting),
      HttpRequest::OpenResult::failed);
  EXPECT_EQ(request.Status(), 0);
  EXPECT_EQ(request.Reason(), "");
  EXPECT_EQ(request.Header("Content-Length"), std::nullopt);
  EXPECT_EQ(request.FinalUrl(), "");
}

// body compressed by zlib: with a gzip wrapper (windowBits 15 + 16) or a zlib one (15).
std::string Compressed(std::string_view body, int windowBits) {
  z_stream stream{};
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(
      deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
      Z_OK);
  // The output is sized to deflateBound plus a margin, so a single deflate call with Z_FINISH can
  // finish the stream. The string is then trimmed to total_out.
  std::string out(deflateBound(&stream, static_cast<uLong>(body.size())) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

TEST_F(HttpRequestTest, DecodesABodyTheServerCompressedOnlyWhenAsked) {
  struct Row {
    std::string_view encoding;
    int windowBits;
  };
  // Adding 16 to windowBits makes deflate write a gzip wrapper. "x-gzip" uses the same bytes as
  // "gzip" and only differs in the header name.
  constexpr std::array rows = {Row{"gzip", 15 + 16}, Row{"x-gzip", 15 + 16}, Row{"deflate", 15}};
  std::string text = "#EXTM3U\n";
  // Roughly 20000 short lines, so the body spans many read chunks.
  for (int i = 0; i < 20000; ++i) text += "#EXTINF:6,\nseg" + std::to_string(i) + ".ts\n";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.encoding);
    // Sent compressed whatever the request asks for, as nginx's "gzip_static always" does.
    HttpResponse compressed;
    compressed.body = Compressed(text, row.windowBits);
    compressed.headers["Content-Encoding"] = row.encoding;
    // Serving the same path again replaces the previous row's response, as the asSent comparison
    // relies on.
    server.Serve("/prog.m3u8", compressed);
    size_t before = server.Requests().size();

    HttpRequest decoded;
    decoded.DecodeContent();
    ASSERT_EQ(decoded.Open(server.Url("/prog.m3u8"), false, keepWaiting),
              HttpRequest::OpenResult::opened);
    // EXPECT_TRUE on the comparison keeps a failure from printing the whole large body.
    EXPECT_TRUE(ReadAll(decoded) == text);
    EXPECT_EQ(decoded.ErrorText(), "");
    // A download whose bytes are counted gets them as sent, and asks for no encoding.
    HttpRequest asSent;
    ASSERT_EQ(asSent.Open(server.Url("/prog.m3u8"), false, keepWaiting),
              HttpRequest::OpenResult::opened);
    EXPECT_TRUE(ReadAll(asSent) == compressed.body);

    std::vector<HttpRequestRecord> seen = server.Requests();
    ASSERT_EQ(seen.size(), before + 2);
    // The decoding request offers gzip, while the plain one asks for identity. The server
    // compresses either way.
    EXPECT_THAT(seen[before].headers["accept-encoding"], ::testing::HasSubstr("gzip"));
    EXPECT_EQ(seen[before + 1].headers["accept-encoding"], "identity");
  }
}

TEST_F(HttpRequestTest, ABodyThatIsNoSuchEncodingFails) {
  HttpResponse broken;
  // A valid gzip start followed by bytes that are not a deflate stream. The head is fine, so Open
  // succeeds and the failure shows only in ErrorText after reading.
  broken.body =
      Compressed("#EXTM3U\n#EXTINF:6,\nseg0.ts\n", 15 + 16).substr(0, 20) + std::string(100, 'x');
  broken.headers["Content-Encoding"] = "gzip";
  server.Serve("/prog.m3u8", broken);
  HttpRequest request;
  request.DecodeContent();
  ASSERT_EQ(request.Open(server.Url("/prog.m3u8"), false, keepWaiting),
            HttpRequest::OpenResult::opened);
  ReadAll(request);
  EXPECT_NE(request.ErrorText(), "");
}

}  // namespace
}  // namespace airtrove::platform
