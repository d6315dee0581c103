// File queries, the whole-file writer and system error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace airtrove {

/// The size of a file in bytes, low 32 bits only (a file of 4 GiB + 10 bytes gives 10); 0 when it
/// is missing, a folder, or cannot be opened.
uint32_t FileSize(std::u16string_view fileName);

/// The full size of a file, for the uses where a file of 4 GiB or more must not pass for a small
/// one; 0 as FileSize.
uint64_t FullFileSize(std::u16string_view fileName);

/// True when the path's attributes can be read: a folder counts as existing.
bool FileExists(std::u16string_view path);

/// Replaces the file with content as UTF-8 (no byte-order mark, line ends unchanged). False when
/// the file cannot be created or not all bytes were written.
bool WriteTextFile(std::u16string_view fileName, std::u16string_view content);

/// The system's message for the calling thread's last error, as the system gives it.
std::u16string LastErrorText();

}  // namespace airtrove
