/*
 * Starts an Xvfb virtual X server for tests that need a display, and points DISPLAY at it for the
 * object's lifetime. The constructor forks Xvfb with -displayfd, so the server picks a free
 * display and reports its number on a pipe once ready; ReadDisplayNumber waits for that line. On
 * any failure error_ gets a reason and pid_ stays unset, so the destructor does nothing. On
 * success the previous DISPLAY is remembered, and the destructor stops the server and then
 * restores or removes DISPLAY.
 */
#include "tests/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace airtrove::testing {
namespace {

constexpr char kXvfb[] = "/usr/bin/Xvfb";

// Reads the display number that Xvfb writes once it accepts connections.
std::string ReadDisplayNumber(int fd) {
  std::string number;
  // There are up to 100 polls of 100 ms, about ten seconds in all; end of file returns whatever
  // was read so far.
  for (int waited = 0; waited < 100; ++waited) {
    pollfd ready = {fd, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char buffer[32];
    ssize_t count = read(fd, buffer, sizeof buffer);
    if (count <= 0) return number;
    number.append(buffer, static_cast<size_t>(count));
    if (number.find('\n') != std::string::npos) break;
  }
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
  // The trailing newline and spaces have been stripped, so "1\n" becomes "1" and the display name
  // becomes ":1".
  return number;
}

}  // namespace

XvfbDisplay::XvfbDisplay() {
  if (access(kXvfb, X_OK) != 0) {
    error_ = "Xvfb is not installed (Debian package xvfb)";
    return;
  }
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    error_ = "cannot make a pipe";
    return;
  }
  pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on descriptor 3 only, so Xvfb inherits just that pipe end,
    // matching -displayfd 3.
    dup2(pipeEnds[1], 3);
    int devNull = open("/dev/null", O_RDWR);
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
    execl(kXvfb, kXvfb, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp",
          "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Closing the parent's write end lets the read see end of file if Xvfb exits without writing.
  close(pipeEnds[1]);
  // When fork fails, pid is -1 and nothing is read, so the empty number reports the failure.
  std::string number = pid > 0 ? ReadDisplayNumber(pipeEnds[0]) : "";
  close(pipeEnds[0]);
  if (number.empty()) {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    error_ = "Xvfb did not start";
    return;
  }
  pid_ = pid;
  name_ = ":" + number;
  const char* old = std::getenv("DISPLAY");
  hadDisplay_ = old != nullptr;
  if (hadDisplay_) oldDisplay_ = old;
  setenv("DISPLAY", name_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  if (hadDisplay_) {
    setenv("DISPLAY", oldDisplay_.c_str(), 1);
  } else {
    unsetenv("DISPLAY");
  }
}

}  // namespace airtrove::testing
