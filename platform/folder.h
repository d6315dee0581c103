// A folder held open, and the files directly inside it reached by plain name: nothing outside the
// folder can be named through it, and a symbolic link is never followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace airtrove::platform {

/// What the system knows of a file without reading it.
struct FileStatus {
  enum class Type { regular, folder, other };
  Type type = Type::other;
  uint64_t device = 0;  // device and inode: the same two numbers are the same file
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t modifiedSeconds = 0;      // the modification time, seconds since 1970-01-01 UTC
  int64_t modifiedNanoseconds = 0;  // and the nanoseconds within that second

  bool SameFileAs(const FileStatus& other) const {
    return device == other.device && inode == other.inode;
  }
};

/// The status of what path names, symbolic links followed; nothing (LastError set) when it cannot
/// be read.
std::optional<FileStatus> StatusOfPath(const std::string& path);

/// A regular file opened for reading; closed by the destructor unless its descriptor was taken.
class ReadableFile {
 public:
  ReadableFile() = default;
  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  bool IsOpen() const { return handle_ >= 0; }
  /// The file's status when it was opened.
  const FileStatus& status() const { return status_; }
  /// Up to count bytes from offset (fewer at the end of the file); nothing on a read error.
  std::optional<std::string> ReadAt(uint64_t offset, size_t count) const;
  /// Hands the system's handle of the open file to another part of the platform layer (the HTTP
  /// service streams from it and closes it); the object is closed afterwards.
  intptr_t TakeHandle();

 private:
  friend class Folder;
  intptr_t handle_ = -1;  // the system's handle of the open file; -1 while closed
  FileStatus status_;
};

/// A folder opened once: its entries are listed and its files opened relative to it, by name.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder();

  /// Opens the folder at path (symbolic links followed). False (LastError set) when it is not a
  /// folder that can be opened.
  bool Open(const std::string& path);
  /// The folder's status when it was opened.
  const FileStatus& status() const { return status_; }

  /// Every entry except "." and "..", as ListDirectory gives them. False when it cannot be read.
  bool List(std::vector<DirectoryEntry>& entries) const;

  /// The status of the entry called name directly in the folder, a symbolic link's own status
  /// (type other) rather than its target's. Nothing (LastError set) when name is empty, ".",
  /// "..", holds "/" or a zero byte, or names nothing.
  std::optional<FileStatus> StatusOf(std::string_view name) const;

  /// The regular file called name directly in the folder, opened for reading. Nothing (LastError
  /// set) when name is empty, ".", "..", or holds "/" or a zero byte, when it names a symbolic
  /// link (wherever it points), when it is not a regular file, or when it cannot be opened.
  /// Opening never blocks, not even on a named pipe.
  std::optional<ReadableFile> OpenFile(std::string_view name) const;

 private:
  intptr_t handle_ = -1;  // the system's handle of the open folder; -1 while closed
  FileStatus status_;
};

}  // namespace airtrove::platform
