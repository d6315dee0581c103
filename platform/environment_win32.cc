#include "platform/environment.h"

#include "platform/win32_text.h"

#include <algorithm>

#include "platform/files.h"

namespace airtrove::platform {
namespace {

std::atomic<std::atomic<bool>*> terminationFlag{nullptr};
// The first console event that set the flag; -1 while none has.
std::atomic<long> receivedEvent{-1};
// Set at shutdown, so that a console that is closing waits for the program's clean end.
HANDLE shutdownDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);

constexpr DWORD kCloseGraceMilliseconds = 4500;  // the system ends the process after 5 s

BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::atomic<bool>* flag = terminationFlag.load();
  if (flag == nullptr) return FALSE;
  long none = -1;
  receivedEvent.compare_exchange_strong(none, static_cast<long>(event));
  flag->store(true);
  // After a close, log-off or shut-down event the process ends as soon as this returns: give
  // the job the time to stop its tool and finish.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    WaitForSingleObject(shutdownDone, kCloseGraceMilliseconds);
  }
  return TRUE;
}

// The length of the longest start of text that ends with a whole UTF-8 sequence (all of text
// when it ends in something that is no sequence's start).
size_t WholeUtf8Prefix(std::string_view text) {
  size_t i = text.size();
  size_t following = 0;
  while (i > 0 && following < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++following;
  }
  if (i <= 1) return text.size();
  unsigned char lead = static_cast<unsigned char>(text[i - 1]);
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return length > following + 1 ? i - 1 : text.size();
}

}  // namespace

// The tools are kept in the Windows folder, where their installers put them.
std::string FindInSearchPath(const std::string& name) {
  wchar_t folder[MAX_PATH];
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::string path = Narrow(std::wstring_view(folder, length)) + "\\" + name + ".exe";
  return PathExists(path) ? path : std::string();
}

std::string ExecutablePath() {
  std::wstring path(MAX_PATH, L'\0');
  while (true) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return Narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

// The pipe of a tool is passed by an explicit handle list, never by a standard handle's number.
void EnsureStandardDescriptors() {}

void RouteTerminationSignals(std::atomic<bool>* flag) {
  if (flag != nullptr) {
    receivedEvent = -1;
    ResetEvent(shutdownDone);
  } else {
    SetEvent(shutdownDone);
  }
  terminationFlag = flag;
  SetConsoleCtrlHandler(OnConsoleEvent, flag != nullptr);
}

std::optional<size_t> WriteToStandardOutput(std::string_view bytes, int) {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output == nullptr || output == INVALID_HANDLE_VALUE) return std::nullopt;
  if (bytes.empty()) return 0;
  DWORD mode;
  if (GetConsoleMode(output, &mode)) {
    // A console shows UTF-16 whatever its code page.
    size_t whole = WholeUtf8Prefix(bytes.substr(0, 4096));
    std::wstring text = Widen(bytes.substr(0, whole));
    DWORD written = 0;
    if (!WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
      return std::nullopt;
    }
    return whole;
  }
  DWORD written = 0;
  DWORD ask = static_cast<DWORD>(std::min<size_t>(bytes.size(), 4096));
  if (!WriteFile(output, bytes.data(), ask, &written, nullptr)) return std::nullopt;
  return written;
}

std::string ReceivedTerminationSignal() {
  switch (receivedEvent.load()) {
    case CTRL_C_EVENT:
      return "Ctrl+C";
    case CTRL_BREAK_EVENT:
      return "Ctrl+Break";
    case CTRL_CLOSE_EVENT:
      return "closing the console";
    case CTRL_LOGOFF_EVENT:
      return "logging off";
    case CTRL_SHUTDOWN_EVENT:
      return "shutting down";
    default:
      return {};
  }
}

char32_t SimpleUpperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  CharUpperBuffW(&unit, 1);
  return static_cast<char32_t>(unit);
}

}  // namespace airtrove::platform
