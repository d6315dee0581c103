#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/process.h"

extern char** environ;

namespace airtrove::platform {

struct Pipe::State {
  int readEnd = -1;
  int writeEnd = -1;
  int interrupt = -1;  // an eventfd that InterruptReads makes readable
};

Pipe::Pipe() : state_(std::make_unique<State>()) {}

Pipe::~Pipe() {
  CloseWriteEnd();
  CloseReadEnd();
}

bool Pipe::Open() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  state_->interrupt = eventfd(0, EFD_CLOEXEC);
  if (state_->interrupt < 0) {
    close(ends[0]);
    close(ends[1]);
    return false;
  }
  state_->readEnd = ends[0];
  state_->writeEnd = ends[1];
  return true;
}

bool Pipe::WaitForData() {
  while (true) {
    pollfd ready[2] = {{state_->readEnd, POLLIN, 0}, {state_->interrupt, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return ready[1].revents == 0;
  }
}

size_t Pipe::Read(char* buffer, size_t size) {
  while (true) {
    pollfd ready[2] = {{state_->readEnd, POLLIN, 0}, {state_->interrupt, POLLIN, 0}};
    if (poll(ready, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (ready[1].revents != 0) return 0;
    ssize_t count = read(state_->readEnd, buffer, size);
    if (count >= 0) return static_cast<size_t>(count);
    if (errno != EINTR) return 0;
  }
}

void Pipe::InterruptReads() {
  if (state_->interrupt >= 0) eventfd_write(state_->interrupt, 1);
}

size_t Pipe::Unread() const {
  int count = 0;
  if (state_->readEnd < 0 || ioctl(state_->readEnd, FIONREAD, &count) != 0) return 0;
  return static_cast<size_t>(count);
}

void Pipe::CloseWriteEnd() {
  if (state_->writeEnd >= 0) close(state_->writeEnd);
  state_->writeEnd = -1;
}

void Pipe::CloseReadEnd() {
  if (state_->readEnd >= 0) close(state_->readEnd);
  if (state_->interrupt >= 0) close(state_->interrupt);
  state_->readEnd = -1;
  state_->interrupt = -1;
}

struct ChildProcess::State {
  int pid = -1;
  int pidfd = -1;
  bool terminated = false;
  std::optional<uint64_t> startTime;  // the child's start in clock ticks since boot
};

namespace {

// The tools this program started and has not reaped yet. Once the first has started, the program
// is the subreaper of all it starts: a process whose parent dies is re-parented to the program
// instead of to init, so that what a tool left behind outside its process group (a process that
// called setsid) can still be found and ended with the tool.
struct Tools {
  std::mutex lock;
  bool subreaper = false;
  std::vector<pid_t> running;
};

Tools& tools() {
  static Tools instance;
  return instance;
}

// The parent, the process group and the start time (clock ticks since boot) of a process, from
// /proc/PID/stat; nothing when it has gone.
struct ProcessStat {
  pid_t parent = -1;
  pid_t group = -1;
  uint64_t startTime = 0;
};

std::optional<ProcessStat> ReadStat(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t count = read(fd, buffer, sizeof buffer);
  close(fd);
  if (count <= 0) return std::nullopt;
  // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses, so the fields are
  // counted from the last ')'. The parent is field 4, the group field 5, the start time field 22.
  std::string_view text(buffer, static_cast<size_t>(count));
  size_t at = text.rfind(')');
  if (at == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> fields;
  for (at += 2; at < text.size() && fields.size() < 20;) {
    size_t end = std::min(text.find(' ', at), text.size());
    fields.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (fields.size() < 20) return std::nullopt;
  ProcessStat stat;
  std::from_chars(fields[1].data(), fields[1].data() + fields[1].size(), stat.parent);
  std::from_chars(fields[2].data(), fields[2].data() + fields[2].size(), stat.group);
  std::from_chars(fields[19].data(), fields[19].data() + fields[19].size(), stat.startTime);
  return stat;
}

// The children of this program that no ChildProcess started, that started at since or later and
// that are not in the program's own process group: the processes re-parented to it from the
// tools started then. A tool leads a group of its own, and nothing it starts joins the program's;
// what the program starts otherwise (a browser for the help page, and whatever that leaves when it
// forks twice) stays in the program's group.
std::vector<pid_t> Orphans(uint64_t since) {
  std::vector<DirectoryEntry> entries;
  ListDirectory("/proc", entries);
  const pid_t self = getpid();
  const pid_t ownGroup = getpgrp();
  std::vector<pid_t> orphans;
  // Held while looking, so that a tool being started is either not forked yet or known.
  std::lock_guard<std::mutex> hold(tools().lock);
  const std::vector<pid_t>& running = tools().running;
  for (const DirectoryEntry& entry : entries) {
    pid_t pid = 0;
    const char* end = entry.name.data() + entry.name.size();
    if (std::from_chars(entry.name.data(), end, pid).ptr != end || pid <= 0) continue;
    std::optional<ProcessStat> stat = ReadStat(pid);
    if (!stat || stat->parent != self || stat->group == ownGroup || stat->startTime < since) {
      continue;
    }
    if (std::find(running.begin(), running.end(), pid) != running.end()) continue;
    orphans.push_back(pid);
  }
  return orphans;
}

// Reaps a tool that has ended (or is about to) and forgets it, both at once, so that no tool
// started meanwhile under the same id is forgotten instead. Returns its wait status.
int ReapTool(pid_t pid) {
  std::lock_guard<std::mutex> hold(tools().lock);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::vector<pid_t>& running = tools().running;
  running.erase(std::remove(running.begin(), running.end(), pid), running.end());
  return status;
}

// Kills and reaps the orphans of a tool that started at since, until none is left: reaping one
// re-parents its own children to this program, for the next round.
void EndOrphans(uint64_t since) {
  for (int round = 0; round < 100; ++round) {
    std::vector<pid_t> orphans = Orphans(since);
    if (orphans.empty()) return;
    for (pid_t pid : orphans) kill(pid, SIGKILL);
    // Only these processes are reaped (they are this program's own children).
    for (pid_t pid : orphans) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

// Everything the child needs, made before the fork: between fork and exec the child of a
// threaded program may only make async-signal-safe calls (no allocation, no locks).
struct Launch {
  std::vector<std::string> arguments;
  std::vector<char*> argv;
  const char* folder = nullptr;  // null: stay in the current folder
  int output = -1;               // the pipe's write end, or -1 for the program's own
  int input = -1;                // standard input when not -1, else the null device
  int audioOutput = -1;          // standard output when not -1 (standard error stays output)
  pid_t parent = -1;
  int report = -1;  // close-on-exec: receives errno when the exec (or what precedes it) fails
};

[[noreturn]] void Fail(const Launch& launch) {
  int error = errno;
  ssize_t ignored = write(launch.report, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

[[noreturn]] void RunChild(const Launch& launch) {
  // Its own process group, so that an abort can end the tool and whatever it started.
  setpgid(0, 0);
  // Killed when this program dies; when it already has, the tool must not start at all.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != launch.parent) _exit(127);

  int input = launch.input >= 0 ? launch.input : open("/dev/null", O_RDONLY);
  if (input < 0 || dup2(input, STDIN_FILENO) < 0) Fail(launch);
  if (launch.output >= 0 &&
      (dup2(launch.output, STDOUT_FILENO) < 0 || dup2(launch.output, STDERR_FILENO) < 0)) {
    Fail(launch);
  }
  if (launch.audioOutput >= 0 && dup2(launch.audioOutput, STDOUT_FILENO) < 0) Fail(launch);
  if (launch.folder != nullptr && chdir(launch.folder) != 0) Fail(launch);
  // Nothing but the three standard descriptors (and the report pipe, closed by the exec) stays:
  // libcurl's sockets are not close-on-exec, and no child may hold the pipe's read end.
  if (launch.report > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(launch.report - 1), 0u);
  syscall(SYS_close_range, static_cast<unsigned>(launch.report + 1), ~0u, 0u);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaction(signal, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  execve(launch.argv[0], launch.argv.data(), environ);
  Fail(launch);
}

}  // namespace

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  if (state_->pid > 0) {
    Terminate();
    Finish();
  }
}

std::string StandardOutputFileName() { return "/dev/stdout"; }

bool ChildProcess::Start(const std::string& commandLine, const Pipe* output,
                         const std::string& workingDirectory, const ChildStreams& streams) {
  Launch launch;
  launch.arguments = SplitCommandLine(commandLine);
  if (launch.arguments.front().empty()) {
    errno = ENOENT;
    return false;
  }
  for (std::string& argument : launch.arguments) launch.argv.push_back(argument.data());
  launch.argv.push_back(nullptr);
  if (!workingDirectory.empty()) launch.folder = workingDirectory.c_str();
  if (output != nullptr) launch.output = output->state_->writeEnd;
  if (streams.input != nullptr) launch.input = streams.input->state_->readEnd;
  if (streams.output != nullptr) launch.audioOutput = streams.output->state_->writeEnd;
  launch.parent = getpid();

  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  launch.report = report[1];

  // No signal handler of ours may run in the child before its exec.
  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid;
  int forkError;
  {
    // A child is known as a tool from its start on, so that no other thread takes it for an
    // orphan.
    std::lock_guard<std::mutex> hold(tools().lock);
    if (!tools().subreaper) tools().subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    pid = fork();
    if (pid == 0) RunChild(launch);
    forkError = errno;
    if (pid > 0) tools().running.push_back(pid);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    errno = forkError;
    return false;
  }

  // The report pipe closes at the exec; before that, a failure sends its errno.
  int childError = 0;
  ssize_t got;
  do {
    got = read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  if (got == sizeof childError) {
    ReapTool(pid);
    errno = childError;
    return false;
  }

  state_->pid = pid;
  if (std::optional<ProcessStat> stat = ReadStat(pid)) state_->startTime = stat->startTime;
  state_->terminated = false;
  state_->pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  return true;
}

void ChildProcess::LowerPriority() {
  if (state_->pid > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(state_->pid), 5);
}

bool ChildProcess::Wait(int milliseconds) {
  if (state_->pid <= 0) return true;
  if (state_->pidfd < 0) {
    // No pidfd (a very old kernel): look, then sleep for the interval.
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == state_->pid) {
      return true;
    }
    usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return false;
  }
  pollfd entry{state_->pidfd, POLLIN, 0};
  return poll(&entry, 1, milliseconds) > 0;
}

void ChildProcess::Terminate() {
  if (state_->pid <= 0) return;
  state_->terminated = true;
  // The group first: until the child is reaped its id still names the group.
  kill(-state_->pid, SIGKILL);
  if (state_->pidfd >= 0) {
    syscall(SYS_pidfd_send_signal, state_->pidfd, SIGKILL, nullptr, 0);
  } else {
    kill(state_->pid, SIGKILL);
  }
}

uint32_t ChildProcess::Finish() {
  if (state_->pid <= 0) return 0;
  // Once the child has ended, and while it is not yet reaped (so that its id still names its
  // group), whatever it started and left running goes with it.
  siginfo_t info{};
  while (waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
  kill(-state_->pid, SIGKILL);
  int status = ReapTool(state_->pid);
  // What it started outside its group and left behind: re-parented to this program by now.
  if (state_->startTime) EndOrphans(*state_->startTime);
  state_->pid = -1;
  if (state_->pidfd >= 0) close(state_->pidfd);
  state_->pidfd = -1;
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    int signal = WTERMSIG(status);
    if (signal == SIGKILL && state_->terminated) return 1;
    return 128u + static_cast<uint32_t>(signal);
  }
  return 1;
}

bool ChildProcess::Running() const { return state_->pid > 0; }

int ChildProcess::Id() const { return state_->pid; }

}  // namespace airtrove::platform
