/*
 * Sends each log entry to an optional observer, standard output, an optional log file and, with a
 * display, the log window, and carries the tools' output from one shared pipe into that log. A
 * reader thread appends pipe bytes to logState.pendingOutput under logLock; PumpMessages, on the
 * main thread, swaps them out, cuts them into lines with TakeToolLines and logs those, and
 * FlushChildOutput drains the pipe once a tool ends. Standard output is written directly until
 * StartStandardOutputWriter starts a writer thread; from then LogText only queues under outputLock
 * until StopStandardOutputWriter joins it.
 */
#include "log/log.h"

#include <cstdio>
#include <cstring>

#include "platform/environment.h"
#include "platform/message_text.h"
#include "platform/window.h"
#include "util/text.h"

namespace airtrove {

// Shared by the main, reader and writer threads; each field is touched only under the lock or
// thread its declaration names.
LogState logState;

namespace {

// The entry as standard output shows it: "\r\n" as "\n", other control characters escaped, and
// a line feed at the end.
std::string StandardOutputLine(std::u16string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string narrow = ToNarrow(text);
  std::string line;
  line.reserve(narrow.size() + 1);
  for (size_t i = 0; i < narrow.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(narrow[i]);
    // Only the carriage return of a "\r\n" pair is dropped, so "a\r\nb" becomes "a\nb" while a
    // lone "\r" is kept.
    if (c == '\r' && i + 1 < narrow.size() && narrow[i + 1] == '\n') continue;
    bool control = (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
    // U+0080 to U+009F (C2 80 to C2 9F): terminals take some of them for commands as well.
    bool c1 = c == 0xc2 && i + 1 < narrow.size() &&
              static_cast<unsigned char>(narrow[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(narrow[i + 1]) <= 0x9f;
    if (c1) c = static_cast<unsigned char>(narrow[++i]);
    if (!control && !c1) {
      line += static_cast<char>(c);
      continue;
    }
    // Two lowercase hex digits of c follow, so ESC (0x1b) becomes "\x1b" and DEL becomes "\x7f".
    line += c1 ? "\\u00" : "\\x";
    line += kHex[c >> 4];
    line += kHex[c & 15];
  }
  line += '\n';
  return line;
}

void WriteStandardOutput(const std::string& line) {
  // Until the writer thread is started, each line is written and flushed here, on the caller's
  // thread.
  if (!logState.writerThread.joinable()) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  std::lock_guard<std::mutex> lock(logState.outputLock);
  // A line that would take the queue past the bound is dropped whole; the running count is
  // reported just before the next line that fits.
  if (logState.queuedOutput.size() + line.size() > kMaxQueuedStandardOutput) {
    logState.droppedBytes += line.size();
    return;
  }
  if (logState.droppedBytes > 0) {
    logState.queuedOutput += "[" + std::to_string(logState.droppedBytes) +
                             " bytes of the log left out: standard output was not read]\n";
    logState.droppedBytes = 0;
  }
  logState.queuedOutput += line;
  logState.outputWaiting.notify_one();
}

void StandardOutputWriter() {
  using Clock = std::chrono::steady_clock;
  // The lock is held only while waiting and swapping, so LogText can queue while the writer is
  // blocked on a slow reader.
  std::unique_lock<std::mutex> lock(logState.outputLock);
  std::string writing;
  Clock::time_point lastProgress = Clock::now();
  while (true) {
    logState.outputWaiting.wait(
        lock, [] { return !logState.queuedOutput.empty() || logState.outputStopping; });
    // Woken with nothing queued means stopping was asked for; with lines still queued it keeps
    // writing them first.
    if (logState.queuedOutput.empty()) return;
    writing.swap(logState.queuedOutput);
    lock.unlock();
    for (size_t done = 0; done < writing.size();) {
      std::optional<size_t> count =
          platform::WriteToStandardOutput(std::string_view(writing).substr(done), 100);
      if (!count) break;  // standard output is gone: nothing more can be shown there
      if (*count > 0) lastProgress = Clock::now();
      done += *count;
      bool stopping;
      {
        std::lock_guard<std::mutex> check(logState.outputLock);
        stopping = logState.outputStopping;
      }
      // Without a stop request a stalled reader is retried indefinitely; once stopping, writing is
      // abandoned when nothing has been taken for kStalledOutputWait.
      if (stopping && Clock::now() - lastProgress >= kStalledOutputWait) return;
    }
    writing.clear();
    lock.lock();
  }
}

// Logs the lines that TakeToolLines or EndToolLines made of a tool's output, and keeps them for
// a failure to quote.
void LogToolLines(const std::u16string& lines) {
  if (lines.empty()) return;
  LogText(lines);
  std::u16string& kept = logState.lastToolOutput;
  kept += lines;
  kept += u'\n';
  // Trims from the front, so the kept text is always the newest kKeptToolOutput characters.
  if (kept.size() > kKeptToolOutput) kept.erase(0, kept.size() - kKeptToolOutput);
}

}  // namespace

void LogText(std::u16string_view text) {
  // The observer gets the entry as given; standard output and the file get the escaped line, and
  // the window gets the text with carriage returns removed.
  if (logState.observer) logState.observer(text);
  std::string line = StandardOutputLine(text);
  WriteStandardOutput(line);
  if (logState.logFile) logState.logFile->Write(line);
  if (!platform::HasDisplay()) return;
  std::string entry = platform::WithoutCarriageReturns(ToNarrow(text)) + '\n';
  platform::AppendToLogWindow(logState.caption, entry);
}

void SetLogCaption(std::u16string_view title) { logState.caption = ToNarrow(title); }

bool StartLogFile(const std::string& path) {
  auto file = std::make_unique<platform::OutputFile>();
  // When opening fails, any log file already in use stays in place.
  if (!file->Open(path, platform::OutputFile::Mode::replace)) return false;
  logState.logFile = std::move(file);
  return true;
}

void StopLogFile() {
  if (!logState.logFile) return;
  logState.logFile->Close();
  logState.logFile.reset();
}

Outcome Failure(std::u16string message) {
  LogText(message);
  return Outcome::Failed(std::move(message));
}

void PumpMessages() {
  platform::DispatchPendingEvents();
  std::u16string output;
  size_t dropped = 0;
  {
    // Both the text and the drop count are taken in one short critical section, so the reader is
    // held up only for a swap and the count matches the text.
    std::lock_guard<std::mutex> lock(logState.logLock);
    output.swap(logState.pendingOutput);
    std::swap(dropped, logState.droppedOutput);
  }
  if (!output.empty()) LogToolLines(TakeToolLines(logState.toolLines, output));
  if (dropped > 0) {
    LogText(u"[" + ToWide(std::to_string(dropped)) + u" bytes of tool output left out]");
  }
}

void ForgetToolOutput() {
  logState.lastToolOutput.clear();
  // Resetting toolLines also clears an open line and any escape sequence left unfinished by the
  // previous tool.
  logState.toolLines = ToolLines{};
}

void FlushChildOutput() {
  auto deadline = std::chrono::steady_clock::now() + kFlushWait;
  // Read in this order: bytes the reader has taken are handed over before it lets go.
  while ((logState.childOutput.Unread() > 0 || logState.readerHolds.load()) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  PumpMessages();
  // Runs even when the deadline passed, logging whatever has arrived by then and closing the
  // tool's open line.
  LogToolLines(EndToolLines(logState.toolLines));
}

bool StartChildOutput() {
  if (!logState.childOutput.Open()) return false;
  // A packaged_task gives a future that StopChildOutput can wait on with a timeout, which joining
  // a thread cannot.
  std::packaged_task<void()> reader(OutputReaderThread);
  logState.readerEnded = reader.get_future();
  logState.readerThread = std::thread(std::move(reader));
  return true;
}

void StopChildOutput() {
  // Closing this end first lets the reader see the pipe end once no child holds a copy; the read
  // end is closed only after the join, so the reader never reads a closed handle.
  logState.childOutput.CloseWriteEnd();
  if (!logState.readerThread.joinable()) return;
  if (logState.readerEnded.wait_for(kReaderShutdownWait) != std::future_status::ready) {
    logState.childOutput.InterruptReads();
  }
  logState.readerThread.join();
  logState.childOutput.CloseReadEnd();
}

void OutputReaderThread() {
  char chunk[1024 + 1];
  while (logState.childOutput.WaitForData()) {
    // Set before Read, so FlushChildOutput never sees an empty pipe and a released reader while
    // bytes are in flight.
    logState.readerHolds = true;
    size_t count = logState.childOutput.Read(chunk, 1024);
    if (count == 0) break;
    chunk[count] = '\0';
    // strlen stops at the first zero byte, so a chunk "ab\0cd" contributes only "ab"; later chunks
    // are unaffected.
    std::u16string text = ToWide(std::string_view(chunk, std::strlen(chunk)));
    {
      std::lock_guard<std::mutex> lock(logState.logLock);
      if (logState.pendingOutput.size() + text.size() <= kMaxPendingOutput) {
        logState.pendingOutput += text;
      } else {
        // The bound is checked in characters but the loss is counted in bytes read.
        logState.droppedOutput += count;
      }
    }
    logState.readerHolds = false;
  }
  logState.readerHolds = false;
}

void StartStandardOutputWriter() {
  // Flushes what was written directly, so it comes out before anything the new thread writes.
  std::fflush(stdout);
  logState.outputStopping = false;
  logState.writerThread = std::thread(StandardOutputWriter);
}

void StopStandardOutputWriter() {
  if (!logState.writerThread.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(logState.outputLock);
    logState.outputStopping = true;
  }
  logState.outputWaiting.notify_one();
  logState.writerThread.join();
  // Anything the writer gave up on is discarded; later lines are written directly, since the
  // thread is no longer joinable.
  logState.queuedOutput.clear();
}

}  // namespace airtrove
