/*
 * Backs OutputFile with a Windows handle: Open reads the file's length into size_, Write hands the
 * bytes and size_ to WriteAll, and Close releases the handle before closing it; CutFile and
 * WriteFileAt each open an existing file by path for one change.
 */
#include <windows.h>

#include <algorithm>

#include "platform/output_file.h"
#include "platform/win32_text.h"

namespace airtrove::platform {

struct OutputFile::State {
  UniqueHandle file;
};

OutputFile::OutputFile() : state_(std::make_unique<State>()) {}

OutputFile::~OutputFile() = default;

bool OutputFile::Open(const std::string& path, Mode mode) {
  // OPEN_ALWAYS keeps what an earlier run wrote, while CREATE_ALWAYS empties an existing file.
  DWORD disposition = mode == Mode::replace ? CREATE_ALWAYS : OPEN_ALWAYS;
  // Without FILE_WRITE_DATA every write lands at the end of the file; other processes may only
  // read it meanwhile.
  state_->file.reset(CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!state_->file) return false;
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(state_->file.get(), &length)) return false;
  size_ = static_cast<uint64_t>(length.QuadPart);
  return true;
}

bool OutputFile::Write(std::string_view bytes) {
  return WriteAll(state_->file.get(), bytes, &size_);
}

bool OutputFile::Close() {
  if (!state_->file) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return CloseHandle(state_->file.release()) != 0;
}

bool CutFile(const std::string& path, uint64_t size) {
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  // SetEndOfFile cuts or extends the file at the pointer set just before it.
  return SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(file.get());
}

bool WriteFileAt(const std::string& path, uint64_t offset, std::string_view bytes) {
  UniqueHandle file(CreateFileW(Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  OVERLAPPED at{};
  // The 64-bit offset is split into its low and high 32 bits: 5 GiB gives OffsetHigh 1 and Offset
  // 1 GiB.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD written = 0;
  if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at)) {
    return false;
  }
  if (written == bytes.size()) return true;
  SetLastError(ERROR_DISK_FULL);
  return false;
}

}  // namespace airtrove::platform
