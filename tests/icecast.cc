/*
 * Runs a private icecast2 server for tests and feeds it with ffmpeg encoders. The server
 * constructor picks a free loopback port and writes a configuration using the shared kPassword
 * into its temporary folder. It then starts icecast2 and polls the port until a connection
 * succeeds. Each source builds an ffmpeg command that sends a real-time sine tone to its mount.
 * Start returns only once a curl listener gets 200 from that mount. Stop kills ffmpeg and is safe
 * to call again.
 */
#include "tests/icecast.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace airtrove::testing {
namespace {

constexpr char kPassword[] = "airtrove-test";

// A port of 127.0.0.1 that nothing listens on now.
int FreePort() {
  // Binding with port 0 lets the kernel choose a free port, which getsockname then reports.
  // Closing the socket releases it, so another program could take it before icecast2 binds. The
  // result is 0 when bind or getsockname fails.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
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
  // A successful connect means something is listening, which the constructor uses as its readiness
  // check.
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The status a listener of url gets (its body is not waited for); 0 when none.
int ListenerStatus(const std::string& url) {
  // -w prints only the status code and -o discards the body. -m 1 cuts a live stream off after one
  // second. When curl gets no answer, atoi of its output yields 0.
  RunResult probe =
      RunToEnd({"/usr/bin/curl", "-s", "-o", "/dev/null", "-m", "1", "-w", "%{http_code}", url});
  return std::atoi(probe.out.c_str());
}

template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::seconds bound) {
  // The condition is tested before the deadline, so an immediate success returns true. Polling
  // happens every 100 ms until the bound has passed.
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

}  // namespace

IcecastServer::IcecastServer() : port_(FreePort()) {
  // Icecast refuses to run as root: as root it changes to its own user, which writes its logs.
  const bool root = geteuid() == 0;
  if (root) chmod(dir_.path().c_str(), 0777);
  std::string changeOwner =
      root ? "<changeowner><user>icecast2</user><group>icecast</group></changeowner>" : "";
  WriteFile(dir_ / "icecast.xml",
            "<icecast>\n"
            "<limits><clients>50</clients><sources>10</sources><source-timeout>10</source-timeout>"
            "<burst-size>65535</burst-size></limits>\n"
            "<authentication><source-password>" +
                std::string(kPassword) + "</source-password><admin-user>admin</admin-user>" +
                "<admin-password>" + kPassword + "</admin-password></authentication>\n" +
                "<hostname>127.0.0.1</hostname>\n<listen-socket><port>" + std::to_string(port_) +
                "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n" +
                "<paths><basedir>" + dir_.path() + "</basedir><logdir>" + dir_.path() +
                "</logdir><webroot>/usr/share/icecast2/web</webroot>"
                "<adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
                "<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
                "<loglevel>2</loglevel></logging>\n"
                "<security><chroot>0</chroot>" +
                changeOwner + "</security>\n</icecast>\n");
  process_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/icecast2", "-c", dir_ / "icecast.xml"},
      Process::Options{});
  // ADD_FAILURE does not abort, so construction finishes and the test goes on even if icecast2
  // never listened.
  if (!WaitUntil([this] { return Accepts(port_); }, std::chrono::seconds(10))) {
    ADD_FAILURE() << "icecast2 did not start: " << process_->err() << process_->out();
  }
}

IcecastServer::~IcecastServer() {
  process_->Signal(SIGTERM);
  process_->Wait(std::chrono::seconds(10));
}

std::string IcecastServer::Url(const std::string& mount) const {
  return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

IcecastSource::IcecastSource(const IcecastServer& server, std::string mount, IcecastAudio audio,
                             std::string name)
    : server_(server), mount_(std::move(mount)), audio_(audio), name_(std::move(name)) {}

IcecastSource::~IcecastSource() { Stop(); }

bool IcecastSource::Start() {
  // -re reads the lavfi tone at its native rate, so the mount receives audio in real time as from
  // a live encoder.
  std::vector<std::string> argv{"/usr/bin/ffmpeg",
                                "-nostdin",
                                "-loglevel",
                                "error",
                                "-re",
                                "-f",
                                "lavfi",
                                "-i",
                                "sine=frequency=440:sample_rate=44100",
                                "-ac",
                                "2"};
  if (audio_ == IcecastAudio::mp3) {
    argv.insert(argv.end(),
                {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"});
  } else {
    argv.insert(argv.end(),
                {"-c:a", "aac", "-b:a", "96k", "-content_type", "audio/aac", "-f", "adts"});
  }
  if (!name_.empty()) argv.insert(argv.end(), {"-ice_name", name_});
  // The source user and kPassword match the configuration the server wrote. The mount path follows
  // the server's host and port.
  argv.push_back("icecast://source:" + std::string(kPassword) +
                 "@127.0.0.1:" + std::to_string(server_.port()) + mount_);
  process_ = std::make_unique<Process>(argv, Process::Options{});
  // Each probe can take up to one second, so about fifteen probes fit within the bound.
  return WaitUntil([this] { return ListenerStatus(server_.Url(mount_)) == 200; },
                   std::chrono::seconds(15));
}

void IcecastSource::Stop() {
  // With no process running, Stop returns at once, so calling it from both a test and the
  // destructor is harmless.
  if (!process_) return;
  // SIGKILL ends ffmpeg abruptly, the way an encoder drops out.
  process_->Signal(SIGKILL);
  process_->Wait(std::chrono::seconds(10));
  process_.reset();
}

}  // namespace airtrove::testing
