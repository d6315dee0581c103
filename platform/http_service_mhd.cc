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
//
// The library's time-out starts again with every byte that arrives, so a client sending a byte
// now and then would hold its connections for ever, and with them its address's share: every
// other program of this computer connects from 127.0.0.1 too. As nginx's client_header_timeout
// does, a watchdog thread of ours closes a connection whose request head has not arrived whole in
// time: the library tells us when a connection starts, when its head has arrived (the first call
// of the handler) and when its reply is done (the next head is awaited from then on).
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
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

// A time-out as a notice writes it: "10 s", "500 ms".
std::string TimeoutText(std::chrono::milliseconds timeout) {
  if (timeout.count() % 1000 == 0) return std::to_string(timeout.count() / 1000) + " s";
  return std::to_string(timeout.count()) + " ms";
}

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

  using Clock = std::chrono::steady_clock;
  // A connection of the library's, as the watchdog sees it.
  struct Connection {
    int fd = -1;  // the library's socket: valid while the connection is in the map
    std::string client;
    std::optional<Clock::time_point> headDue;  // none while a request is handled
  };
  std::chrono::milliseconds headTimeout = kDefaultHeadTimeout;
  std::mutex connectionsLock;  // guards the four below
  std::condition_variable connectionsChanged;
  std::map<const MHD_Connection*, Connection> connections;
  bool watchdogWaits = false;  // the watchdog sleeps until a due time (else until told)
  bool stopping = false;
  std::thread watchdog;

  // From now on the connection awaits a request head, due after headTimeout.
  void AwaitHead(const MHD_Connection* connection, Connection entry) {
    entry.headDue = Clock::now() + headTimeout;
    std::lock_guard<std::mutex> lock(connectionsLock);
    connections[connection] = std::move(entry);
    // Later due times never come before the one the watchdog waits for.
    if (!watchdogWaits) connectionsChanged.notify_one();
  }

  static void Connected(void* cls, MHD_Connection* connection, void**,
                        MHD_ConnectionNotificationCode code) {
    State& state = *static_cast<State*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      // Told before the library closes the socket: from here the watchdog never touches it.
      std::lock_guard<std::mutex> lock(state.connectionsLock);
      state.connections.erase(connection);
      return;
    }
    Connection entry;
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
      entry.fd = info->connect_fd;
    }
    if (const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS)) {
      entry.client = ClientText(info->client_addr);
    }
    state.AwaitHead(connection, std::move(entry));
  }

  // A reply is done (or the connection is going): the next request's head is awaited.
  static void Completed(void* cls, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
    State& state = *static_cast<State*>(cls);
    Connection entry;
    {
      std::lock_guard<std::mutex> lock(state.connectionsLock);
      auto found = state.connections.find(connection);
      if (found == state.connections.end()) return;
      entry = found->second;
    }
    state.AwaitHead(connection, std::move(entry));
  }

  void HeadArrived(const MHD_Connection* connection) {
    std::lock_guard<std::mutex> lock(connectionsLock);
    auto found = connections.find(connection);
    if (found != connections.end()) found->second.headDue.reset();
  }

  // The watchdog: closes each connection whose head is overdue, sleeping until the next is due.
  void Watch() {
    std::unique_lock<std::mutex> lock(connectionsLock);
    while (!stopping) {
      Clock::time_point now = Clock::now();
      std::optional<Clock::time_point> next;
      std::vector<std::string> closed;
      for (auto& [connection, entry] : connections) {
        if (!entry.headDue) continue;
        if (*entry.headDue > now) {
          if (!next || *entry.headDue < *next) next = entry.headDue;
          continue;
        }
        // Shut down both ways, the socket wakes the library's poll with the end of the stream,
        // and the library closes the connection as one the client closed. The descriptor stays
        // the library's to close.
        if (entry.fd >= 0) shutdown(entry.fd, SHUT_RDWR);
        entry.headDue.reset();
        closed.push_back(entry.client);
      }
      if (!closed.empty()) {
        lock.unlock();
        for (const std::string& client : closed) {
          if (notice) {
            notice("closed the connection from " + client +
                   ": its request did not arrive whole within " + TimeoutText(headTimeout));
          }
        }
        lock.lock();
        continue;
      }
      watchdogWaits = next.has_value();
      if (next) {
        connectionsChanged.wait_until(lock, *next);
      } else {
        connectionsChanged.wait(lock);
      }
      watchdogWaits = false;
    }
  }

  static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char*, size_t*,
                           void** context) {
    State& state = *static_cast<State*>(cls);
    // The library closes the connection after a reply made before the request was received
    // whole, so a request without a body is answered at the second call, when it has been. One
    // with a body is answered at once: its body is never read, and the connection then closes.
    static char received;
    if (*context == nullptr) state.HeadArrived(connection);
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
      MHD_OPTION_NOTIFY_CONNECTION, &State::Connected, state_.get(),
      MHD_OPTION_NOTIFY_COMPLETED, &State::Completed, state_.get(),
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
  state_->stopping = false;
  state_->watchdog = std::thread([state = state_.get()] { state->Watch(); });
  return true;
}

void HttpService::SetHeadTimeout(std::chrono::milliseconds timeout) {
  state_->headTimeout = timeout;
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
  if (state_->watchdog.joinable()) {
    {
      std::lock_guard<std::mutex> lock(state_->connectionsLock);
      state_->stopping = true;
    }
    state_->connectionsChanged.notify_one();
    state_->watchdog.join();
  }
  // The library closes the listening socket and every connection, downloads under way included.
  if (state_->daemon != nullptr) MHD_stop_daemon(state_->daemon);
  state_->daemon = nullptr;
}

}  // namespace airtrove::platform
