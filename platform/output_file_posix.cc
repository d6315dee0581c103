/*
 * Backs OutputFile with a POSIX descriptor: Open reads the file's length into size_, Write hands
 * the bytes and size_ to WriteAll, and Close gives up the descriptor once; CutFile and WriteFileAt
 * work by path alone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/output_file.h"
#include "platform/posix_io.h"

namespace airtrove::platform {

struct OutputFile::State {
  int fd = -1;
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() {
  if (state_->fd >= 0) close(state_->fd);
}

bool OutputFile::Open(const std::string& path, Mode mode) {
  // O_APPEND puts each write at the end; replace adds O_TRUNC, so fstat then reads a length of 0.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (mode == Mode::replace ? O_TRUNC : 0);
  state_->fd = open(path.c_str(), flags, 0666);
  if (state_->fd < 0) return false;
  struct stat info;
  if (fstat(state_->fd, &info) != 0) return false;
  size_ = static_cast<uint64_t>(info.st_size);
  return true;
}

bool OutputFile::Write(std::string_view bytes) { return WriteAll(state_->fd, bytes, &size_); }

bool OutputFile::Close() {
  int fd = state_->fd;
  // Cleared first so the destructor cannot close the descriptor again.
  state_->fd = -1;
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  return close(fd) == 0;
}

bool CutFile(const std::string& path, uint64_t size) {
  return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
}

bool WriteFileAt(const std::string& path, uint64_t offset, std::string_view bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t written = pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  // Saved before close can change errno; a short write sets none, so ENOSPC is reported for it.
  int error = errno;
  bool closed = close(fd) == 0;
  if (written != static_cast<ssize_t>(bytes.size())) {
    errno = written < 0 ? error : ENOSPC;
    return false;
  }
  return closed;
}

}  // namespace airtrove::platform
