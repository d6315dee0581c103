// The HTTP service against real connections on 127.0.0.1: a request head that trickles in is cut
// off in time, whatever the client sends meanwhile, and nothing else is.
#include "platform/http_service.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace airtrove::platform {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The service on a free port of 127.0.0.1 with a short head time-out; every request gets "ok",
// or body when one is set. Stopped by the destructor.
class Service {
 public:
  explicit Service(milliseconds headTimeout, std::string body = "ok") {
    service_.SetHeadTimeout(headTimeout);
    std::string error;
    started_ = service_.Start(
        "127.0.0.1", 0,
        [body](const HttpService::Request&) {
          HttpService::Reply reply;
          reply.body = body;
          return reply;
        },
        [this](std::string_view line) {
          std::lock_guard<std::mutex> lock(lock_);
          notices_.emplace_back(line);
        },
        error);
    EXPECT_TRUE(started_) << error;
  }

  int port() const { return service_.port(); }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> lock(lock_);
    return notices_;
  }

 private:
  HttpService service_;
  bool started_ = false;
  std::mutex lock_;
  std::vector<std::string> notices_;
};

// A connection to the service; closed by the destructor.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open() const { return fd_ >= 0; }

  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
  }

  // Whether the service has closed its end (the end of the stream came, or a reset), reading
  // what came before it into received().
  bool ClosedByService() {
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) {
        received_.append(buffer, static_cast<size_t>(got));
        continue;
      }
      return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

  // Reads until the received bytes hold length bytes after the head, the service closes or
  // the time is up.
  void ReadReply(size_t length, milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && !Complete(length)) {
      pollfd wait{fd_, POLLIN, 0};
      if (poll(&wait, 1, 50) <= 0) continue;
      if (ClosedByService()) return;
    }
  }

  bool Complete(size_t length) const {
    size_t head = received_.find("\r\n\r\n");
    return head != std::string::npos && received_.size() >= head + 4 + length;
  }

  const std::string& received() const { return received_; }
  void Forget() { received_.clear(); }

 private:
  int fd_ = -1;
  std::string received_;
};

std::string Get(std::string_view extra = "") {
  return "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

bool AnsweredOk(const std::string& bytes) { return bytes.rfind("HTTP/1.1 200 OK\r\n", 0) == 0; }

TEST(HttpServiceHead, TricklingConnectionsAreClosedInTimeAndFreeTheAddressesShare) {
  constexpr milliseconds kTimeout{2000};
  Service service(kTimeout);
  // More than one address may hold: each sends a header byte every 100 ms, which the idle
  // time-out alone would take for a live client.
  constexpr size_t kSlow = 40;
  std::vector<std::unique_ptr<Connection>> slow;
  const Clock::time_point opened = Clock::now();
  for (size_t i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<Connection>(service.port()));
    ASSERT_TRUE(slow.back()->open());
    slow.back()->Send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
  }
  auto trickle = [&] {
    for (auto& connection : slow) connection->Send("a");
  };
  std::this_thread::sleep_for(milliseconds(200));
  trickle();
  // Those beyond the address's share were closed at once; the rest hold it, and another client
  // from the same address is turned away.
  size_t refusedAtOnce = 0;
  for (auto& connection : slow) refusedAtOnce += connection->ClosedByService() ? 1 : 0;
  ASSERT_GT(refusedAtOnce, 0u);
  ASSERT_LT(refusedAtOnce, kSlow);
  {
    Connection another(service.port());
    another.Send(Get());
    another.ReadReply(2, milliseconds(300));
    EXPECT_FALSE(AnsweredOk(another.received()));
  }
  ASSERT_LT(Clock::now() - opened, kTimeout) << "the machine is too slow for this test";

  // Each held connection is closed once its head is overdue, never before, without an answer.
  std::vector<std::optional<Clock::duration>> closedAfter(kSlow);
  for (auto& connection : slow) connection->Forget();
  std::vector<bool> refused(kSlow);
  for (size_t i = 0; i < kSlow; ++i) refused[i] = slow[i]->ClosedByService();
  auto deadline = opened + kTimeout + std::chrono::seconds(10);
  size_t closed = refusedAtOnce;
  while (closed < kSlow && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(100));
    trickle();
    for (size_t i = 0; i < kSlow; ++i) {
      if (refused[i] || closedAfter[i] || !slow[i]->ClosedByService()) continue;
      closedAfter[i] = Clock::now() - opened;
      ++closed;
    }
  }
  EXPECT_EQ(closed, kSlow);
  for (size_t i = 0; i < kSlow; ++i) {
    SCOPED_TRACE(i);
    if (refused[i]) continue;
    ASSERT_TRUE(closedAfter[i].has_value());
    EXPECT_GE(*closedAfter[i], kTimeout);
    EXPECT_EQ(slow[i]->received(), "");
  }
  // The address is served again, and each connection closed so is named in a notice.
  Connection after(service.port());
  after.Send(Get("Connection: close\r\n"));
  after.ReadReply(2, milliseconds(5000));
  EXPECT_TRUE(AnsweredOk(after.received())) << after.received();
  std::vector<std::string> closings;
  for (const std::string& line : service.notices()) {
    if (line.starts_with("closed the connection")) closings.push_back(line);
  }
  EXPECT_EQ(closings.size(), kSlow - refusedAtOnce);
  EXPECT_THAT(closings,
              ::testing::Each("closed the connection from 127.0.0.1: its request did not arrive "
                              "whole within 2 s"));
}

TEST(HttpServiceHead, AHeadInPiecesAKeptAliveConnectionAndALongReplyAreNotCut) {
  constexpr milliseconds kTimeout{2000};
  // A body far larger than what the system's buffers take, so that its reply is still being
  // sent when the time-out has passed.
  const std::string big(16 << 20, 'b');
  Service service(kTimeout, big);

  // A head that arrives in pieces, whole in time.
  Connection pieces(service.port());
  const std::string request = Get();
  pieces.Send(request.substr(0, 5));
  std::this_thread::sleep_for(milliseconds(300));
  pieces.Send(request.substr(5, 10));
  std::this_thread::sleep_for(milliseconds(300));
  pieces.Send(request.substr(15));
  // Not read for longer than the time-out: the reply is under way all that time.
  std::this_thread::sleep_for(kTimeout + milliseconds(500));
  pieces.ReadReply(big.size(), milliseconds(20000));
  ASSERT_TRUE(AnsweredOk(pieces.received()));
  EXPECT_TRUE(pieces.Complete(big.size()));

  // The same connection, kept alive: the time for the next head starts after the reply (the
  // second request comes more than the time-out after the connection's start).
  pieces.Forget();
  pieces.Send(Get());
  pieces.ReadReply(big.size(), milliseconds(20000));
  EXPECT_TRUE(AnsweredOk(pieces.received()));
  EXPECT_TRUE(pieces.Complete(big.size()));

  // Silent after that, it is closed once the time-out has passed.
  const Clock::time_point replied = Clock::now();
  pieces.Forget();
  while (!pieces.ClosedByService() && Clock::now() - replied < std::chrono::seconds(10)) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  // (The service finished its reply before the client had read what the system buffered.)
  EXPECT_GE(Clock::now() - replied, kTimeout / 2);
  EXPECT_LT(Clock::now() - replied, std::chrono::seconds(10));
  EXPECT_THAT(service.notices(),
              ::testing::Contains(::testing::StartsWith("closed the connection from 127.0.0.1")));
}

}  // namespace
}  // namespace airtrove::platform
