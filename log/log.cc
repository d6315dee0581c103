#include "log/log.h"

#include <cstdio>
#include <cstring>

#include "platform/window.h"
#include "util/text.h"

namespace airtrove {

LogState logState;

void LogText(std::u16string_view text) {
  if (logState.observer) logState.observer(text);

  std::string narrow = ToNarrow(text);
  std::string line;
  line.reserve(narrow.size() + 1);
  for (size_t i = 0; i < narrow.size(); ++i) {
    if (narrow[i] == '\r' && i + 1 < narrow.size() && narrow[i + 1] == '\n') continue;
    line += narrow[i];
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);

  if (platform::HasDisplay()) platform::AppendToLogWindow(logState.caption, line);
}

void SetLogCaption(std::u16string_view title) { logState.caption = ToNarrow(title); }

Outcome Failure(std::u16string message) {
  LogText(message);
  return Outcome::Failed(std::move(message));
}

void PumpMessages() {
  while (true) {
    platform::DispatchPendingEvents();
    std::u16string output;
    {
      std::lock_guard<std::mutex> lock(logState.logLock);
      output.swap(logState.pendingOutput);
    }
    if (output.empty()) return;
    LogText(output);
  }
}

bool StartChildOutput() {
  if (!logState.childOutput.Open()) return false;
  std::packaged_task<void()> reader(OutputReaderThread);
  logState.readerEnded = reader.get_future();
  logState.readerThread = std::thread(std::move(reader));
  return true;
}

void StopChildOutput() {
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
  while (true) {
    size_t count = logState.childOutput.Read(chunk, 1024);
    if (count == 0) return;
    chunk[count] = '\0';
    std::lock_guard<std::mutex> lock(logState.logLock);
    logState.pendingOutput += ToWide(std::string_view(chunk, std::strlen(chunk)));
  }
}

}  // namespace airtrove
