/*
 * Windows versions of the same file helpers, built on the wide-character Win32 calls. Every path
 * goes through Widen before use and text coming back goes through Narrow. A failure leaves its
 * reason in the thread's last error for LastError and ErrorMessage; where closing a handle could
 * overwrite that error, it is saved and set again. MappedFile, NewFile and FileLock keep their
 * view or handle in a private State. A NewFile is made by CreateUnique, written through WriteAll
 * and finished by Close, which flushes before closing. A FileLock holds a byte-range lock that
 * closing its handle releases.
 */
#include "platform/files.h"
#include "platform/win32_text.h"
// windows.h names DeleteFileW DeleteFile; the layer's own DeleteFile is meant below.
#undef DeleteFile

#include <algorithm>
#include <atomic>

namespace airtrove::platform {
namespace {

// With this sharing mode, others can still read, write, delete or rename the file while this
// handle is open.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Seconds from 1601-01-01 (the FILETIME epoch) to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;

UniqueHandle OpenForReading(const std::string& path) {
  // OPEN_EXISTING makes a missing file fail instead of being created.
  return UniqueHandle(CreateFileW(Widen(path).c_str(), GENERIC_READ, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The attributes of path, or INVALID_FILE_ATTRIBUTES (last error set).
DWORD Attributes(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }

// A regular file opened for reading, or an empty handle with the reason as last error: a
// folder is not a file.
UniqueHandle OpenRegularFile(const std::string& path) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return {};
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // A folder gets ERROR_ACCESS_DENIED as its reason without the open being tried.
    SetLastError(ERROR_ACCESS_DENIED);
    return {};
  }
  return OpenForReading(path);
}

}  // namespace

int LastError() { return static_cast<int>(GetLastError()); }

std::string ErrorMessage(int error) {
  wchar_t* text = nullptr;
  // FORMAT_MESSAGE_ALLOCATE_BUFFER has the system allocate the text, which is why the address of
  // the pointer is passed and LocalFree is called below; an unknown code gives an empty string.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return {};
  std::string message = Narrow(std::wstring_view(text, length));
  LocalFree(text);
  return message;
}

std::string DiskFullMessage() { return ErrorMessage(ERROR_DISK_FULL); }

bool PathExists(const std::string& path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  UniqueHandle file = OpenRegularFile(path);
  if (!file) return std::nullopt;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return std::nullopt;
  return static_cast<uint64_t>(size.QuadPart);
}

std::optional<std::string> ReadFileStart(const std::string& path, size_t maxBytes) {
  UniqueHandle file = OpenRegularFile(path);
  if (!file) return std::nullopt;
  std::string bytes(maxBytes, '\0');
  size_t filled = 0;
  while (filled < maxBytes) {
    DWORD count = 0;
    // ReadFile takes a DWORD count, so a large maxBytes is read in pieces of at most 1u << 30
    // bytes.
    DWORD ask = static_cast<DWORD>(std::min<size_t>(maxBytes - filled, 1u << 30));
    // A failed read or the end of the file stops the loop, and the bytes already read are
    // returned.
    if (!ReadFile(file.get(), bytes.data() + filled, ask, &count, nullptr) || count == 0) break;
    filled += count;
  }
  bytes.resize(filled);
  return bytes;
}

std::optional<uint64_t> AvailableSpace(const std::string& path) {
  ULARGE_INTEGER available;
  // Only the first result is asked for: the bytes free to the calling user, which quotas can make
  // smaller than the disk's free space.
  if (!GetDiskFreeSpaceExW(Widen(path).c_str(), &available, nullptr, nullptr)) return std::nullopt;
  return static_cast<uint64_t>(available.QuadPart);
}

std::optional<bool> FileSystemFull(const std::string& path, uint64_t minFreeBytes) {
  // Windows's file systems run out of bytes, not of files.
  std::optional<uint64_t> available = AvailableSpace(path);
  if (!available) return std::nullopt;
  return *available < minFreeBytes;
}

std::optional<int64_t> ModificationTime(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return std::nullopt;
  }
  ULARGE_INTEGER ticks;
  ticks.LowPart = data.ftLastWriteTime.dwLowDateTime;
  ticks.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // FILETIME counts 100-nanosecond ticks from 1601, so dividing by 10,000,000 gives seconds and
  // subtracting kEpochDifference moves the origin to 1970: 116444736000000000 ticks give
  // 11644473600 seconds, which becomes 0.
  return static_cast<int64_t>(ticks.QuadPart / 10000000) - kEpochDifference;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  // CREATE_ALWAYS creates the file or truncates an existing one; while it is written, others may
  // only read it.
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  if (WriteAll(file.get(), bytes)) return true;
  DWORD error = GetLastError();
  // Closing the handle can overwrite the last error, so the write's error is saved and restored.
  file.reset();
  SetLastError(error);
  return false;
}

// Windows has no execute permission: a file runs by its name's extension.
bool MakeExecutable(const std::string& path) { return PathExists(path); }

bool DeleteFile(const std::string& path) { return DeleteFileW(Widen(path).c_str()) != 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  // MOVEFILE_REPLACE_EXISTING lets the rename replace an existing target.
  return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool IsFolder(const std::string& path) {
  DWORD attributes = Attributes(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
  // A path that exists but is not a folder reports ERROR_DIRECTORY.
  SetLastError(ERROR_DIRECTORY);
  return false;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool StartsWithDrive(std::string_view path) {
  // Only an ASCII letter followed by a colon counts as a drive: "C:" does, "1:" does not.
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

}  // namespace

bool IsAbsolutePath(std::string_view path) {
  // "C:\a" is absolute but "C:a" is relative to that drive's current folder, so the drive must be
  // followed by a separator; without a drive, a leading separator, as in "\\server\share", makes
  // the path absolute.
  if (StartsWithDrive(path)) return path.size() >= 3 && IsSeparator(path[2]);
  return !path.empty() && IsSeparator(path.front());
}

FileUrlPath SplitForFileUrl(std::string_view path) {
  FileUrlPath parts;
  if (StartsWithDrive(path)) {
    // For "C:\a\b", kept becomes "/C:" and encoded becomes "\a\b", whose backslashes turn into "/"
    // below, giving "/a/b".
    parts.kept = "/" + std::string(path.substr(0, 2));
    path.remove_prefix(2);
  }
  parts.encoded = path;
  for (char& c : parts.encoded) {
    if (c == '\\') c = '/';
  }
  return parts;
}

std::string CurrentDirectory() {
  // Called with no buffer, this returns the length needed including the terminating zero; the
  // second call returns the length without it, so the resize drops the zero.
  DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::wstring path(length, L'\0');
  length = GetCurrentDirectoryW(length, path.data());
  path.resize(length);
  return Narrow(path);
}

bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries) {
  std::wstring pattern = Widen(folder);
  // "C:\x" becomes the pattern "C:\x\*"; a path that already ends in a separator gets only "*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  // When nothing matches, the result is success with no entries; any other failure returns false
  // with the last error set.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // Entries are appended to whatever entries already holds.
    entries.push_back({Narrow(name), (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return true;
}

struct MappedFile::State {
  const void* view = nullptr;
  uint64_t size = 0;
};

MappedFile::MappedFile() : state_(std::make_unique<State>()) {}

MappedFile::~MappedFile() {
  if (state_->view != nullptr) UnmapViewOfFile(state_->view);
}

const unsigned char* MappedFile::data() const {
  return static_cast<const unsigned char*>(state_->view);
}

uint64_t MappedFile::size() const { return state_->size; }

bool MappedFile::Open(const std::string& path) {
  UniqueHandle file = OpenRegularFile(path);
  if (!file) return false;
  LARGE_INTEGER size;
  // A mapping of an empty file cannot be made: the caller gets no data for it.
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart == 0) return false;
  // PAGE_READONLY with the sizes 0 and 0 maps the whole file at its current size.
  UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return false;
  // The view keeps the file and the mapping alive after their handles are closed.
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return false;
  state_->view = view;
  state_->size = static_cast<uint64_t>(size.QuadPart);
  return true;
}

struct NewFile::State {
  UniqueHandle file;
};

NewFile::NewFile() : state_(std::make_unique<State>()) {}

NewFile::~NewFile() = default;

bool NewFile::CreateUnique(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    path_ = stem + "." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(counter++) +
            ".tmp";
    // CREATE_NEW fails with ERROR_FILE_EXISTS when the name is taken, so an existing file is never
    // overwritten; any other error ends the attempts.
    state_->file.reset(CreateFileW(Widen(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                   CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (state_->file) return true;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  // The error is saved before path_ is cleared and set again afterwards, so the caller sees the
  // reason the create failed.
  DWORD error = GetLastError();
  path_.clear();
  SetLastError(error);
  return false;
}

bool NewFile::Write(std::string_view bytes) { return WriteAll(state_->file.get(), bytes); }

bool NewFile::Close() {
  if (!state_->file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // FlushFileBuffers writes the data to the disk before the handle closes; if it fails, its error
  // is the one reported.
  bool flushed = FlushFileBuffers(state_->file.get()) != 0;
  DWORD error = GetLastError();
  // release hands the handle over, so UniqueHandle does not close it a second time.
  bool closed = CloseHandle(state_->file.release()) != 0;
  if (!flushed) SetLastError(error);
  return flushed && closed;
}

struct FileLock::State {
  UniqueHandle file;
};

FileLock::FileLock() : state_(std::make_unique<State>()) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;

FileLock::~FileLock() { Unlock(); }

FileLock::Result FileLock::TryLock(const std::string& path) {
  Unlock();
  // A moved-from FileLock has no State and gets a new one here.
  if (!state_) state_ = std::make_unique<State>();
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return Result::failed;
  OVERLAPPED whole{};
  // The range starts at offset 0 and is MAXDWORD in both halves, the largest length, so it covers
  // the whole file. LOCKFILE_FAIL_IMMEDIATELY returns at once, and ERROR_LOCK_VIOLATION from a
  // lock held elsewhere gives busy.
  if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole)) {
    DWORD error = GetLastError();
    file.reset();
    SetLastError(error);
    return error == ERROR_LOCK_VIOLATION ? Result::busy : Result::failed;
  }
  state_->file = std::move(file);
  return Result::locked;
}

void FileLock::Unlock() {
  if (!state_) return;   // moved from
  state_->file.reset();  // closing the handle releases the lock
}

}  // namespace airtrove::platform
