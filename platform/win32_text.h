// The Windows backend's edge: the core hands UTF-8, the W functions take UTF-16.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace airtrove::platform {

/// UTF-8 as UTF-16 (an invalid byte becomes U+FFFD).
inline std::wstring Widen(std::string_view text) {
  if (text.empty()) return {};
  int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

/// UTF-16 as UTF-8 (an unpaired surrogate becomes U+FFFD).
inline std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                   0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

/// Closes a kernel handle when it goes out of scope.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  /// True for a handle that names something (neither null nor INVALID_HANDLE_VALUE).
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

/// Writes all of bytes to file; adds the bytes written to *written when given. False (the last
/// error set) on a failure.
inline bool WriteAll(HANDLE file, std::string_view bytes, uint64_t* written = nullptr) {
  while (!bytes.empty()) {
    DWORD ask = static_cast<DWORD>(bytes.size() < (1u << 30) ? bytes.size() : (1u << 30));
    DWORD count = 0;
    if (!WriteFile(file, bytes.data(), ask, &count, nullptr)) return false;
    bytes.remove_prefix(count);
    if (written) *written += count;
  }
  return true;
}

}  // namespace airtrove::platform
