// The HTTP service on GNU libmicrohttpd: its own threads poll the sockets (epoll), parse the
// requests, and send files with sendfile, so that a download costs no copy through user memory.
//
// The listening socket is the service's own: a thread accepts each connection and looks at (peeks,
// without taking) its first line before handing it to the library. libmicrohttpd 0.9.75 (Debian 12)
// closes a connection whose request line holds no space at all without any answer; such a line is
// answered 400 here instead. Every other byte is the library's to parse.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <microhttpd.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

#include "platform/http_service.h"

namespace airtrove::platform {
namespace {

constexpr unsigned kThreads = 4;               // handlers that may run at once
constexpr unsigned kIdleTimeoutSeconds = 120;  // a connection silent this long is closed
// The first line is looked for in this many bytes, for at most this long; a connection whose
// first line is longer or slower goes to the library as it is.
constexpr size_t kFirstLinePeek = 8192;
constexpr std::chrono::milliseconds kFirstLineWait{5000};
constexpr std::chrono::milliseconds kPeekAgain{20};  // a part of a line: look again after this
// More connections than this waiting for their first line go to the library at once (its own
// limits apply); accepting pauses this long when the process is out of descriptors.
constexpr size_t kMaxWaiting = 256;
constexpr std::chrono::milliseconds kAcceptPause{100};

constexpr char kBadRequest[] =
    "HTTP/1.1 400 Bad Request\r\nConnection: close\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 12\r\n\r\nBad Request\n";

// What the first line of a connection's bytes so far says.
enum class FirstLine { incomplete, request, malformed };

FirstLine LookAtFirstLine(std::string_view bytes, bool full) {
  size_t start = bytes.find_first_not_of("\r\n");  // empty lines before it are tolerated
  size_t end = start == std::string_view::npos ? std::string_view::npos : bytes.find('\n', start);
  if (end == std::string_view::npos) return full ? FirstLine::request : FirstLine::incomplete;
  std::string_view line = bytes.substr(start, end - start);
  return line.find(' ') == std::string_view::npos ? FirstLine::malformed : FirstLine::request;
}

// The address as a URL's host part: IPv6 in brackets.
std::string HostText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    return text;
  }
  if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
    return "[" + std::string(text) + "]";
  }
  return {};
}

std::string ClientText(const sockaddr* address) {
  std::string host = HostText(address);
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return host;
}

int PortOf(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port);
  }
  if (address->sa_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(address)->sin6_port);
  }
  return 0;
}

bool IsWildcard(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr == htonl(INADDR_ANY);
  }
  const in6_addr& ip = reinterpret_cast<const sockaddr_in6&>(address).sin6_addr;
  return IN6_IS_ADDR_UNSPECIFIED(&ip);
}

// The library decodes the path by default; the caller gets it as received and decodes it itself.
size_t KeepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

MHD_Result CollectHeader(void* collected, MHD_ValueKind, const char* name, const char* value) {
  std::string lower = name != nullptr ? name : "";
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static_cast<std::vector<std::pair<std::string, std::string>>*>(collected)->emplace_back(
      std::move(lower), value != nullptr ? value : "");
  return MHD_YES;
}

}  // namespace

std::string HttpService::Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

struct HttpService::State {
  MHD_Daemon* daemon = nullptr;
  Handler handler;
  Notice notice;
  sockaddr_storage address{};
  int port = 0;
  int listenFd = -1;
  int wakeRead = -1, wakeWrite = -1;  // the accepting thread's stop signal
  std::thread acceptor;
  std::mutex logLock;     // guards the two below
  bool starting = false;  // while MHD_start_daemon runs
  std::string startLog;   // the library's last message while starting

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char*, size_t*,
                           void** context) {
    State& state = *static_cast<State*>(cls);
    // The library closes the connection after a reply made before the request was received
    // whole, so a request without a body is answered at the second call, when it has been. One
    // with a body is answered at once: its body is never read, and the connection then closes.
    static char received;
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    bool hasBody =
        (length != nullptr && std::strcmp(length, "0") != 0) ||
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr;
    if (*context == nullptr && !hasBody) {
      *context = &received;
      return MHD_YES;
    }
    Request request;
    request.method = method != nullptr ? method : "";
    request.path = url != nullptr ? url : "";
    request.version = version != nullptr ? version : "";
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &request.headers);
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      request.client = ClientText(info->client_addr);
    }
    request.host = request.Header("host");
    if (request.host.empty()) {
      if (const MHD_ConnectionInfo* info =
              MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&local), &length) == 0) {
          const sockaddr* address = reinterpret_cast<const sockaddr*>(&local);
          request.host = HostText(address) + ":" + std::to_string(PortOf(address));
        }
      }
    }

    Reply reply;
    try {
      reply = state.handler(request);
    } catch (...) {
      reply = Reply{};
      reply.status = 500;
      reply.body = "Internal Server Error\n";
    }

    MHD_Response* response = nullptr;
    if (reply.file && reply.length > 0) {
      int fd = static_cast<int>(reply.file->TakeHandle());
      // The library owns the descriptor from here and closes it with the response.
      response = MHD_create_response_from_fd_at_offset64(reply.length, fd, reply.offset);
      if (response == nullptr) close(fd);
    } else {
      if (reply.file) reply.body.clear();
      response = MHD_create_response_from_buffer(reply.body.size(), reply.body.data(),
                                                 MHD_RESPMEM_MUST_COPY);
    }
    if (response == nullptr) return MHD_NO;
    for (const auto& [name, value] : reply.headers) {
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);
    return queued;
  }

  // A connection accepted, its first line not yet seen.
  struct Waiting {
    int fd;
    sockaddr_storage peer;
    socklen_t peerLength;
    std::chrono::steady_clock::time_point handOverAt;  // given to the library then at the latest
    std::chrono::steady_clock::time_point lookAt;      // peeked again then
  };

  void HandOver(Waiting& waiting) {
    // The library takes the socket, and closes it itself when it cannot serve it.
    MHD_add_connection(daemon, waiting.fd, reinterpret_cast<sockaddr*>(&waiting.peer),
                       waiting.peerLength);
  }

  void Refuse(Waiting& waiting) {
    send(waiting.fd, kBadRequest, sizeof kBadRequest - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    // Bytes left unread would turn the close into a reset that can overtake the answer.
    shutdown(waiting.fd, SHUT_WR);
    char drain[4096];
    while (recv(waiting.fd, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    close(waiting.fd);
    if (notice) {
      notice(ClientText(reinterpret_cast<const sockaddr*>(&waiting.peer)) +
             " sent a first line that is no request line: answered 400");
    }
  }

  void AcceptLoop() {
    using Clock = std::chrono::steady_clock;
    std::list<Waiting> waiting;
    std::vector<pollfd> polled;
    std::vector<Waiting*> polledWaiting;
    std::string peeked(kFirstLinePeek, '\0');
    Clock::time_point acceptAt = Clock::now();
    while (true) {
      Clock::time_point now = Clock::now();
      Clock::time_point wake = now + std::chrono::seconds(1);
      // The listening socket is polled as -1 (ignored) while accepting pauses.
      polled = {{acceptAt <= now ? listenFd : -1, POLLIN, 0}, {wakeRead, POLLIN, 0}};
      if (acceptAt > now) wake = std::min(wake, acceptAt);
      polledWaiting.clear();
      for (Waiting& connection : waiting) {
        wake = std::min(wake, connection.handOverAt);
        if (connection.lookAt > now) {
          wake = std::min(wake, connection.lookAt);
          continue;
        }
        polled.push_back({connection.fd, POLLIN, 0});
        polledWaiting.push_back(&connection);
      }
      int timeout = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(wake - now).count());
      if (poll(polled.data(), polled.size(), std::max(timeout, 0)) < 0 && errno != EINTR) break;
      if (polled[1].revents != 0) break;  // Stop
      now = Clock::now();
      if (polled[0].revents & POLLIN) {
        while (true) {
          Waiting connection{};
          connection.peerLength = sizeof connection.peer;
          connection.fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&connection.peer),
                                  &connection.peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (connection.fd < 0) {
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
              acceptAt = now + kAcceptPause;
            }
            break;
          }
          if (waiting.size() >= kMaxWaiting) {
            HandOver(connection);
            continue;
          }
          connection.handOverAt = now + kFirstLineWait;
          connection.lookAt = now;
          waiting.push_back(connection);
        }
      }
      for (size_t i = 2; i < polled.size(); ++i) {
        if (polled[i].revents == 0) continue;
        Waiting& connection = *polledWaiting[i - 2];
        ssize_t got = recv(connection.fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
        if (got <= 0 && !(got < 0 && (errno == EAGAIN || errno == EINTR))) {
          close(connection.fd);  // gone before its request
          connection.fd = -1;
          continue;
        }
        FirstLine line = LookAtFirstLine(std::string_view(peeked.data(), got > 0 ? got : 0),
                                         static_cast<size_t>(got) == peeked.size());
        if (line == FirstLine::incomplete) {
          // The bytes stay readable until taken: look again a little later, not at once.
          connection.lookAt = now + kPeekAgain;
          continue;
        }
        if (line == FirstLine::request) {
          HandOver(connection);
        } else {
          Refuse(connection);
        }
        connection.fd = -1;
      }
      for (Waiting& connection : waiting) {
        if (connection.fd >= 0 && connection.handOverAt <= now) {
          HandOver(connection);  // slow: the library's own time-out applies
          connection.fd = -1;
        }
      }
      waiting.remove_if([](const Waiting& connection) { return connection.fd < 0; });
    }
    for (Waiting& connection : waiting) close(connection.fd);
  }

  static void Log(void* cls, const char* format, va_list arguments) {
    State& state = *static_cast<State*>(cls);
    char text[1024];
    std::vsnprintf(text, sizeof text, format, arguments);
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.empty()) return;
    {
      std::lock_guard<std::mutex> lock(state.logLock);
      if (state.starting) {  // kept for Start's error text
        state.startLog = line;
        return;
      }
    }
    if (state.notice) state.notice(line);
  }
};

HttpService::HttpService() : state_(std::make_unique<State>()) {}

HttpService::~HttpService() { Stop(); }

bool HttpService::Start(const std::string& address, int port, Handler handler, Notice notice,
                        std::string& error) {
  Stop();
  std::string host = address;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* found = nullptr;
  if (int failed = getaddrinfo(host.c_str(), nullptr, &hints, &found); failed != 0) {
    error = "cannot use the address " + address + ": " + gai_strerror(failed);
    return false;
  }
  std::memcpy(&state_->address, found->ai_addr,
              std::min<size_t>(found->ai_addrlen, sizeof state_->address));
  freeaddrinfo(found);
  sockaddr_storage& bound = state_->address;
  bool ipv6 = bound.ss_family == AF_INET6;
  if (ipv6) {
    reinterpret_cast<sockaddr_in6&>(bound).sin6_port = htons(static_cast<uint16_t>(port));
  } else {
    reinterpret_cast<sockaddr_in&>(bound).sin_port = htons(static_cast<uint16_t>(port));
  }

  state_->handler = std::move(handler);
  state_->notice = std::move(notice);

  const sockaddr* where = reinterpret_cast<const sockaddr*>(&bound);
  socklen_t whereLength = ipv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  auto failed = [&](const std::string& what) {
    int reason = errno;
    error = what + " " + HostText(where) + " port " + std::to_string(port) + ": " +
            ErrorMessage(reason);
    Stop();
    return false;
  };
  state_->listenFd = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (state_->listenFd < 0) return failed("cannot listen on");
  int on = 1, off = 0;
  // A restarted server takes its port back at once; a wildcard IPv6 address takes IPv4 too.
  setsockopt(state_->listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (ipv6 && IsWildcard(bound)) {
    setsockopt(state_->listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (bind(state_->listenFd, where, whereLength) != 0 || listen(state_->listenFd, SOMAXCONN) != 0) {
    return failed("cannot listen on");
  }
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  getsockname(state_->listenFd, reinterpret_cast<sockaddr*>(&local), &localLength);
  state_->port = PortOf(reinterpret_cast<const sockaddr*>(&local));

  state_->starting = true;
  // clang-format off
  state_->daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_USE_ITC | MHD_USE_ERROR_LOG,
      0, nullptr, nullptr, &State::Access, state_.get(),
      MHD_OPTION_EXTERNAL_LOGGER, &State::Log, state_.get(),
      MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_TIMEOUT, kIdleTimeoutSeconds,
      // Tolerant: a target holding a space reaches the handler, which answers 400 (the strict
      // mode closes the connection without an answer), and HTTP/1.1 without Host is served.
      MHD_OPTION_STRICT_FOR_CLIENT, 0,
      MHD_OPTION_UNESCAPE_CALLBACK, &KeepEscapes, nullptr,
      MHD_OPTION_END);
  // clang-format on
  std::string startLog;
  {
    std::lock_guard<std::mutex> lock(state_->logLock);
    state_->starting = false;
    startLog.swap(state_->startLog);
  }
  if (state_->daemon == nullptr) {
    error = "cannot start the HTTP library" + (startLog.empty() ? "" : ": " + startLog);
    Stop();
    return false;
  }
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) != 0) return failed("cannot serve on");
  state_->wakeRead = wake[0];
  state_->wakeWrite = wake[1];
  state_->acceptor = std::thread([state = state_.get()] { state->AcceptLoop(); });
  return true;
}

int HttpService::port() const { return state_->port; }

std::vector<std::string> HttpService::Hosts() const {
  const sockaddr_storage& bound = state_->address;
  if (!IsWildcard(bound)) return {HostText(reinterpret_cast<const sockaddr*>(&bound))};
  std::vector<std::string> loopback, others;
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) == 0) {
    for (ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
      const sockaddr* address = entry->ifa_addr;
      if (address == nullptr || (entry->ifa_flags & IFF_UP) == 0) continue;
      bool wanted = address->sa_family == AF_INET ||
                    (address->sa_family == AF_INET6 && bound.ss_family == AF_INET6);
      if (!wanted) continue;
      if (address->sa_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_LINKLOCAL(&ip)) continue;  // reachable only with a zone index
      }
      std::string text = HostText(address);
      std::vector<std::string>& list = (entry->ifa_flags & IFF_LOOPBACK) ? loopback : others;
      if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
    }
    freeifaddrs(interfaces);
  }
  loopback.insert(loopback.end(), others.begin(), others.end());
  return loopback;
}

void HttpService::Stop() {
  // No new connection first, then the library's (downloads under way included).
  if (state_->acceptor.joinable()) {
    close(state_->wakeWrite);
    state_->wakeWrite = -1;
    state_->acceptor.join();
  }
  for (int* fd : {&state_->wakeRead, &state_->wakeWrite, &state_->listenFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (state_->daemon != nullptr) MHD_stop_daemon(state_->daemon);
  state_->daemon = nullptr;
}

}  // namespace airtrove::platform
