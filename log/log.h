// The progress log, the pipe that carries the tools' output into it, and the message pump.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "job/outcome.h"
#include "log/tool_lines.h"
#include "platform/output_file.h"
#include "platform/process.h"

namespace airtrove {

/// Tool output waiting to be logged is held up to this many characters; what arrives beyond it
/// is counted and left out, so that a flooding tool cannot fill memory.
inline constexpr size_t kMaxPendingOutput = 1 << 20;

/// The log's copy for standard output waits for a slow reader up to this many bytes.
inline constexpr size_t kMaxQueuedStandardOutput = 4 << 20;

struct LogState {
  std::mutex logLock;            // guards pendingOutput and droppedOutput, and nothing else
  std::u16string pendingOutput;  // tool output read by the reader thread, not yet logged
  size_t droppedOutput = 0;      // bytes of tool output left out since the last pump
  /// The end of the tool output logged since ForgetToolOutput (at most kKeptToolOutput
  /// characters), for a failure to quote what the tool said. Main thread only.
  std::u16string lastToolOutput;
  ToolLines toolLines;                   // the running tool's output as logged so far; main thread
  platform::Pipe childOutput;            // every tool's standard output and error
  std::thread readerThread;              // runs OutputReaderThread from start-up to shutdown
  std::future<void> readerEnded;         // ready once OutputReaderThread has returned
  std::atomic<bool> readerHolds{false};  // the reader has taken bytes it has not handed over yet

  // The copy of the log for standard output, written by its own thread once started, so that a
  // stalled reader of standard output never holds up the job (nor an abort).
  std::mutex outputLock;
  std::condition_variable outputWaiting;
  std::string queuedOutput;
  size_t droppedBytes = 0;  // bytes of the log left out of standard output since the last line
  bool outputStopping = false;
  std::thread writerThread;

  /// Called with every entry as LogText receives it (tests watch the log through it).
  std::function<void(std::u16string_view)> observer;
  std::string caption;  // the log window's caption: the title of the job that is running
  /// The copy of the log in a file (StartLogFile); null when there is none.
  std::unique_ptr<platform::OutputFile> logFile;
};

extern LogState logState;

/// The line that opens and closes a phase of the log: two empty lines and twelve hyphens.
inline constexpr std::u16string_view kSeparator = u"\r\n\r\n------------\r\n";

/// Appends text and a line break to the log: standard output, the log file while there is one,
/// and, with a display, the log window, which it shows with the caption set by SetLogCaption. On
/// standard output and in the file "\r\n" is written as "\n" and every other control character but
/// tab, carriage return and line feed is shown escaped ("\x1b"), so that no page or tool can
/// command the terminal.
void LogText(std::u16string_view text);

/// From now on the log is also written to the file at path, as standard output shows it,
/// replacing what the file held. False, and no file, when it cannot be opened.
bool StartLogFile(const std::string& path);

/// Closes the log file, if there is one.
void StopLogFile();

/// Makes title the log window's caption: the run driver and the Test command set it to the title
/// of the job they start.
void SetLogCaption(std::u16string_view title);

/// Logs message and returns it as a failed outcome.
Outcome Failure(std::u16string message);

/// Dispatches the pending window events and moves the tool output collected so far into the log as
/// one entry, the lines that TakeToolLines makes of it (no entry when there are none); logs how
/// much output was left out, if any. Never waits, and takes one pass: what arrives meanwhile waits
/// for the next call, so that a tool that floods its output cannot keep the caller from its abort
/// check. Does not report the abort: callers poll it.
void PumpMessages();

/// Tool output kept in lastToolOutput.
inline constexpr size_t kKeptToolOutput = 16 * 1024;

/// Forgets the tool output kept so far, and the line it left open: a tool starts.
void ForgetToolOutput();

/// After a tool has ended: waits (at most kFlushWait) until the reader thread has collected all
/// that is in the pipe, then pumps it into the log and ends the tool's open line (EndToolLines),
/// so that a tool's last words come before whatever is logged next.
void FlushChildOutput();

inline constexpr std::chrono::milliseconds kFlushWait{1000};

/// Creates the child-output pipe and starts the reader thread. False when the pipe cannot be made.
bool StartChildOutput();

/// Closes the program's write end of the pipe, waits for the reader thread to end (when no child
/// holds the write end any more) and closes the read end. Output still pending is never shown.
/// A background process that a tool left behind may hold the write end for ever, so the wait is
/// bounded by kReaderShutdownWait; the reader is then stopped.
void StopChildOutput();

inline constexpr std::chrono::milliseconds kReaderShutdownWait{2000};

/// The reader thread: reads the pipe 1024 bytes at a time, each chunk cut at its first zero byte
/// and converted on its own, into pendingOutput (bounded by kMaxPendingOutput); ends when the read
/// fails or the pipe is closed.
void OutputReaderThread();

/// From now on standard output is written by a thread of its own, and LogText only queues
/// (bounded by kMaxQueuedStandardOutput; what is left out is counted in one line).
void StartStandardOutputWriter();

/// Writes what is queued and stops the writer; gives up on what standard output has not taken
/// when it took nothing for kStalledOutputWait.
void StopStandardOutputWriter();

inline constexpr std::chrono::milliseconds kStalledOutputWait{1000};

}  // namespace airtrove
