// The progress log, the pipe that carries the tools' output into it, and the message pump.
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "job/outcome.h"
#include "platform/process.h"

namespace airtrove {

struct LogState {
  std::mutex logLock;           // guards pendingOutput, and nothing else
  std::u16string pendingOutput;  // tool output read by the reader thread, not yet logged
  platform::Pipe childOutput;    // every tool's standard output; read by the reader thread
  std::thread readerThread;      // runs OutputReaderThread from start-up to shutdown
  std::future<void> readerEnded;  // ready once OutputReaderThread has returned
  /// Called with every entry as LogText receives it (tests watch the log through it).
  std::function<void(std::u16string_view)> observer;
  std::string caption;  // the log window's caption: the title of the job that is running
};

extern LogState logState;

/// The line that opens and closes a phase of the log: two empty lines and twelve hyphens.
inline constexpr std::u16string_view kSeparator = u"\r\n\r\n------------\r\n";

/// Appends text and a line break to the log: standard output (with "\r\n" written as "\n") and,
/// with a display, the log window, which it shows with the caption set by SetLogCaption.
void LogText(std::u16string_view text);

/// Makes title the log window's caption: the run driver and the Test command set it to the title
/// of the job they start.
void SetLogCaption(std::u16string_view title);

/// Logs message and returns it as a failed outcome.
Outcome Failure(std::u16string message);

/// Dispatches the pending window events and moves the collected tool output into the log as one
/// entry, until neither is left. Never waits. Does not report the abort: callers poll it.
void PumpMessages();

/// Creates the child-output pipe and starts the reader thread. False when the pipe cannot be made.
bool StartChildOutput();

/// Closes the program's write end of the pipe, waits for the reader thread to end (when no child
/// holds the write end any more) and closes the read end. Output still pending is never shown.
/// A background process that a tool left behind may hold the write end for ever, so the wait is
/// bounded by kReaderShutdownWait; the reader is then stopped.
void StopChildOutput();

inline constexpr std::chrono::milliseconds kReaderShutdownWait{2000};

/// The reader thread: reads the pipe 1024 bytes at a time, each chunk cut at its first zero byte
/// and converted on its own, into pendingOutput; ends when the read fails or the pipe is closed.
void OutputReaderThread();

}  // namespace airtrove
