// The HTTP service on GNU libmicrohttpd: a pool of its threads polls the sockets, accepts the
// connections, parses the requests and sends files with sendfile, so that a download costs no
// copy through user memory.
//
// They poll with poll(), which has no bound on descriptor numbers (select's 1,024), rather than
// epoll: libmicrohttpd 0.9.75 (Debian 12) polls a connection's socket with epoll edge-triggered
// and misses a client's close that arrives together with its last bytes, so such a connection
// stays until its time-out; a burst of requests begun and abandoned then fills every place, and
// nothing is accepted until they time out. poll() sees the close at once.
//
// The library's own bounds keep a burst of connections from wedging it: a total below what the
// process's descriptor limit leaves room for (every connection may hold two descriptors: its
// socket and the file it sends), a share for any one client address (connections beyond it are
// closed at once), and a time-out that closes a connection silent for too long, whether it is
// idle between requests or stalled in one. While the total is reached the library leaves new
// connections in the system's queue. What the library cannot parse as a request (a first line
// without a space, say) it closes without an answer.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <microhttpd.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/http_service.h"

namespace airtrove::platform {
namespace {

constexpr unsigned kThreads = 4;  // the library's threads: handlers that may run at once
constexpr unsigned kIdleTimeoutSeconds = 30;  // a connection silent this long is closed
constexpr unsigned kMaxConnections = 1000;    // connections at once, however many descriptors
constexpr unsigned kMaxConnectionsPerAddress = 32;
// Descriptors kept out of the connections' reach: the standard streams, the listening socket, the
// library's pollers and wake-ups, the folder, and what the handlers open while they answer.
constexpr rlim_t kReservedDescriptors = 64;

struct Limits {
  unsigned connections;  // at once, from all clients
  unsigned perAddress;   // at once, from one client address
};

// The bounds for a process that may hold that many descriptors at once.
Limits LimitsFor(rlim_t descriptors) {
  rlim_t fitting =
      descriptors > kReservedDescriptors ? (descriptors - kReservedDescriptors) / 2 : 0;
  // The library gives each of its threads an equal part: at least one connection each.
  unsigned connections =
      static_cast<unsigned>(std::clamp<rlim_t>(fitting, kThreads, kMaxConnections));
  // One address never takes more than a quarter: the others are still served meanwhile.
  unsigned perAddress = std::clamp(connections / 4, 1u, kMaxConnectionsPerAddress);
  return {connections, perAddress};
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

// The body of a reply that has none: a 304's.
ssize_t NoBody(void*, uint64_t, char*, size_t) { return MHD_CONTENT_READER_END_OF_STREAM; }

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
  bool portTaken = false;  // the last Start failed because another program listens there
  std::mutex logLock;      // guards the two below
  bool starting = false;   // while MHD_start_daemon runs
  std::string startLog;    // the library's last message while starting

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
    } else if (reply.status == 304) {
      // No body, and no length either: the library writes the length of any response whose
      // size it knows (a 304 would say "Content-Length: 0", which is not the length of what
      // the client has) and chunks one it does not unless told to keep to HTTP/1.0's ways, so
      // the connection closes after the answer.
      response =
          MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, &NoBody, nullptr, nullptr);
      if (response != nullptr) {
        MHD_set_response_options(response, MHD_RF_HTTP_1_0_COMPATIBLE_STRICT, MHD_RO_END);
      }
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
  int listenFd = socket(bound.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  auto failed = [&](const std::string& what) {
    int reason = errno;
    state_->portTaken = reason == EADDRINUSE;
    if (listenFd >= 0) close(listenFd);
    error = what + " " + HostText(where) + " port " + std::to_string(port) + ": " +
            ErrorMessage(reason);
    return false;
  };
  if (listenFd < 0) return failed("cannot listen on");
  int on = 1, off = 0;
  // A restarted server takes its port back at once; a wildcard IPv6 address takes IPv4 too.
  setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (ipv6 && IsWildcard(bound)) {
    setsockopt(listenFd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  if (bind(listenFd, where, whereLength) != 0 || listen(listenFd, SOMAXCONN) != 0) {
    return failed("cannot listen on");
  }
  sockaddr_storage local{};
  socklen_t localLength = sizeof local;
  getsockname(listenFd, reinterpret_cast<sockaddr*>(&local), &localLength);
  state_->port = PortOf(reinterpret_cast<const sockaddr*>(&local));

  rlimit descriptors{};
  if (getrlimit(RLIMIT_NOFILE, &descriptors) != 0) descriptors.rlim_cur = 1024;
  Limits limits = LimitsFor(descriptors.rlim_cur);
  state_->starting = true;
  // The library owns the listening socket from here: it closes it when it stops, or fails.
  // clang-format off
  state_->daemon = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ITC | MHD_USE_ERROR_LOG,
      0, nullptr, nullptr, &State::Access, state_.get(),
      MHD_OPTION_LISTEN_SOCKET, listenFd,
      MHD_OPTION_EXTERNAL_LOGGER, &State::Log, state_.get(),
      MHD_OPTION_THREAD_POOL_SIZE, kThreads,
      MHD_OPTION_CONNECTION_LIMIT, limits.connections,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits.perAddress,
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
    return false;
  }
  return true;
}

int HttpService::port() const { return state_->port; }

bool HttpService::PortTaken() const { return state_->portTaken; }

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
  // The library closes the listening socket and every connection, downloads under way included.
  if (state_->daemon != nullptr) MHD_stop_daemon(state_->daemon);
  state_->daemon = nullptr;
}

}  // namespace airtrove::platform
