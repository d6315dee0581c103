// Serving HTTP/1.1: a listening socket and a well-kept HTTP library that parses the requests and
// sends the replies the caller's handler makes. The library is the backend's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/folder.h"

namespace airtrove::platform {

class HttpService {
 public:
  /// One request as the library parsed it.
  struct Request {
    std::string method;   // as received: "GET", "HEAD", ...
    std::string path;     // the request target up to its "?", exactly as received (not decoded)
    std::string version;  // "HTTP/1.1"
    std::string client;   // the client's address: "127.0.0.1", "::1"
    /// The Host header; without one, the address and port the request came in on, as a client
    /// would write them ("127.0.0.1:8417", "[::1]:8417").
    std::string host;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case

    /// The value of the first header called name (lower case); empty when there is none.
    std::string Header(std::string_view name) const;
  };

  /// What to answer. The service adds Content-Length (the length of the body or of the file part)
  /// and Date; for HEAD it sends the headers of the same reply without its body.
  struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent unless file is set
    /// When set: length bytes of the file from offset, streamed from the disk as the client takes
    /// them (never read into memory as a whole).
    std::optional<ReadableFile> file;
    uint64_t offset = 0;
    uint64_t length = 0;
  };

  /// Called on the service's own threads, several calls at once. While a call runs, its thread
  /// serves no other connection, and Stop waits for it: it must never wait on anything slow (a
  /// reader of standard output, say).
  using Handler = std::function<Reply(const Request& request)>;
  /// Called, on the service's threads, with a line about what the library did on its own (a
  /// request it refused before any handler could see it, a failed connection).
  using Notice = std::function<void(std::string_view line)>;

  HttpService();
  ~HttpService();  // stops the service
  HttpService(const HttpService&) = delete;
  HttpService& operator=(const HttpService&) = delete;

  /// Listens on address (a numeric IPv4 or IPv6 address, or a name resolved to its first address)
  /// and port (0: a free port chosen by the system) and serves every request with handler. False,
  /// with error set to the reason, when it cannot.
  ///
  /// Bounded, so that no burst of connections can take the service down for good: it holds at
  /// most as many connections at once as half the descriptors the process may open leave room
  /// for after a reserve (at most 1,000), and from one client address at most a quarter of that
  /// (at most 32): the connections beyond it are closed at once, and while the total is reached
  /// new ones wait in the system's queue. A connection silent for 30 seconds is closed, idle or
  /// in the middle of a request; so is one whose request head (its request line and header
  /// fields) has not arrived whole within HeadTimeout, whatever trickles in meanwhile (a notice
  /// names the client). Bytes that are no request get the connection closed, mostly without an
  /// answer. A reply of status 304 carries no body and no Content-Length, and its
  /// connection closes after it.
  bool Start(const std::string& address, int port, Handler handler, Notice notice,
             std::string& error);
  /// How long a request's head may take to arrive whole, counted from the connection's start or
  /// from the end of the reply before it on the same connection: kDefaultHeadTimeout unless set
  /// before Start. A client that holds connections open by sending a byte now and then keeps
  /// none of them longer than that, so it cannot hold its address's share of the connections.
  void SetHeadTimeout(std::chrono::milliseconds timeout);
  static constexpr std::chrono::milliseconds kDefaultHeadTimeout{10000};

  /// The port listened on (the chosen one for port 0).
  int port() const;
  /// After a Start that failed: whether another program listens on that address and port.
  bool PortTaken() const;
  /// Hosts that clients can reach the service at, as a URL writes them ("127.0.0.1", "[::1]"):
  /// the listening address, or for a wildcard address (0.0.0.0, ::) the addresses of this
  /// machine's network interfaces, loopback ones first.
  std::vector<std::string> Hosts() const;
  /// Closes the listening socket and every connection (downloads under way included) and waits
  /// for the handlers under way to return: it takes as long as the slowest of them, never longer
  /// for the number or state of the connections. Does nothing when not started.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace airtrove::platform
