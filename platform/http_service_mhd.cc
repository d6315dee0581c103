// The HTTP service on GNU libmicrohttpd: its own threads poll the sockets (epoll), parse the
// requests, and send files with sendfile, so that a download costs no copy through user memory.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <microhttpd.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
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

constexpr unsigned kThreads = 4;               // handlers that may run at once
constexpr unsigned kIdleTimeoutSeconds = 120;  // a connection silent this long is closed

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
      int fd = reply.file->TakeDescriptor();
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
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
  // A wildcard IPv6 address takes IPv4 connections too.
  if (ipv6) flags |= IsWildcard(bound) ? MHD_USE_DUAL_STACK : MHD_USE_IPv6;
  state_->starting = true;
  // clang-format off
  state_->daemon = MHD_start_daemon(
      flags, static_cast<uint16_t>(port), nullptr, nullptr, &State::Access, state_.get(),
      MHD_OPTION_EXTERNAL_LOGGER, &State::Log, state_.get(),
      MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(&bound),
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
    // The library says why (the listening socket's error) in its log.
    error = "cannot listen on " + HostText(reinterpret_cast<sockaddr*>(&bound)) + " port " +
            std::to_string(port) + (startLog.empty() ? "" : ": " + startLog);
    return false;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(state_->daemon, MHD_DAEMON_INFO_BIND_PORT);
  state_->port = info != nullptr && info->port != 0 ? info->port : port;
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
  if (state_->daemon == nullptr) return;
  MHD_stop_daemon(state_->daemon);
  state_->daemon = nullptr;
}

}  // namespace airtrove::platform
