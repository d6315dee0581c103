// A small HTTP/1.1 server on 127.0.0.1 for tests: serves bodies by path, redirects, error
// statuses, and the faults of real servers (stalling, closing mid-body, an endless body).
#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace airtrove::testing {

/// What a response does besides sending its headers and body.
enum class HttpFault {
  none,
  stallBeforeHeaders,  // reads the request and never answers
  stallInBody,         // sends the headers and the first faultOffset bytes, then nothing more
  closeInBody,         // announces the whole body, sends faultOffset bytes and closes
  endlessBody,         // sends body bytes (copies of body) until the client goes away
  dripBody,            // sends the headers, then the body one byte every faultOffset milliseconds
};

/// A response. A 200 without a fault answers a request for a range of its body ("Range:
/// bytes=FIRST-" or "bytes=FIRST-LAST") with 206 and that part, or with 416 when the range starts
/// past the body's end; an If-Range that is neither its ETag nor its Last-Modified gets the 200.
struct HttpResponse {
  int status = 200;
  std::string body;
  std::string location;  // sent as the Location header when not empty
  HttpFault fault = HttpFault::none;
  size_t faultOffset = 0;
  // Further header lines: name, value; a Content-Type here replaces the default text/html, a
  // Content-Length the body's own (to tell a lie). Its initializer keeps a braced list of the
  // fields above free of a missing-initializer warning.
  std::map<std::string, std::string> headers = {};
  std::string reason = {};  // the status line's reason phrase, when not the usual one
};

/// One request as the server received it. Header names are in lower case.
struct HttpRequestRecord {
  std::string method;
  std::string target;
  int connection = 0;  // which connection carried it: 1 for the first one accepted, and so on
  std::map<std::string, std::string> headers;
};

/// Listens on an ephemeral port of 127.0.0.1 from construction to destruction; each connection
/// is served on its own thread (keep-alive included). Paths not served get 404. The destructor
/// ends every connection, stalled ones included, and joins all threads.
class HttpServer {
 public:
  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  /// Serves response for path (the request target; a target with a query that is not served
  /// itself falls back to its path without the query).
  void Serve(const std::string& path, HttpResponse response);
  void Serve(const std::string& path, const std::string& body);
  /// Answers path with status and a Location header naming to.
  void Redirect(const std::string& path, const std::string& to, int status = 302);

  /// "http://127.0.0.1:PORT" + path.
  std::string Url(const std::string& path) const;
  int port() const { return port_; }

  std::vector<HttpRequestRecord> Requests() const;
  /// Waits until at least count requests have arrived; false at the time-out.
  bool WaitForRequests(size_t count, std::chrono::milliseconds timeout) const;

 private:
  void AcceptLoop();
  void ServeConnection(int fd, int connection);
  HttpResponse Lookup(const std::string& target) const;
  bool WaitUntilReadable(int fd) const;
  bool SendAll(int fd, const std::string& bytes) const;

  int listenFd_ = -1;
  int stopRead_ = -1;   // readable (at its end) once the server stops
  int stopWrite_ = -1;  // closed by the destructor
  int port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable requestArrived_;
  std::map<std::string, HttpResponse> responses_;
  std::vector<HttpRequestRecord> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptThread_;
};

/// A port of 127.0.0.1 that refuses connections while the object lives: it is bound, so no
/// other program takes it, but nothing listens on it.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace airtrove::testing
