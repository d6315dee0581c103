// A file that a download writes into, from its start or after what an earlier run left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace airtrove::platform {

/// A file open for writing at its end; closed by the destructor.
class OutputFile {
 public:
  enum class Mode {
    append,  // created when missing, written after what it holds
    replace  // created when missing, emptied first
  };

  OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  /// Opens path (mode 0666 less the umask for a new file). False (LastError set) when it cannot.
  bool Open(const std::string& path, Mode mode);
  /// Writes all of bytes at the end; false (LastError set) on failure.
  bool Write(std::string_view bytes);
  /// The file's length now.
  uint64_t size() const { return size_; }
  /// Closes the file; false (LastError set) when the data did not reach it.
  bool Close();

 private:
  struct State;
  std::unique_ptr<State> state_;
  uint64_t size_ = 0;
};

/// Cuts the file at path to size bytes; false (LastError set) when it cannot.
bool CutFile(const std::string& path, uint64_t size);

/// Writes bytes into the existing file at path from offset on; false (LastError set) when it
/// cannot.
bool WriteFileAt(const std::string& path, uint64_t offset, std::string_view bytes);

}  // namespace airtrove::platform
