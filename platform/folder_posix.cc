/*
 * POSIX form of Folder and ReadableFile. A folder is opened once as a descriptor, and its entries
 * are then looked up and opened relative to it with openat and fstatat, so a plain name cannot
 * reach outside it. IsPlainName checks every name before it reaches the system, and StatusFrom
 * turns each stat result into a FileStatus. A ReadableFile owns its descriptor until TakeHandle
 * gives it away; moves pass the descriptor on and leave -1 behind.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/folder.h"

namespace airtrove::platform {
namespace {

FileStatus StatusFrom(const struct stat& info) {
  FileStatus status;
  status.type = S_ISREG(info.st_mode)   ? FileStatus::Type::regular
                : S_ISDIR(info.st_mode) ? FileStatus::Type::folder
                                        : FileStatus::Type::other;
  status.device = static_cast<uint64_t>(info.st_dev);
  status.inode = static_cast<uint64_t>(info.st_ino);
  // A negative st_size is reported as 0.
  status.size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
  status.modifiedSeconds = static_cast<int64_t>(info.st_mtim.tv_sec);
  status.modifiedNanoseconds = static_cast<int64_t>(info.st_mtim.tv_nsec);
  return status;
}

// A name of an entry directly in the folder: not empty, no "." or "..", no "/" or zero byte.
bool IsPlainName(std::string_view name) {
  // The name is searched for both "/" and a zero byte, hence the explicit length 2; "a/b" or ".."
  // fails with ENOENT, as if nothing were there.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
    errno = ENOENT;
    return false;
  }
  return true;
}

// Closes fd on an error path without losing the errno of the call that failed.
void CloseKeepingError(int fd) {
  int error = errno;
  close(fd);
  errno = error;
}

}  // namespace

std::optional<FileStatus> StatusOfPath(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return StatusFrom(info);
}

ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), status_(other.status_) {}

ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held before is closed before the other's is taken; self-assignment is skipped
    // so an object never closes its own descriptor.
    if (handle_ >= 0) close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    status_ = other.status_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  if (handle_ >= 0) close(handle_);
}

std::optional<std::string> ReadableFile::ReadAt(uint64_t offset, size_t count) const {
  std::string bytes(count, '\0');
  size_t filled = 0;
  while (filled < count) {
    ssize_t got =
        pread(handle_, bytes.data() + filled, count - filled, static_cast<off_t>(offset + filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

intptr_t ReadableFile::TakeHandle() { return std::exchange(handle_, -1); }

Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), status_(other.status_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) close(handle_);
    handle_ = std::exchange(other.handle_, -1);
    status_ = other.status_;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) close(handle_);
}

bool Folder::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    CloseKeepingError(fd);
    return false;
  }
  // The old folder is closed only once the new one is open, so a failed Open keeps the folder held
  // before.
  if (handle_ >= 0) close(handle_);
  handle_ = fd;
  status_ = StatusFrom(info);
  return true;
}

bool Folder::List(std::vector<DirectoryEntry>& entries) const {
  // A descriptor of its own for the listing, so that listings on several threads never share a
  // read position.
  int fd = openat(handle_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    CloseKeepingError(fd);
    return false;
  }
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    // When readdir gives no type or gives a symbolic link, fstatat follows the link: a link to a
    // folder is listed as a folder, and a dangling link as not one.
    if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
      struct stat info;
      isDirectory = fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({std::string(name), isDirectory});
  }
  closedir(dir);
  return true;
}

std::optional<FileStatus> Folder::StatusOf(std::string_view name) const {
  if (!IsPlainName(name)) return std::nullopt;
  struct stat info;
  // AT_SYMLINK_NOFOLLOW reports a link itself, which StatusFrom types as other.
  if (fstatat(handle_, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return StatusFrom(info);
}

std::optional<ReadableFile> Folder::OpenFile(std::string_view name) const {
  if (!IsPlainName(name)) return std::nullopt;
  // O_NOFOLLOW refuses a symbolic link; O_NONBLOCK keeps a named pipe from blocking the open.
  int fd = openat(handle_, std::string(name).c_str(),
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0) {
    CloseKeepingError(fd);
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    close(fd);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return std::nullopt;
  }
  // Reads and sendfile on a regular file never block on O_NONBLOCK; clear it all the same.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ReadableFile file;
  file.handle_ = fd;
  file.status_ = StatusFrom(info);
  return file;
}

}  // namespace airtrove::platform
