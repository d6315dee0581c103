// Writing a whole file on POSIX when a write takes only part of the bytes: the rest follows, and
// a write that fails leaves the system's reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/support.h"

namespace airtrove::platform {
namespace {

using testing::ScopedTempDir;

void Interrupted(int) {}

// Sets the action of a signal for the life of the object.
class SignalAction {
 public:
  SignalAction(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;  // no SA_RESTART: a blocked write returns what it wrote
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &saved_);
  }
  ~SignalAction() { sigaction(signal_, &saved_, nullptr); }

 private:
  int signal_;
  struct sigaction saved_ {};
};

TEST(WriteWholeFile, WritesOnAfterASignalCutsAWriteShort) {
  ScopedTempDir dir;
  const std::string fifo = dir / "pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  SignalAction action(SIGUSR1, Interrupted);
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);

  // The writer blocks whenever the pipe is full; each signal that finds it blocked after it has
  // written some bytes ends that write() with fewer than it was given.
  bool written = false;
  std::thread writer([&] { written = WriteWholeFile(fifo, bytes); });
  int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string read;
  char buffer[16384];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      ASSERT_EQ(errno, EINTR);
      continue;
    }
    read.append(buffer, static_cast<size_t>(got));
    pthread_kill(writer.native_handle(), SIGUSR1);
    usleep(500);
  }
  close(fd);
  writer.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes);
}

TEST(WriteWholeFile, AWriteThatFailsPartWayGivesTheSystemsReason) {
  ScopedTempDir dir;
  const std::string path = dir / "big";
  // A file size limit cuts the write at 1,000 bytes; the next write fails with EFBIG.
  SignalAction ignore(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit limited = saved;
  limited.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  errno = 0;
  bool written = WriteWholeFile(path, std::string(5000, 'x'));
  int error = LastError();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_FALSE(written);
  EXPECT_EQ(ErrorMessage(error), "File too large");
  EXPECT_EQ(testing::ReadFile(path), std::string(1000, 'x'));
}

}  // namespace
}  // namespace airtrove::platform
