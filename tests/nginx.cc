#include "tests/nginx.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace airtrove::testing {
namespace {

// A port of 127.0.0.1 that was free a moment ago: the kernel's choice for a socket bound to 0.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  // Binding to port 0 of the zeroed address lets the kernel pick a port, and getsockname reads it
  // back; if either call fails the result stays 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // A connect that succeeds means nginx is listening, and the connection is closed at once without
  // sending a request.
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

std::string Configuration(const std::string& dir, const std::string& root, int port,
                          const std::string& directives) {
  std::string temporary;
  // Each of the five temporary folders goes under dir, for example "  proxy_temp_path
  // DIR/proxy;\n", rather than in nginx's default places.
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    temporary += "  " + std::string(kind) + "_temp_path " + dir + "/" + kind + ";\n";
  }
  // One process that stays the user who started it: no workers to hand the files to. Its logs go
  // to files, so that no pipe fills up while nobody reads it.
  return "master_process off;\npid " + dir + "/nginx.pid;\nerror_log " + dir + "/error.log;\n" +
         "events { worker_connections 64; }\nhttp {\n" +
         "  log_format requests '$request_method $uri $status $body_bytes_sent $http_range';\n" +
         "  access_log " + dir + "/access.log requests;\n" + temporary +
         "  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/mp4 mp4 m4s; }\n" +
         "  default_type application/octet-stream;\n" +
         "  server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + root +
         ";\n    " + directives + "\n  }\n}\n";
}

}  // namespace

Nginx::Nginx(const std::string& root, const std::string& directives) {
  std::string errors;
  // Another program may take the port between FreePort and nginx's start: then try another.
  for (int attempt = 0; attempt < 5; ++attempt) {
    int port = FreePort();
    // The configuration is written again on each attempt, because the port it names changes.
    WriteFile(dir_ / "nginx.conf", Configuration(dir_.path(), root, port, directives));
    // -e names the error log before the configuration is read, so startup errors land there, and
    // "daemon off;" keeps nginx in the foreground under process_'s pid.
    process_ = std::make_unique<Process>(
        std::vector<std::string>{"/usr/sbin/nginx", "-p", dir_.path(), "-c", dir_ / "nginx.conf",
                                 "-e", dir_ / "error.log", "-g", "daemon off;"},
        Process::Options{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop checks every 20 ms and ends early once nginx has exited, for example after failing
    // to bind a port that another program took.
    while (std::chrono::steady_clock::now() < deadline && ProcessAlive(process_->pid())) {
      if (Accepts(port)) {
        port_ = port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // port_ is set only on the success path, so any other value of it here is still 0.
    if (port_ != 0) return;
    process_->Wait(std::chrono::seconds(1));
    // The process's stderr is used only when error.log was never created.
    errors = Exists(dir_ / "error.log") ? ReadFile(dir_ / "error.log") : process_->err();
    process_.reset();
  }
  // ADD_FAILURE does not stop the test, so the fixture lives on with no process and port_ 0.
  ADD_FAILURE() << "nginx did not start: " << errors;
}

Nginx::~Nginx() {
  // There is nothing to stop when nginx never started.
  if (!process_) return;
  process_->Signal(SIGTERM);
  // The wait keeps nginx running no longer than the destructor, which finishes before the members,
  // dir_ among them, are destroyed.
  process_->Wait(std::chrono::seconds(10));
}

std::string Nginx::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string Nginx::AccessLog() const {
  // An empty string stands for a log file that does not exist yet.
  return Exists(dir_ / "access.log") ? ReadFile(dir_ / "access.log") : "";
}

}  // namespace airtrove::testing
