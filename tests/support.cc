/*
 * Runs test programs as real child processes and captures their standard output and error through
 * pipes, alongside small file and folder helpers. A Process forks and execs in its constructor.
 * Afterwards WaitForOutput, WaitForError and Wait pull data through ReadSome, which appends to
 * out_ and err_ and closes each pipe at its end. Wait reaps the child, and the destructor kills
 * and reaps a child that Wait never collected. RunToEnd combines both for one-shot runs, and
 * OnTheDay builds Options that preload libfaketime.
 */
#include "tests/support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace airtrove::testing {

ScopedTempDir::ScopedTempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created folder's path.
  char pattern[] = "/tmp/airtrove-test.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, error);
}

void WriteFile(const std::string& path, const std::string& content, int mode) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << content;
  file.close();
  // chmod runs after close so the given mode holds whatever the umask or the file's earlier
  // permissions were.
  chmod(path.c_str(), static_cast<mode_t>(mode));
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) {
  struct stat info;
  // lstat, not stat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator order is unspecified, so the names are sorted to make comparisons stable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string BinaryPath(const std::string& name) {
  return std::string(AIRTROVE_BINARY_DIR) + "/" + name;
}

void CopyFakeTool(const std::string& path) {
  std::filesystem::copy_file(BinaryPath("tests/fake_tool"), path);
}

namespace {

// The program as the child's PATH finds it (a name with a "/" is taken as it is).
std::string FindProgram(const std::string& name, const std::vector<std::string>& environment) {
  if (name.find('/') != std::string::npos) return name;
  // This search path is used only when the child's environment has no PATH entry.
  std::string searchPath = "/usr/local/bin:/usr/bin:/bin";
  // A later PATH= entry replaces an earlier one.
  for (const std::string& var : environment) {
    if (var.rfind("PATH=", 0) == 0) searchPath = var.substr(5);
  }
  // The "<=" lets the text after the last colon be tried too: for "/a:/b" and name "x" the
  // candidates are "/a/x" then "/b/x"; an empty entry gives "/x".
  for (size_t start = 0; start <= searchPath.size();) {
    size_t end = std::min(searchPath.find(':', start), searchPath.size());
    std::string candidate = searchPath.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  // With the bare name, execve finds no file, so the child exits with 127.
  return name;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const Options& options) {
  int outPipe[2], errPipe[2];
  // O_CLOEXEC keeps these descriptors out of every program started later; in the child, dup2
  // clears the flag on 1 and 2, so only those copies survive exec.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> command = options.prefix;
  command.insert(command.end(), argv.begin(), argv.end());

  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    // Inherited variables named in options.env are dropped here, so the entries added below
    // replace them rather than duplicate them.
    if (options.env.count(name) == 0) environment.push_back(text);
  }
  for (const auto& [name, value] : options.env) {
    // The value "-" removes a variable: it was filtered out above and is not added back.
    if (value != "-") environment.push_back(name + "=" + value);
  }

  // Everything the child needs is made before the fork: between fork and exec the child of a
  // threaded program may only make async-signal-safe calls.
  std::string program = FindProgram(command[0], environment);
  std::vector<char*> args, envp;
  // These pointers point into command and environment, which the forked child holds in its own
  // copy until execve.
  for (auto& arg : command) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  for (auto& var : environment) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  pid_ = fork();
  if (pid_ == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    // Exit codes 126 and 127 tell a failed chdir apart from a failed exec in the code Wait
    // reports.
    if (cwd != nullptr && chdir(cwd) != 0) _exit(126);
    execve(program.c_str(), args.data(), envp.data());
    _exit(127);
  }
  // Closing the parent's write ends lets read return 0 once every process holding the child's ends
  // has closed them; ReadSome treats that as the end of the stream.
  close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
}

Process::~Process() {
  // Only a child not yet reaped by Wait is killed, so a pid that may since have been reused is not
  // signalled.
  if (exitCode_ < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

void Process::ReadSome(int timeoutMs) {
  pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  // This returns on timeout or error. poll ignores negative descriptors, so a stream already
  // closed is skipped.
  if (poll(fds, 2, timeoutMs) <= 0) return;
  char buffer[65536];
  for (auto& fd : fds) {
    // POLLHUP is accepted because a pipe whose writers have gone may report only hang-up; read
    // then returns 0 and the stream is closed.
    if (fd.fd < 0 || (fd.revents & (POLLIN | POLLHUP)) == 0) continue;
    ssize_t count = read(fd.fd, buffer, sizeof buffer);
    std::string& sink = fd.fd == outFd_ ? out_ : err_;
    if (count > 0) {
      sink.append(buffer, static_cast<size_t>(count));
    } else {
      // Setting the member to -1 is how WaitFor and Wait learn that the stream has ended.
      close(fd.fd);
      (fd.fd == outFd_ ? outFd_ : errFd_) = -1;
    }
  }
}

// fd is taken by reference so the loop sees ReadSome set outFd_ or errFd_ to -1. Text captured
// earlier is found at once, without reading.
bool Process::WaitFor(const std::string& captured, const int& fd, const std::string& text,
                      std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (captured.find(text) == std::string::npos) {
    if (fd < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    // Short 50 ms polls bound how far a wait can overrun its deadline.
    ReadSome(50);
  }
  return true;
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(out_, outFd_, text, timeout);
}

bool Process::WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
  return WaitFor(err_, errFd_, text, timeout);
}

void Process::Signal(int signal) { kill(pid_, signal); }

int Process::Wait(std::chrono::milliseconds timeout) {
  // A second call returns the stored code, since the child is already reaped.
  if (exitCode_ >= 0) return exitCode_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // Reading inside the reap loop lets a child blocked on a full pipe finish. After the loop, both
  // pipes are read until they close, so out() and err() hold everything written.
  while (true) {
    ReadSome(20);
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
  }
  while (outFd_ >= 0 || errFd_ >= 0) ReadSome(1000);
  // A normal exit with 3 gives 3; death by SIGKILL (9) gives 137.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitCode_;
}

RunResult RunToEnd(const std::vector<std::string>& argv, const Process::Options& options) {
  Process process(argv, options);
  int code = process.Wait();
  return {code, process.out(), process.err()};
}

Process::Options OnTheDay(const std::string& day) {
  std::string library = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
  std::error_code error;
  // Each folder under /usr/lib is checked for the library, and the last match wins; the default
  // path stays when there is none or /usr/lib cannot be read.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
    std::filesystem::path candidate = entry.path() / "faketime/libfaketime.so.1";
    if (std::filesystem::exists(candidate, error)) library = candidate.string();
  }
  Process::Options options;
  // PATH is fixed rather than inherited. With the "@" form, FAKETIME starts the clock at 10:00 on
  // day and lets it run on.
  options.env = {{"PATH", "/usr/bin:/bin"},
                 {"LD_PRELOAD", library},
                 {"FAKETIME", "@" + day + " 10:00:00"},
                 // Bounded waits measure the real time that passes.
                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                 // libfaketime is preloaded before the sanitizer's runtime
                 {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
  return options;
}

std::string PathWith(const std::string& folder) {
  return folder + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
}

bool ProcessAlive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  std::string content;
  std::getline(stat, content);
  // The command name sits in parentheses and may itself contain ")", so the last one is used; the
  // state letter follows it after one space.
  size_t paren = content.rfind(')');
  // "42 (tool) Z 1" gives 'Z' and false; a missing stat file also means false.
  return paren != std::string::npos && paren + 2 < content.size() && content[paren + 2] != 'Z';
}

}  // namespace airtrove::testing
