// The tests' helpers on Windows: temporary folders and files, with paths in UTF-8.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/posix_shim_win32.h"
#include "tests/support.h"

namespace airtrove::testing {
// Declared outside the anonymous namespace so the file-scope shim functions below can convert
// paths.
std::wstring PathOfForShim(const std::string& utf8);
}

namespace airtrove::testing {
namespace {

std::filesystem::path PathOf(const std::string& utf8) {
  // Building from a u8string makes std::filesystem read the bytes as UTF-8 rather than in the
  // system code page.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

std::wstring PathOfForShim(const std::string& utf8) { return PathOf(utf8).wstring(); }

ScopedTempDir::ScopedTempDir() {
  // The counter keeps names distinct for folders that one process makes within the same tick.
  static std::atomic<unsigned> counter{0};
  std::filesystem::path base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate =
        base / ("airtrove-test." + std::to_string(GetCurrentProcessId()) + "." +
                std::to_string(GetTickCount64() % 100000) + "." + std::to_string(counter++));
    std::error_code error;
    // create_directory returns false when the name is taken, and the next attempt tries a new one;
    // after 100 failures the constructor throws.
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = Utf8Of(candidate);
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

ScopedTempDir::~ScopedTempDir() {
  std::error_code error;
  std::filesystem::remove_all(PathOf(path_), error);
}

// The mode parameter is ignored here.
void WriteFile(const std::string& path, const std::string& content, int) {
  std::ofstream file(PathOf(path), std::ios::binary | std::ios::trunc);
  file << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(PathOf(path), std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  return content.str();
}

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(PathOf(path), error);
}

std::vector<std::string> ListFolder(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PathOf(path))) {
    names.push_back(Utf8Of(entry.path().filename()));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string BinaryPath(const std::string& name) {
  return std::string(AIRTROVE_BINARY_DIR) + "/" + name;
}

void CopyFakeTool(const std::string& path) {
  std::filesystem::copy_file(PathOf(BinaryPath("tests/fake_tool.exe")), PathOf(path));
}

bool ProcessAlive(pid_t pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  // A zero-length wait that times out means the process object is not signalled, so the process
  // has not ended.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

}  // namespace airtrove::testing

// Only times[1], the modification time, is applied, in whole seconds; the access time is passed as
// null. FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well as files.
int utimensat(int, const char* path, const struct timespec times[2], int) {
  std::string utf8 = path;
  HANDLE file = CreateFileW(airtrove::testing::PathOfForShim(utf8).c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  ULARGE_INTEGER ticks;
  // FILETIME counts 100-nanosecond steps from 1601, which is 11644473600 seconds before the Unix
  // epoch: tv_sec 1 gives (1 + 11644473600) × 10^7 = 116444736010000000.
  ticks.QuadPart = (static_cast<uint64_t>(times[1].tv_sec) + 11644473600u) * 10000000u;
  FILETIME modified{ticks.LowPart, ticks.HighPart};
  BOOL set = SetFileTime(file, nullptr, nullptr, &modified);
  CloseHandle(file);
  return set ? 0 : -1;
}

// The size is set by moving the file pointer to length and ending the file there, so the pointer
// is left at length.
int ftruncate(int fd, long long length) {
  HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  LARGE_INTEGER end;
  end.QuadPart = length;
  return file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, end, nullptr, FILE_BEGIN) &&
                 SetEndOfFile(file)
             ? 0
             : -1;
}

// The mode is ignored, and _wmkdir's result, 0 or -1, is passed back unchanged.
int mkdir(const char* path, int) { return _wmkdir(airtrove::testing::PathOfForShim(path).c_str()); }
