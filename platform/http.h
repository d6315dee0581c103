// Fetching an address over the network (HTTP, HTTPS, FTP) or from the local disk (file://).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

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

/// One request for one address: opened, read until its end, closed by the destructor.
/// Every request sends the program's user-agent text and "Pragma: no-cache" and
/// "Cache-Control: no-cache", takes proxies from http_proxy, https_proxy and no_proxy, and follows
/// at most 30 redirects to http, https or ftp addresses.
class HttpRequest {
 public:
  enum class OpenResult { opened, failed, aborted };

  HttpRequest();
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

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

 private:
  struct Transfer;
  std::unique_ptr<Transfer> transfer_;
};

}  // namespace airtrove::platform
