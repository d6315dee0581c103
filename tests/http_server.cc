/*
 * Runs a loopback HTTP/1.1 server for tests. The test registers canned responses by path; an
 * accept thread starts one thread per connection, and each connection thread parses request heads,
 * records them and writes the matching response, optionally with a scripted fault. The stored
 * responses and the request log are shared under mutex_, and requestArrived_ is signalled for each
 * recorded request so WaitForRequests can block. Every blocking wait also polls the read end of a
 * stop channel; the destructor closes the write end, which wakes all waits so the threads return
 * and can be joined. RefusingPort holds a bound port that never listens.
 */
#include "tests/http_server.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string_view>

namespace airtrove::testing {
namespace {

#ifdef _WIN32
// Winsock: the same calls under other names; sockets are not inherited by default.
constexpr int SOCK_CLOEXEC = 0;
// Winsock raises no SIGPIPE, so no flag is needed.
constexpr int MSG_NOSIGNAL = 0;
int poll(pollfd* fds, unsigned long count, int timeout) { return WSAPoll(fds, count, timeout); }
// The flags argument is ignored.
int accept4(int fd, sockaddr* address, int* length, int) {
  return static_cast<int>(accept(static_cast<SOCKET>(fd), address, length));
}
void close(int fd) { closesocket(static_cast<SOCKET>(fd)); }

// WSAStartup must precede any socket call; a namespace-scope constant runs it during static
// initialisation.
struct WinsockUser {
  WinsockUser() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  }
};
const WinsockUser winsockUser;
#endif

// Checked before each read, so the buffered head may pass it by up to one 4096-byte chunk before
// the connection is closed.
constexpr size_t kMaxRequestHead = 64 * 1024;

pollfd Watch(int fd, short events) {
  pollfd entry{};
  entry.fd = static_cast<decltype(entry.fd)>(fd);
  entry.events = events;
  return entry;
}

/// A socket bound to 127.0.0.1 on an ephemeral port; its port is stored in port.
int BindLoopback(int& port) {
  // The zeroed address has port 0, which asks the system for an ephemeral port; getsockname reads
  // back the one chosen.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("bind failed");
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string Lower(std::string text) {
  // Casting to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Strips leading spaces and tabs and trailing spaces, tabs and carriage returns: " text/html \r"
// gives "text/html".
std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// Splits the request line at its first two spaces, so "GET /a?b HTTP/1.1" gives method GET and
// target /a?b. Header names are lowercased, a repeated header keeps its last value, and lines
// without a colon are skipped. The head ends with the last header's CRLF, and the loop stops there
// instead of reading an empty line.
HttpRequestRecord ParseHead(const std::string& head) {
  HttpRequestRecord request;
  size_t lineEnd = head.find("\r\n");
  std::string requestLine = head.substr(0, lineEnd);
  size_t space1 = requestLine.find(' ');
  size_t space2 = requestLine.find(' ', space1 + 1);
  request.method = requestLine.substr(0, space1);
  if (space1 != std::string::npos)
    request.target = requestLine.substr(space1 + 1, space2 - space1 - 1);
  while (lineEnd != std::string::npos && lineEnd + 2 < head.size()) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string line = head.substr(start, lineEnd - start);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers[Lower(line.substr(0, colon))] = Trim(line.substr(colon + 1));
  }
  return request;
}

// Unlisted codes get the word "Status" unless the response sets its own reason.
const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// The value of response's header lowerName, in any letter case; empty when it has none.
std::string HeaderValue(const HttpResponse& response, const std::string& lowerName) {
  for (const auto& [name, value] : response.headers) {
    if (Lower(name) == lowerName) return value;
  }
  return "";
}

// Reads a number at the start of text; false when text does not start with one.
bool ParseNumber(std::string_view& text, size_t& number) {
  // from_chars accepts only digits here (no sign or spaces); a value too large for size_t reports
  // an error and gives false.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

// Makes response the answer to request's Range header: a 206 with the part asked for, a 416 for
// a range past the end. A range of another form, or a stale If-Range, leaves the whole body.
void AnswerRange(const HttpRequestRecord& request, HttpResponse& response) {
  // Only a plain 200 without a fault is cut to a range.
  auto range = request.headers.find("range");
  if (range == request.headers.end() || response.status != 200 ||
      response.fault != HttpFault::none) {
    return;
  }
  auto ifRange = request.headers.find("if-range");
  // If-Range must match the ETag or Last-Modified value exactly; an empty or mismatched one sends
  // the whole body.
  if (ifRange != request.headers.end() &&
      (ifRange->second.empty() || (ifRange->second != HeaderValue(response, "etag") &&
                                   ifRange->second != HeaderValue(response, "last-modified")))) {
    return;
  }
  // Only a single "bytes=first-" or "bytes=first-last" is honoured; suffix ranges such as
  // "bytes=-5", lists such as "bytes=0-1,4-5" and reversed ranges such as "bytes=5-3" all leave
  // the whole 200 body.
  std::string_view spec = range->second;
  size_t first = 0;
  if (!spec.starts_with("bytes=")) return;
  spec.remove_prefix(6);
  if (!ParseNumber(spec, first) || !spec.starts_with('-')) return;
  spec.remove_prefix(1);
  size_t size = response.body.size();
  size_t last = size == 0 ? 0 : size - 1;
  if (!spec.empty() && (!ParseNumber(spec, last) || !spec.empty() || last < first)) return;
  if (first >= size) {
    response.status = 416;
    response.headers["Content-Range"] = "bytes */" + std::to_string(size);
    response.body.clear();
    return;
  }
  // With a 10-byte body, "bytes=4-" gives "bytes 4-9/10" and 6 bytes, and "bytes=8-20" is clamped
  // to "bytes 8-9/10".
  last = std::min(last, size - 1);
  response.status = 206;
  response.headers["Content-Range"] =
      "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size);
  response.body = response.body.substr(first, last - first + 1);
}

}  // namespace

HttpServer::HttpServer() {
  listenFd_ = BindLoopback(port_);
  if (listen(listenFd_, 64) != 0) throw std::runtime_error("listen failed");
#ifdef _WIN32
  // A poll takes sockets only: the stop signal is a connected pair of loopback sockets.
  int stopPort = 0;
  // A one-slot listener pairs the two ends through connect and accept, and is closed once they are
  // paired.
  int stopListen = BindLoopback(stopPort);
  listen(stopListen, 1);
  stopWrite_ = static_cast<int>(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<u_short>(stopPort));
  if (connect(stopWrite_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect failed");
  }
  stopRead_ = accept4(stopListen, nullptr, nullptr, 0);
  close(stopListen);
#else
  int fds[2];
  // Closing the write end makes the read end report end-of-file, which every poll on it sees;
  // O_CLOEXEC keeps programs started by the tests from holding it open.
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  stopRead_ = fds[0];
  stopWrite_ = fds[1];
#endif
  // Started last, so every member AcceptLoop reads is already set.
  acceptThread_ = std::thread(&HttpServer::AcceptLoop, this);
}

HttpServer::~HttpServer() {
  close(stopWrite_);  // every poll on stopRead_ now returns
  // The accept thread alone appends to connections_, so it is joined before that vector is walked.
  acceptThread_.join();
  for (std::thread& connection : connections_) connection.join();
  // Closed only after every thread has stopped polling it.
  close(stopRead_);
  close(listenFd_);
}

void HttpServer::Serve(const std::string& path, HttpResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replaces any response stored for the same path; it may run while connections are served, since
  // Lookup copies under the same mutex.
  responses_[path] = std::move(response);
}

void HttpServer::Serve(const std::string& path, const std::string& body) {
  HttpResponse response;
  response.body = body;
  Serve(path, std::move(response));
}

void HttpServer::Redirect(const std::string& path, const std::string& to, int status) {
  HttpResponse response;
  response.status = status;
  response.body = "moved";
  response.location = to;
  Serve(path, std::move(response));
}

std::string HttpServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequestRecord> HttpServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// True once at least count requests are recorded across all connections, false on timeout;
// requests already recorded satisfy it at once.
bool HttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

HttpResponse HttpServer::Lookup(const std::string& target) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = responses_.find(target);
  // Falls back to the target without its query, so "/a?b=1" finds a response stored for "/a".
  if (found == responses_.end()) found = responses_.find(target.substr(0, target.find('?')));
  // A copy is returned, so AnswerRange can change it without touching the stored one.
  if (found != responses_.end()) return found->second;
  HttpResponse notFound;
  notFound.status = 404;
  notFound.body = "<html><body>Not found</body></html>";
  return notFound;
}

bool HttpServer::WaitUntilReadable(int fd) const {
  pollfd fds[2] = {Watch(fd, POLLIN), Watch(stopRead_, POLLIN)};
  // An infinite wait, retried when poll fails, for instance when interrupted by a signal.
  while (poll(fds, 2, -1) < 0) {
  }
  // False when the stop channel is signalled, even if fd is readable too.
  return fds[1].revents == 0;
}

bool HttpServer::SendAll(int fd, const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // Waits for room to write each round, so a reader that stops reading still cannot hold the
    // thread past shutdown.
    pollfd fds[2] = {Watch(fd, POLLOUT), Watch(stopRead_, POLLIN)};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents != 0) return false;
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
    ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

void HttpServer::AcceptLoop() {
  while (WaitUntilReadable(listenFd_)) {
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Connections are numbered from 1 in accept order.
    int connection = static_cast<int>(connections_.size()) + 1;
    connections_.emplace_back(&HttpServer::ServeConnection, this, fd, connection);
  }
}

// Serves requests on one connection until it closes or stops being kept alive. Bytes after a
// head's blank line stay in received as the start of the next request, and request bodies are not
// read separately.
void HttpServer::ServeConnection(int fd, int connection) {
  std::string received;
  while (true) {
    size_t headEnd;
    while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
      char chunk[4096];
      if (received.size() > kMaxRequestHead || !WaitUntilReadable(fd)) return (void)close(fd);
      ssize_t count = recv(fd, chunk, sizeof chunk, 0);
      if (count <= 0) return (void)close(fd);
      received.append(chunk, static_cast<size_t>(count));
    }
    HttpRequestRecord request = ParseHead(received.substr(0, headEnd + 2));
    request.connection = connection;
    received.erase(0, headEnd + 4);
    HttpResponse response = Lookup(request.target);
    AnswerRange(request, response);
    // A fault response always closes the connection, as does Connection: close in any letter case.
    bool keepAlive =
        response.fault == HttpFault::none && Lower(request.headers["connection"]) != "close";
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Recorded before the answer is sent, so a waiting test may see the request before the
      // client has the response.
      requests_.push_back(request);
    }
    requestArrived_.notify_all();

    // Nothing is written; the connection is held open until the server shuts down.
    if (response.fault == HttpFault::stallBeforeHeaders) {
      WaitUntilReadable(stopRead_);
      return (void)close(fd);
    }
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                       (response.reason.empty() ? Reason(response.status) : response.reason) +
                       "\r\n";
    // The default Content-Type is text/html unless the response sets one in any letter case.
    if (HeaderValue(response, "content-type").empty()) head += "Content-Type: text/html\r\n";
    if (!response.location.empty()) head += "Location: " + response.location + "\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // Added unless the response sets Content-Length under exactly that spelling, or the body never
    // ends.
    if (response.fault != HttpFault::endlessBody && !response.headers.contains("Content-Length")) {
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    }
    head += keepAlive ? "\r\n" : "Connection: close\r\n\r\n";

    switch (response.fault) {
      case HttpFault::none:
        // A HEAD request gets the full head, including the body's Content-Length, but no body.
        if (!SendAll(fd, head + (request.method == "HEAD" ? "" : response.body)))
          return (void)close(fd);
        break;
      case HttpFault::stallInBody:
        // Sends the first faultOffset bytes of the body (all of it when the offset is past the
        // end), then holds the connection until shutdown.
        if (SendAll(fd, head + response.body.substr(0, response.faultOffset)))
          WaitUntilReadable(stopRead_);
        return (void)close(fd);
      case HttpFault::closeInBody:
        // Closes right after a partial body, so the client gets fewer bytes than Content-Length
        // promised.
        SendAll(fd, head + response.body.substr(0, response.faultOffset));
        return (void)close(fd);
      case HttpFault::dripBody: {
        if (!SendAll(fd, head)) return (void)close(fd);
        for (char byte : response.body) {
          pollfd stop = Watch(stopRead_, POLLIN);
          // For dripping, faultOffset is the delay in milliseconds between bytes; any nonzero poll
          // result, a stop or an error, ends the drip.
          if (poll(&stop, 1, static_cast<int>(response.faultOffset)) != 0) break;
          if (!SendAll(fd, std::string(1, byte))) break;
        }
        return (void)close(fd);
      }
      case HttpFault::endlessBody: {
        // No Content-Length is sent; the body, or 16384 'x' bytes when it is empty, repeats until
        // a send fails or the server stops.
        std::string piece = response.body.empty() ? std::string(16384, 'x') : response.body;
        if (SendAll(fd, head)) {
          while (SendAll(fd, piece)) {
          }
        }
        return (void)close(fd);
      }
      case HttpFault::stallBeforeHeaders:
        break;
    }
    if (!keepAlive) return (void)close(fd);
  }
}

// The port stays bound but never listens, so no other socket takes it and connections to it are
// not accepted.
RefusingPort::RefusingPort() { fd_ = BindLoopback(port_); }

RefusingPort::~RefusingPort() { close(fd_); }

}  // namespace airtrove::testing
