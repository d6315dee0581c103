#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/command_line.h"

extern char** environ;

namespace airtrove::platform {

Pipe::~Pipe() {
  CloseWriteEnd();
  CloseReadEnd();
}

bool Pipe::Open() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  interrupt_ = eventfd(0, EFD_CLOEXEC);
  if (interrupt_ < 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  readEnd_ = ends[0];
  writeEnd_ = ends[1];
  return true;
}

size_t Pipe::Read(char* buffer, size_t size) {
  while (true) {
    pollfd ready[2] = {{readEnd_, POLLIN, 0}, {interrupt_, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (ready[1].revents != 0) return 0;
    ssize_t count = read(readEnd_, buffer, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return 0;
  }
}

void Pipe::InterruptReads() {
  if (interrupt_ >= 0) eventfd_write(interrupt_, 1);
}

void Pipe::CloseWriteEnd() {
  if (writeEnd_ >= 0) close(writeEnd_);
  writeEnd_ = -1;
}

void Pipe::CloseReadEnd() {
  if (readEnd_ >= 0) close(readEnd_);
  if (interrupt_ >= 0) close(interrupt_);
  readEnd_ = -1;
  interrupt_ = -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    Terminate();
    Finish();
  }
}

bool ChildProcess::Start(const std::string& commandLine, const Pipe* output) {
  std::vector<std::string> arguments = SplitCommandLine(commandLine);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  if (arguments.front().empty()) {
    errno = ENOENT;
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != nullptr && output->writeEnd_ >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output->writeEnd_, STDOUT_FILENO);
  }
  // Nothing but the three standard descriptors reaches the child (libcurl's sockets are not
  // close-on-exec, and the pipe's read end must never be held by a child).
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  sigset_t noMask;
  sigemptyset(&noMask);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &noMask);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = -1;
  int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    errno = error;
    return false;
  }
  pid_ = pid;
  terminated_ = false;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

void ChildProcess::LowerPriority() {
  if (pid_ > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(pid_), 5);
}

bool ChildProcess::Wait(int milliseconds) {
  if (pid_ <= 0) return true;
  if (pidfd_ < 0) {
    // No pidfd (a very old kernel): look, then sleep for the interval.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_) {
      return true;
    }
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return false;
  }
  pollfd entry{pidfd_, POLLIN, 0};
  return poll(&entry, 1, milliseconds) > 0;
}

void ChildProcess::Terminate() {
  if (pid_ <= 0) return;
  terminated_ = true;
  if (pidfd_ >= 0) {
    syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
  } else {
    kill(pid_, SIGKILL);
  }
}

uint32_t ChildProcess::Finish() {
  if (pid_ <= 0) return 0;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    if (signal == SIGKILL && terminated_) return 1;
    return 128u + static_cast<uint32_t>(signal);
  }
  return 1;
}

}  // namespace airtrove::platform
