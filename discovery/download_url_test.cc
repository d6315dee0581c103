/*
 * Tests DownloadUrl and the platform::HttpRequest beneath it against the fixture's local HTTP
 * server. They cover the buffer limit, open failures with each platform's own error texts,
 * redirect limits, request headers, percent-encoding, the proxy from the environment, the
 * time-outs and the size of each read. Every DownloadUrl call shares the fixture's run and one
 * heap-allocated buffer. The time-out tests use HttpRequest directly with short limits.
 */
#include "discovery/download_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "discovery/discovery_fixture.h"
#include "platform/http.h"
#include "util/internet_error.h"

namespace airtrove {
namespace {

using testing::DiscoveryTest;
using testing::HttpFault;
using testing::HttpResponse;
using testing::RefusingPort;

// The system's texts: libcurl's on Linux; on Windows WinINet's, which end in a line break and
// come with no response information for these failures.
#ifdef _WIN32
constexpr bool kWinInet = true;
// WinINet's texts end in a line break; libcurl's have none.
constexpr char kTimedOut[] = "The request has timed out.\r\n";
#else
constexpr bool kWinInet = false;
constexpr char kTimedOut[] = "Timeout was reached";
#endif

// A body of size bytes without a zero byte, different at every position of a short cycle.
std::string PatternBody(size_t size) {
  std::string body(size, '\0');
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
  return body;
}

class DownloadUrlTest : public DiscoveryTest {
 protected:
  // The buffer is 200 KiB, so it is allocated on the heap.
  std::unique_ptr<DownloadBuffer> buffer = std::make_unique<DownloadBuffer>();
};

TEST_F(DownloadUrlTest, KeepsTheBodyUpToOneByteLessThanTheBuffer) {
  struct Row {
    std::string_view name;
    size_t bodySize;
    HttpFault fault;
    size_t faultOffset;
    size_t kept;
  };
  // A body of exactly 204800 bytes loses its last byte to the terminator. An endless body is cut
  // at the same 204799. A connection closed at 40000 bytes keeps those bytes with no error,
  // because a failed read only ends the body.
  constexpr std::array rows = {
      Row{"empty body", 0, HttpFault::none, 0, 0},
      Row{"one byte", 1, HttpFault::none, 0, 1},
      Row{"exactly the kept size", 204799, HttpFault::none, 0, 204799},
      Row{"exactly the buffer size", 204800, HttpFault::none, 0, 204799},
      Row{"longer than the buffer", 300000, HttpFault::none, 0, 204799},
      Row{"endless body", 16384, HttpFault::endlessBody, 0, 204799},
      Row{"connection closed in the body", 100000, HttpFault::closeInBody, 40000, 40000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpResponse response;
    response.body = PatternBody(row.bodySize);
    response.fault = row.fault;
    response.faultOffset = row.faultOffset;
    server.Serve("/body", response);
    // Filled with 0xff so that a missing terminator would make strlen run past the kept length.
    buffer->fill('\xff');

    // An empty text means the download counts as done.
    EXPECT_EQ(DownloadUrl(ToWide(server.Url("/body")), *buffer, run).text, u"");

    ASSERT_EQ(std::strlen(buffer->data()), row.kept);
    // An endless body is its piece sent again and again.
    std::string expected;
    while (expected.size() < row.kept) expected += response.body;
    EXPECT_EQ(std::memcmp(buffer->data(), expected.data(), row.kept), 0);
  }
}

TEST_F(DownloadUrlTest, ReportsAnAddressThatCannotBeOpened) {
  RefusingPort refusing;
  server.Redirect("/loop-a", "/loop-b");
  server.Redirect("/loop-b", "/loop-a");
  // hop0 to hop30 each redirect once more, 31 redirects before hop31, one beyond the 30 that are
  // followed.
  for (int i = 0; i < 31; ++i) {
    server.Redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1));
  }
  server.Serve("/hop31", "end of the chain");
  struct Row {
    std::string url;
    std::string curlText;
    std::string winInetText;
  };
  const std::string tooManyRedirects = "Number of redirects hit maximum amount";
  const std::string redirectFailed = "error 12156";  // Wine's WinINet has no text for it
  const std::array rows = {
      Row{"http://127.0.0.1:" + std::to_string(refusing.port()) + "/page",
          "Couldn't connect to server", "The attempt to connect to the server failed.\r\n"},
      Row{"http://airtrove-test.invalid/page", "Couldn't resolve host name",
          "The server name could not be resolved.\r\n"},
      Row{server.Url("/loop-a"), tooManyRedirects, redirectFailed},
      Row{server.Url("/hop0"), tooManyRedirects, redirectFailed},  // 31 redirects
      Row{"gopher://127.0.0.1/page", "Unsupported protocol",
          "The URL scheme could not be recognized or is not supported.\r\n"},
      Row{"file:///airtrove-missing-folder/page.html", "Couldn't read a file:// file",
          "Path not found.\r\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.url);
    entries.clear();
    std::string error = ToNarrow(DownloadUrl(ToWide(row.url), *buffer, run).text);
    std::string internetText = ToNarrow(InternetErrorText());
    // WinINet gives no extra response text for these failures, and libcurl always gives one, so
    // the message ends in " - " followed by that text.
    EXPECT_EQ(internetText.empty(), kWinInet);
    EXPECT_EQ(error, "* Failed to open " + row.url + ": " +
                         (kWinInet ? row.winInetText : row.curlText) + " - " + internetText);
    // A failed open logs only "opening" and the failure, never "downloading" or a dot.
    EXPECT_EQ(entries, (std::vector<std::string>{"opening " + row.url, error}));
  }
}

TEST_F(DownloadUrlTest, EndsAnEndlessLocalFile) {
  // The endless zero device is cut at the buffer's limit like an endless body, and its first byte
  // is zero.
  EXPECT_EQ(DownloadUrl(u"file:///dev/zero", *buffer, run).text, u"");
  EXPECT_EQ(buffer->front(), '\0');
}

TEST_F(DownloadUrlTest, FollowsUpToThirtyRedirects) {
  for (int i = 0; i < 30; ++i) {
    // The hops alternate between 301 and 302. /absolute shows that a redirect to a full address is
    // followed as well.
    server.Redirect("/hop" + std::to_string(i), "/hop" + std::to_string(i + 1), i % 2 ? 301 : 302);
  }
  server.Serve("/hop30", "end of the chain");
  server.Redirect("/absolute", server.Url("/hop30"));
  for (const char* path : {"/hop0", "/absolute"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(DownloadUrl(ToWide(server.Url(path)), *buffer, run).text, u"");
    EXPECT_STREQ(buffer->data(), "end of the chain");
  }
}

TEST_F(DownloadUrlTest, AsksForAFreshCopyWithTheProgramsUserAgentOnOneConnection) {
  server.Serve("/page", "page");
  ASSERT_EQ(DownloadUrl(ToWide(server.Url("/page")), *buffer, run).text, u"");
  ASSERT_EQ(DownloadUrl(ToWide(server.Url("/page?again")), *buffer, run).text, u"");

  std::vector<testing::HttpRequestRecord> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  for (testing::HttpRequestRecord& request : requests) {
    EXPECT_EQ(request.method, "GET");
    // The default agent is the browser, so the request names the browser's user agent and asks for
    // no cached copy.
    EXPECT_EQ(request.headers["user-agent"], "Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)");
    EXPECT_EQ(request.headers["pragma"], "no-cache");
    EXPECT_EQ(request.headers["cache-control"], "no-cache");
  }
  EXPECT_EQ(requests[1].target, "/page?again");
  // The session keeps the connection for the next request.
  EXPECT_EQ(requests[0].connection, requests[1].connection);
}

TEST_F(DownloadUrlTest, SendsSpacesAndNonAsciiPercentEncoded) {
  server.Serve("/a%20b%C3%A9.ram", "encoded");
  // The space and the UTF-8 bytes of the accented letter are sent as %20 and %C3%A9, the path the
  // server serves.
  ASSERT_EQ(DownloadUrl(ToWide(server.Url("/a b\xc3\xa9.ram")), *buffer, run).text, u"");
  EXPECT_STREQ(buffer->data(), "encoded");
}

TEST_F(DownloadUrlTest, GoesThroughTheProxyNamedByTheEnvironment) {
  // A .invalid host never resolves, so a body arriving at all shows that the request went through
  // the proxy named below.
  server.Serve("http://radio.invalid/page", "through the proxy");
  // SetUp removed every proxy variable, so this is the only proxy in effect, and it is unset again
  // before any expectation can end the test.
  setenv("http_proxy", server.Url("").c_str(), 1);
  std::u16string error = DownloadUrl(u"http://radio.invalid/page", *buffer, run).text;
  unsetenv("http_proxy");
  EXPECT_EQ(error, u"");
  EXPECT_STREQ(buffer->data(), "through the proxy");
}

// The time-outs themselves, with a short idle time so that the test does not wait 30 s.
TEST_F(DownloadUrlTest, ASilentServerFailsAfterTheIdleTime) {
  HttpResponse beforeHeaders;
  beforeHeaders.fault = HttpFault::stallBeforeHeaders;
  server.Serve("/silent", beforeHeaders);
  HttpResponse inBody;
  inBody.body = "12345 and never more";
  inBody.fault = HttpFault::stallInBody;
  inBody.faultOffset = 5;
  server.Serve("/stalls", inBody);
  platform::HttpLimits limits;
  limits.idleSeconds = 1;
  limits.connectSeconds = 1;  // a wait for the headers that WinINet does not end is cut after both
  auto keepWaiting = [] { return true; };

  platform::HttpRequest silent;
  ASSERT_EQ(silent.Open(server.Url("/silent"), false, keepWaiting, limits),
            platform::HttpRequest::OpenResult::failed);
  EXPECT_EQ(silent.ErrorText(), kTimedOut);

  platform::HttpRequest stalls;
  ASSERT_EQ(stalls.Open(server.Url("/stalls"), false, keepWaiting, limits),
            platform::HttpRequest::OpenResult::opened);
  char bytes[64];
  size_t first = stalls.Read(bytes, sizeof bytes, keepWaiting);
  EXPECT_EQ(std::string(bytes, first), "12345");
  // The read after the stall returns nothing, and the request's error text is the time-out's.
  EXPECT_EQ(stalls.Read(bytes, sizeof bytes, keepWaiting), 0u);
  EXPECT_EQ(stalls.ErrorText(), kTimedOut);
}

TEST_F(DownloadUrlTest, ADrippingServerFailsLikeATimeOut) {
  HttpResponse drip;
  drip.body = std::string(1000, 'd');
  drip.fault = HttpFault::dripBody;
  drip.faultOffset = 200;  // five bytes a second
  server.Serve("/drip", drip);
  platform::HttpLimits limits;
  limits.lowSpeedSeconds = 2;  // the program waits a minute; the mechanism is the same
  auto keepWaiting = [] { return true; };

  platform::HttpRequest request;
  ASSERT_EQ(request.Open(server.Url("/drip"), false, keepWaiting, limits),
            platform::HttpRequest::OpenResult::opened);
  char bytes[64];
  size_t total = 0;
  while (size_t count = request.Read(bytes, sizeof bytes, keepWaiting)) total += count;
  // Fewer than 100 of the 1000 bytes arrive before the slow transfer is cut.
  EXPECT_LT(total, 100u);
  EXPECT_EQ(request.ErrorText(), kTimedOut);
  // The response information names the cause, which the error text alone does not.
  EXPECT_THAT(platform::LastHttpResponseInfo(), ::testing::HasSubstr("too slow"));
}

TEST_F(DownloadUrlTest, ReadsDeliverNoMoreThanTheRoomAskedFor) {
  server.Serve("/body", PatternBody(50000));
  platform::HttpRequest request;
  auto keepWaiting = [] { return true; };
  ASSERT_EQ(request.Open(server.Url("/body"), false, keepWaiting),
            platform::HttpRequest::OpenResult::opened);
  std::string received;
  char bytes[7];
  // A 7-byte room forces many reads; none may deliver more than asked, and together they rebuild
  // the body byte for byte.
  while (size_t count = request.Read(bytes, sizeof bytes, keepWaiting)) {
    ASSERT_LE(count, sizeof bytes);
    received.append(bytes, count);
  }
  EXPECT_EQ(received, PatternBody(50000));
}

}  // namespace
}  // namespace airtrove
