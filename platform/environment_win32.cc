#include <io.h>
#include <shlobj.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/win32_text.h"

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

// Writes to standard output on a thread of its own. A write to a pipe nobody reads, or to a
// console paused by a selection, blocks, and Windows has no wait for a pipe's room: here only
// that thread waits, the caller at most its time-out, and the process can end with the write
// still pending. A write started is finished before the next starts: until Write returns a
// count above 0, the caller offers the same bytes again.
class OutputWriter {
 public:
  std::optional<size_t> Write(std::string_view bytes, int timeoutMilliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ == State::idle) {
      chunk_.assign(bytes.substr(0, kChunk));
      state_ = State::writing;
      if (!thread_.joinable()) thread_ = std::thread(&OutputWriter::Run, this);
      started_.notify_one();
    }
    finished_.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds),
                       [this] { return state_ == State::written; });
    if (state_ != State::written) return 0;
    state_ = State::idle;
    return result_;
  }

 private:
  enum class State { idle, writing, written };
  static constexpr size_t kChunk = 4096;

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      started_.wait(lock, [this] { return state_ == State::writing; });
      std::string chunk = chunk_;
      lock.unlock();
      std::optional<size_t> result = WriteSome(chunk);
      lock.lock();
      result_ = result;
      state_ = State::written;
      finished_.notify_one();
    }
  }

  // Writes some of bytes, blocking while standard output takes none.
  static std::optional<size_t> WriteSome(std::string_view bytes) {
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (output == nullptr || output == INVALID_HANDLE_VALUE) return std::nullopt;
    DWORD mode;
    if (GetConsoleMode(output, &mode)) {
      // A console shows UTF-16 whatever its code page.
      size_t whole = WholeUtf8Prefix(bytes);
      std::wstring text = Widen(bytes.substr(0, whole));
      DWORD written = 0;
      if (!WriteConsoleW(output, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
        return std::nullopt;
      }
      return whole;
    }
    DWORD written = 0;
    if (!WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
      return std::nullopt;
    }
    return written;
  }

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  State state_ = State::idle;
  std::string chunk_;
  std::optional<size_t> result_;
  std::thread thread_;
};

}  // namespace

// The tools are kept in the Windows folder, where their installers put them.
std::string FindInSearchPath(const std::string& name) {
  std::string path = MissingToolPath(name);
  return PathExists(path) ? path : std::string();
}

std::string MissingToolPath(const std::string& name) {
  wchar_t folder[MAX_PATH];
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return name + ".exe";
  return Narrow(std::wstring_view(folder, length)) + "\\" + name + ".exe";
}

std::string ToolInstallAdvice(const std::string& name) {
  return "Install " + name + ".exe into the Windows folder.";
}

// MPlayer's download page, which lists its builds for Windows.
std::string HelpPageUrl(std::string_view) { return "https://www.mplayerhq.hu/design7/dload.html"; }

std::string InstalledFile(std::string_view relative) {
  std::string program = ExecutablePath();
  std::string folder = program.substr(0, program.rfind('\\') + 1);
  std::string above =
      folder.size() > 1 ? folder.substr(0, folder.rfind('\\', folder.size() - 2) + 1) : folder;
  for (const std::string& prefix : {folder, above}) {
    if (prefix.empty()) continue;
    std::string path = prefix + std::string(relative);
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    if (PathExists(path)) return path;
  }
  return {};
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

// The program belongs to the Windows subsystem, so it has standard handles only when its starter
// gave it some (a redirection, a scheduler's log file). Started from a console without them, it
// writes its help and its log into that console. (The pipe of a tool is passed by an explicit
// handle list, never by a standard handle's number.)
void EnsureStandardDescriptors() {
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if ((output != nullptr && output != INVALID_HANDLE_VALUE) ||
      !AttachConsole(ATTACH_PARENT_PROCESS)) {
    return;
  }
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE current = GetStdHandle(which);
    if (current != nullptr && current != INVALID_HANDLE_VALUE) continue;
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) SetStdHandle(which, console);
  }
  // The C library's streams were opened at start-up, on no handle.
  for (FILE* stream : {stdout, stderr}) {
    int descriptor = _fileno(stream);
    intptr_t handle = descriptor < 0 ? -1 : _get_osfhandle(descriptor);
    if (handle == 0 || handle == -1 || handle == -2) std::freopen("CONOUT$", "w", stream);
  }
}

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

std::optional<size_t> WriteToStandardOutput(std::string_view bytes, int timeoutMilliseconds) {
  if (bytes.empty()) return 0;
  static OutputWriter* writer = new OutputWriter;  // its thread may outlive every caller
  return writer->Write(bytes, timeoutMilliseconds);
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

std::string RunLogFolder() {
  wchar_t base[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr,
                              SHGFP_TYPE_CURRENT, base))) {
    return {};
  }
  std::wstring folder = std::wstring(base) + L"\\Airtrove";
  if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return {};
  }
  return Narrow(folder);
}

void NotifyDesktop(const std::string&, const std::string&) {}

char32_t SimpleUpperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  if (c > 0xFFFF || (c >= 0xD800 && c <= 0xDFFF)) return c;
  wchar_t unit = static_cast<wchar_t>(c);
  CharUpperBuffW(&unit, 1);
  return static_cast<char32_t>(unit);
}

}  // namespace airtrove::platform
