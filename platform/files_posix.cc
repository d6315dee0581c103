/*
 * POSIX versions of the platform's file helpers: sizes, reads of a file's start, free space,
 * times, whole-file writes, renames, deletes and folder listings. Each helper is a thin call on
 * the system that returns false or nothing on failure and leaves errno as the reason for LastError
 * and ErrorMessage. MappedFile, NewFile and FileLock keep their mapping or descriptor in a private
 * State, and their destructors release it. A NewFile is made by CreateUnique, filled by Write
 * through WriteAll, and finished by Close, which syncs before closing. A FileLock holds an flock
 * on an open descriptor until Unlock or destruction.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/folder.h"
#include "platform/posix_io.h"

namespace airtrove::platform {

int LastError() { return errno; }

std::string ErrorMessage(int error) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not be in buffer.
  return strerror_r(error, buffer, sizeof buffer);
}

std::string DiskFullMessage() { return ErrorMessage(ENOSPC); }

bool PathExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

std::optional<uint64_t> RegularFileSize(const std::string& path) {
  // O_NONBLOCK makes opening a named pipe return at once instead of waiting for a writer; the
  // descriptor is used only for fstat.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info;
  bool ok = fstat(fd, &info) == 0;
  // close may overwrite errno, so the reason fstat failed is saved and put back.
  int error = errno;
  close(fd);
  if (!ok) {
    errno = error;
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    // A folder reports EISDIR; anything else that is not a regular file, such as a pipe, device or
    // socket, reports EINVAL.
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  return static_cast<uint64_t>(info.st_size);
}

std::optional<std::string> ReadFileStart(const std::string& path, size_t maxBytes) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // The buffer is sized to maxBytes and then trimmed to what was read: a 10-byte file read with
  // maxBytes 4096 gives 10 bytes, and a read error after some bytes still returns those bytes.
  std::string bytes(maxBytes, '\0');
  size_t filled = 0;
  while (filled < maxBytes) {
    ssize_t count = read(fd, bytes.data() + filled, maxBytes - filled);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    filled += static_cast<size_t>(count);
  }
  close(fd);
  bytes.resize(filled);
  return bytes;
}

std::optional<uint64_t> AvailableSpace(const std::string& path) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // Blocks free to an unprivileged user times the fragment size: 1000 blocks of 4096 bytes give
  // 4,096,000.
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::optional<bool> FileSystemFull(const std::string& path, uint64_t minFreeBytes) {
  struct statvfs info;
  if (statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // A file system that does not count its files (f_files 0) never runs out of them.
  bool noFreeFile = info.f_files != 0 && info.f_favail == 0;
  return noFreeFile || static_cast<uint64_t>(info.f_bavail) * info.f_frsize < minFreeBytes;
}

std::optional<int64_t> ModificationTime(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  // Whole seconds only; the nanoseconds in st_mtim are dropped.
  return static_cast<int64_t>(info.st_mtim.tv_sec);
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = WriteAll(fd, bytes);
  int error = errno;
  close(fd);
  errno = error;
  return written;
}

bool MakeExecutable(const std::string& path) { return chmod(path.c_str(), 0755) == 0; }

bool DeleteFile(const std::string& path) { return unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return rename(from.c_str(), to.c_str()) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  errno = ENOTDIR;
  return false;
}

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

FileUrlPath SplitForFileUrl(std::string_view path) { return {{}, std::string(path)}; }

std::string CurrentDirectory() {
  std::string path(4096, '\0');
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles from 4096 to
  // 8192 and so on; any other error gives an empty string.
  while (getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return {};
    path.resize(path.size() * 2);
  }
  // Trims the buffer to the text before its terminating zero.
  path.resize(std::strlen(path.c_str()));
  return path;
}

bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries) {
  Folder opened;
  return opened.Open(folder) && opened.List(entries);
}

struct MappedFile::State {
  void* view = nullptr;
  uint64_t size = 0;
};

MappedFile::MappedFile() : state_(std::make_unique<State>()) {}

MappedFile::~MappedFile() {
  if (state_->view != nullptr) munmap(state_->view, state_->size);
}

const unsigned char* MappedFile::data() const {
  return static_cast<const unsigned char*>(state_->view);
}

uint64_t MappedFile::size() const { return state_->size; }

bool MappedFile::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info;
  // An empty file is refused because mmap of zero length fails.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) {
    close(fd);
    return false;
  }
  void* view = mmap(nullptr, info.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);  // the mapping keeps the file open
  if (view == MAP_FAILED) return false;
  // A hint that the view is read front to back, so the kernel reads ahead; its result is not
  // checked.
  madvise(view, info.st_size, MADV_SEQUENTIAL);
  state_->view = view;
  state_->size = static_cast<uint64_t>(info.st_size);
  return true;
}

struct NewFile::State {
  int fd = -1;
};

NewFile::NewFile() : state_(std::make_unique<State>()) {}

NewFile::~NewFile() {
  if (state_->fd >= 0) close(state_->fd);
}

bool NewFile::CreateUnique(const std::string& stem) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The process id separates processes and the counter is shared by every NewFile in this one,
    // so stem "out" in process 1234 tries "out.1234.0.tmp", then "out.1234.1.tmp" if that name is
    // taken.
    path_ = stem + "." + std::to_string(getpid()) + "." + std::to_string(counter++) + ".tmp";
    // O_EXCL fails with EEXIST when the name exists, so an existing file is never opened or
    // truncated.
    state_->fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (state_->fd >= 0) return true;
    // Any error other than a taken name ends the attempts; path_ is then cleared.
    if (errno != EEXIST) break;
  }
  path_.clear();
  return false;
}

// Loops because write may take fewer bytes than it was given; the rest is written from where it
// stopped. When written is given, each byte count is added to it, not assigned.
bool WriteAll(int fd, std::string_view bytes, uint64_t* written) {
  while (!bytes.empty()) {
    ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(count));
    if (written) *written += static_cast<uint64_t>(count);
  }
  return true;
}

bool NewFile::Write(std::string_view bytes) { return WriteAll(state_->fd, bytes); }

bool NewFile::Close() {
  int fd = state_->fd;
  // The descriptor is cleared first, so the destructor never closes it again, even when fsync or
  // close fails.
  state_->fd = -1;
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  bool synced = fsync(fd) == 0;
  int error = errno;
  bool closed = close(fd) == 0;
  // When fsync failed its errno is reported; otherwise close's own errno stands.
  if (!synced) errno = error;
  return synced && closed;
}

struct FileLock::State {
  int fd = -1;
};

FileLock::FileLock() : state_(std::make_unique<State>()) {}
FileLock::FileLock(FileLock&&) noexcept = default;
FileLock& FileLock::operator=(FileLock&&) noexcept = default;

FileLock::~FileLock() { Unlock(); }

FileLock::Result FileLock::TryLock(const std::string& path) {
  // Any lock already held is released first, so one FileLock holds at most one file.
  Unlock();
  // A moved-from FileLock has no State and gets a new one here.
  if (!state_) state_ = std::make_unique<State>();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return Result::failed;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    close(fd);
    errno = error;
    // LOCK_NB returns at once: EWOULDBLOCK means the lock is held elsewhere and gives busy, and
    // any other error gives failed.
    return error == EWOULDBLOCK ? Result::busy : Result::failed;
  }
  state_->fd = fd;
  return Result::locked;
}

void FileLock::Unlock() {
  if (!state_) return;                     // moved from
  if (state_->fd >= 0) close(state_->fd);  // closing releases the lock
  state_->fd = -1;
}

}  // namespace airtrove::platform
