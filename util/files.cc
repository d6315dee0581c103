/*
 * Thin wrappers that convert UTF-16 paths and text to UTF-8 and pass them to the platform layer.
 */
#include "util/files.h"

#include "platform/files.h"
#include "util/text.h"

namespace airtrove {

uint32_t FileSize(std::u16string_view fileName) {
  // The narrowing cast keeps the low 32 bits: 4 GiB + 10 bytes gives 10.
  return static_cast<uint32_t>(FullFileSize(fileName));
}

uint64_t FullFileSize(std::u16string_view fileName) {
  // value_or(0) merges a missing, folder or unreadable path with an empty file.
  return platform::RegularFileSize(ToNarrow(fileName)).value_or(0);
}

bool FileExists(std::u16string_view path) { return platform::PathExists(ToNarrow(path)); }

bool WriteTextFile(std::u16string_view fileName, std::u16string_view content) {
  return platform::WriteWholeFile(ToNarrow(fileName), ToNarrow(content));
}

std::u16string LastErrorText() { return ToWide(platform::ErrorMessage(platform::LastError())); }

}  // namespace airtrove
