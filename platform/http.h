// Fetching an address over the network (HTTP, HTTPS, FTP) or from the local disk (file://).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airtrove::platform {

/// Makes the process's one HTTP session: the connection and name cache that every request of
/// the process shares. Called once at start-up; a request made without a session still works,
/// without the shared cache.
void OpenHttpSession();

/// Closes the session made by OpenHttpSession; shutdown. No request may be open.
void CloseHttpSession();

/// The calling thread's last detailed failure text from the network library (the text of the
/// last failed open or read on this thread), empty when it gave none.
std::string LastHttpResponseInfo();

/// Called again and again while a request waits for the network (at least every few tens of
/// milliseconds). Returns false to give up waiting: the request then ends as aborted.
using HttpWaitCallback = std::function<bool()>;

/// Limits of one request; the defaults are the program's.
struct HttpLimits {
  int connectSeconds = 60;  // a connection not made within this time fails the open
  int idleSeconds = 30;     // a wait that receives nothing for this long fails
  /// A transfer that receives fewer than lowSpeedBytes a second for lowSpeedSeconds fails like
  /// a time-out: a server that drips its answer must not hold the job for ever.
  int lowSpeedBytes = 10;
  int lowSpeedSeconds = 60;
};

/// The head of an HTTP response as it arrived: its status line and its header lines.
struct HttpResponseHead {
  int status = 0;                  // 0 until a status line has arrived
  std::string reason;              // the status line's reason phrase ("Not Found")
  std::vector<std::string> lines;  // "Name: value", line ends removed

  /// Starts a new head from a status line ("HTTP/1.1 206 Partial Content"), forgetting the last.
  void Start(std::string_view statusLine);
  /// Adds a header line; its line end is removed, an empty line is ignored.
  void Add(std::string_view line);
  /// The value of the header name (letter case not significant), spaces around it removed.
  std::optional<std::string> Value(std::string_view name) const;
};

/// Whom a request says it comes from. A programme's page and its .ram file are asked for as the
/// browser of old that stations expect ("Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)");
/// everything else names the program and its version ("Airtrove/0.1.0"): streaming servers answer
/// the browser's text with work-arounds of their own (Icecast gives a live stream a false length).
enum class UserAgent { browser, program };

/// One request for one address: opened, read until its end, closed by the destructor.
/// Every request sends its user-agent text and "Pragma: no-cache" and "Cache-Control: no-cache",
/// takes proxies from http_proxy, https_proxy and no_proxy, and follows at most 30 redirects to
/// http, https or ftp addresses.
class HttpRequest {
 public:
  enum class OpenResult { opened, failed, aborted };

  explicit HttpRequest(UserAgent agent = UserAgent::program);
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  /// Adds a header line to the request that the next Open sends ("Range: bytes=100-").
  void AddHeader(std::string line);

  /// Lets the next Open ask for the body in the content encodings the library can undo (gzip,
  /// deflate) and have Read undo the one the server applied, asked or not (a playlist or a page
  /// kept compressed on the server). Without it the request asks for the body as it is
  /// ("Accept-Encoding: identity") and Read delivers the bytes as they came: a download whose
  /// length is checked against Content-Length or Content-Range counts the bytes sent.
  void DecodeContent();

  /// Opens url (printable ASCII: the caller percent-encodes every other byte) and waits until
  /// the headers of the final response have arrived (for ftp and file addresses: the first data
  /// or the end). An HTTP error status is not a failure. file:// addresses are
  /// allowed only with allowLocalFiles. While waiting, wait is called; when it returns false the
  /// open ends as aborted. On failure ErrorText and LastHttpResponseInfo give the reasons.
  OpenResult Open(const std::string& url, bool allowLocalFiles, const HttpWaitCallback& wait,
                  const HttpLimits& limits = {});

  /// Delivers into buffer the body bytes that have arrived, at most size of them, waiting (and
  /// calling wait) until at least one byte has arrived. Returns the count, or 0 at the end of the
  /// body, on a failure (nothing received for the idle time, a dropped connection) and when wait
  /// returned false.
  size_t Read(char* buffer, size_t size, const HttpWaitCallback& wait);

  /// The library's short text for the last failure of this request (empty when none).
  const std::string& ErrorText() const;

  /// After a successful Open of an HTTP(S) address: the final response's status code and its
  /// reason phrase ("Not Found"); 0 and empty for other addresses.
  int Status() const;
  const std::string& Reason() const;

  /// After a successful Open: the value of the final response's header name (letter case not
  /// significant), spaces around it removed; nothing when the response has no such header.
  std::optional<std::string> Header(std::string_view name) const;

  /// After a successful Open: the final response's head, every header line as it came.
  const HttpResponseHead& Head() const { return head_; }

  /// After a successful Open: the address of the final response, after its redirects (the
  /// address opened when there were none), as the library gives it; empty before an Open and
  /// after one that failed. A relative link in the body is relative to it.
  const std::string& FinalUrl() const;

 private:
  struct Transfer;
  std::unique_ptr<Transfer> transfer_;
  UserAgent agent_;
  std::vector<std::string> extraHeaders_;
  bool decodeContent_ = false;
  HttpResponseHead head_;  // filled by Open with the final response's head
  std::string finalUrl_;   // set by a successful Open
};

}  // namespace airtrove::platform
