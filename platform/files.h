// Files and folders: the operating system's file services as the core needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airtrove::platform {

/// The calling thread's last system error code (set by the failed call before it).
int LastError();

/// The system's own message for an error code, exactly as it gives it.
std::string ErrorMessage(int error);

/// The system's own message for a file system that is full.
std::string DiskFullMessage();

/// True when the path names anything whose attributes can be read (a file or a folder).
bool PathExists(const std::string& path);

/// The full size of the regular file at path, or nothing (LastError set) when it cannot be opened
/// for reading or is not a regular file (a folder is not a file).
std::optional<uint64_t> RegularFileSize(const std::string& path);

/// At most maxBytes from the start of the regular file at path, or nothing when it cannot be read.
std::optional<std::string> ReadFileStart(const std::string& path, size_t maxBytes);

/// The bytes that an ordinary user may still write on the file system holding path, or nothing
/// when it cannot be asked.
std::optional<uint64_t> AvailableSpace(const std::string& path);

/// Whether the file system holding path is full: fewer than minFreeBytes are left to an ordinary
/// user, or no file can be created on it any more (no inode is free: a folder of many small files
/// fills a file system that still has bytes to spare). Nothing when it cannot be asked.
std::optional<bool> FileSystemFull(const std::string& path, uint64_t minFreeBytes);

/// The modification time of path in seconds since 1970-01-01 UTC, or nothing.
std::optional<int64_t> ModificationTime(const std::string& path);

/// Creates path (mode 0666 less the umask) or truncates the existing file, and writes all of
/// bytes, again after a write that took only part of them. False (LastError set) when the file
/// cannot be created or a write fails (a full disk); what was written then stays.
bool WriteWholeFile(const std::string& path, std::string_view bytes);

/// Gives the file at path the mode rwxr-xr-x (0755); false (LastError set) when it cannot.
bool MakeExecutable(const std::string& path);

/// Removes a file; false (LastError set) when it cannot.
bool DeleteFile(const std::string& path);

/// Renames from over to, replacing to atomically; false (LastError set) when it cannot.
bool RenameFile(const std::string& from, const std::string& to);

/// True when path names a folder that can be listed; false (LastError set) otherwise: "Not a
/// directory" for anything else that exists.
bool IsFolder(const std::string& path);

/// True when path names the same place from every current folder: it begins with "/" (on
/// Windows also a drive letter and ":" followed by "\" or "/", or "\\" for a network share).
bool IsAbsolutePath(std::string_view path);

/// An absolute path split for a file:// address: the start that the address keeps as it is
/// (empty, or on Windows "/" and the drive, as in "/C:"), and the rest with "/" between names,
/// to be percent-encoded.
struct FileUrlPath {
  std::string kept;
  std::string encoded;
};
FileUrlPath SplitForFileUrl(std::string_view path);

/// The absolute path of the process's current folder (empty when it cannot be read).
std::string CurrentDirectory();

struct DirectoryEntry {
  std::string name;  // without folder
  bool isDirectory = false;
};

/// Every entry of folder except "." and "..", in the order the system lists them. False when the
/// folder cannot be opened.
bool ListDirectory(const std::string& folder, std::vector<DirectoryEntry>& entries);

/// A whole file mapped read-only into memory; unmapped and closed by the destructor.
class MappedFile {
 public:
  MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  /// Maps the regular file at path. False when it cannot be opened or mapped (an empty file cannot
  /// be mapped either).
  bool Open(const std::string& path);
  const unsigned char* data() const;
  uint64_t size() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

/// A new file opened for writing; closed by the destructor. Used to write a file under a temporary
/// name before renaming it into place.
class NewFile {
 public:
  NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile();

  /// Creates a file that does not exist yet, with the name stem + a unique suffix, mode 0666 less
  /// the umask. False (LastError set) when it cannot.
  bool CreateUnique(const std::string& stem);
  const std::string& path() const { return path_; }
  /// Writes all of bytes; false (LastError set) on failure.
  bool Write(std::string_view bytes);
  /// Flushes and closes; false (LastError set) when the data did not reach the file.
  bool Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::string path_;
};

/// An exclusive advisory lock on a file, held until the object is destroyed.
class FileLock {
 public:
  enum class Result { locked, busy, failed };
  FileLock();
  FileLock(FileLock&&) noexcept;
  FileLock& operator=(FileLock&&) noexcept;
  ~FileLock();

  /// Creates path if needed and takes the lock without waiting: busy when another holder has it,
  /// failed (LastError set) when the file cannot be created or opened.
  Result TryLock(const std::string& path);
  void Unlock();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace airtrove::platform
