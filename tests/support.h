// Helpers shared by the tests: temporary folders, files, and programs run as real processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace airtrove::testing {

/// A fresh folder under /tmp, removed with everything in it by the destructor.
class ScopedTempDir {
 public:
  ScopedTempDir();
  ~ScopedTempDir();
  ScopedTempDir(const ScopedTempDir&) = delete;
  ScopedTempDir& operator=(const ScopedTempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& content, int mode = 0644);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
/// Names in a folder, sorted.
std::vector<std::string> ListFolder(const std::string& path);

/// The built program and the test programs beside it.
std::string BinaryPath(const std::string& name);

/// How the system names programs: ".exe" on Windows, nothing on Linux.
#ifdef _WIN32
inline constexpr char kProgramSuffix[] = ".exe";
#else
inline constexpr char kProgramSuffix[] = "";
#endif

/// Puts a copy of the fake tool (tests/fake_tool.cc) at path; it then does what path + ".script"
/// says and writes path + ".log" and path + ".pid".
void CopyFakeTool(const std::string& path);

/// A program started as a real process with its standard output and error captured.
class Process {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // set (or, with an empty value "-", unset) on top
    std::string cwd;
    std::vector<std::string> prefix;  // e.g. {"faketime", "2026-01-02 10:00:00"}
  };
  Process(const std::vector<std::string>& argv, const Options& options);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Reads standard output until it holds text; false at the deadline or the end of output.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  /// The same for standard error.
  bool WaitForError(const std::string& text, std::chrono::milliseconds timeout);
  void Signal(int signal);
  /// Waits for the end (killing the process after timeout) and returns its exit code, or 128 +
  /// signal.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(120));
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }

 private:
  void ReadSome(int timeoutMs);
  // Reads until captured (out_ or err_) holds text, while fd (its descriptor) is open.
  bool WaitFor(const std::string& captured, const int& fd, const std::string& text,
               std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  std::string out_, err_;
  int exitCode_ = -1;
};

struct RunResult {
  int exitCode;
  std::string out, err;
};

/// Runs a program to its end.
RunResult RunToEnd(const std::vector<std::string>& argv, const Process::Options& options = {});

/// A PATH that holds folder first and then the system's folders (not the caller's PATH).
std::string PathWith(const std::string& folder);

/// How to start the program as if it ran on day ("2026-03-04") at 10:00 local time, with the tools
/// of /usr/bin: libfaketime preloaded into the program itself (not started through the faketime
/// program), so that a signal sent to the process reaches the program; the clock keeps running.
Process::Options OnTheDay(const std::string& day);

/// Whether a process with this id still exists (and is not a zombie).
bool ProcessAlive(pid_t pid);

}  // namespace airtrove::testing
