// Child processes and the pipe that carries their output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace airtrove::platform {

/// An anonymous pipe whose ends are never inherited by accident: a child receives the write end
/// only as its standard output and error.
class Pipe {
 public:
  Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe();

  /// Creates the pipe; false (LastError set) when it cannot.
  bool Open();
  /// Blocks until bytes can be read, the end is reached or InterruptReads was called; false in the
  /// last case and on a failure. Reads nothing.
  bool WaitForData();
  /// Blocks until bytes arrive and reads at most size of them. Returns the count, or 0 at the end
  /// (every write end closed), on a failure, or once InterruptReads was called.
  size_t Read(char* buffer, size_t size);
  /// Ends the current and every later Read, even while a process still holds a write end.
  void InterruptReads();
  /// The number of bytes written into the pipe that no Read has taken yet.
  size_t Unread() const;
  void CloseWriteEnd();
  /// Closes the read end; no Read may be under way.
  void CloseReadEnd();

 private:
  friend class ChildProcess;
  struct State;
  std::unique_ptr<State> state_;
};

/// Where a child's standard input and output go when they are not the defaults: the one end of a
/// pipe between two children, so that what the first writes is what the second reads (a decoder
/// whose audio an encoder takes, with nothing on the disk between them).
struct ChildStreams {
  const Pipe* input = nullptr;   // its read end is standard input, instead of the null device
  const Pipe* output = nullptr;  // its write end is standard output; standard error stays
};

/// Whether the system lets children be joined by a pipe (ChildStreams), and the file name by
/// which a tool writes its standard output ("/dev/stdout"); empty when it cannot.
std::string StandardOutputFileName();

/// One child process, run as robust programs run their tools: standard input is the null device,
/// standard output and error go into the given pipe, it leads a process group of its own (so that
/// Terminate reaches whatever it started), and it is killed when this program dies. The owner
/// waits for it or terminates it; a child still running when its owner is destroyed is killed and
/// reaped, so none outlives the object. On Linux the program becomes the subreaper of what its
/// children start (from the first Start on): a descendant of a tool that left the tool's process
/// group (setsid) and whose parent died becomes the program's child, and Finish ends it.
class ChildProcess {
 public:
  ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// Starts the program named by the first argument of commandLine (split as SplitCommandLine
  /// does) in workingDirectory (the current folder when empty), with standard output and error
  /// into output's write end (or the program's own when output is null), the environment, and no
  /// other open file. streams may put a pipe between it and another child (standard error then
  /// still goes into output). False (LastError set to the system's reason) when it cannot be
  /// started, its working directory included.
  bool Start(const std::string& commandLine, const Pipe* output,
             const std::string& workingDirectory = {}, const ChildStreams& streams = {});

  /// Lowers the child's scheduling priority (nice 5).
  void LowerPriority();

  /// Waits at most milliseconds for the child to end, without busy looping; true once it has.
  bool Wait(int milliseconds);

  /// Kills the child and every process of its group; the child's exit code is then 1.
  void Terminate();

  /// Waits for the child to end, kills what it left running in its group (a background process
  /// that would outlive this program and hold the output pipe), kills and reaps every process
  /// re-parented to this program that started no earlier than the child, outside the program's
  /// own process group (what the child or its descendants left behind outside the child's group;
  /// never another ChildProcess), and returns the child's exit code: its exit status, 1 after
  /// Terminate, 128 + the signal number when a signal ended it.
  uint32_t Finish();

  bool Running() const;
  int Id() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace airtrove::platform
