// Child processes and the pipe that carries their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace airtrove::platform {

/// An anonymous pipe whose ends are never inherited by accident: a child receives the write end
/// only as its standard output.
class Pipe {
 public:
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  /// Creates the pipe; false (LastError set) when it cannot.
  bool Open();
  /// Blocks until bytes arrive and reads at most size of them. Returns the count, or 0 at the end
  /// (every write end closed), on a failure, or once InterruptReads was called.
  size_t Read(char* buffer, size_t size);
  /// Ends the current and every later Read, even while a process still holds a write end.
  void InterruptReads();
  void CloseWriteEnd();
  /// Closes the read end; no Read may be under way.
  void CloseReadEnd();

 private:
  friend class ChildProcess;
  int readEnd_ = -1;
  int writeEnd_ = -1;
  int interrupt_ = -1;  // an eventfd that InterruptReads makes readable
};

/// One child process. The owner waits for it or terminates it; a child still running when its
/// owner is destroyed is killed and reaped, so none outlives the object.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// Starts the program named by the first argument of commandLine (split as SplitCommandLine
  /// does), with the program's own standard input and error, standard output into output's write
  /// end (or the program's own when output is null), the current folder and environment, and no
  /// other descriptor. False (LastError set to the system's reason) when it cannot be started.
  bool Start(const std::string& commandLine, const Pipe* output);

  /// Lowers the child's scheduling priority (nice 5).
  void LowerPriority();

  /// Waits at most milliseconds for the child to end, without busy looping; true once it has.
  bool Wait(int milliseconds);

  /// Kills the child (SIGKILL); its exit code is then 1.
  void Terminate();

  /// Waits for the child to end and returns its exit code: its exit status, 1 after Terminate,
  /// 128 + the signal number when a signal ended it.
  uint32_t Finish();

  bool Running() const { return pid_ > 0; }
  int Id() const { return pid_; }

 private:
  int pid_ = -1;
  int pidfd_ = -1;
  bool terminated_ = false;
};

}  // namespace airtrove::platform
