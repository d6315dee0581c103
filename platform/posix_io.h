// What the POSIX backend files share of their own: writing all of a buffer to a descriptor.
#pragma once

#include <cstdint>
#include <string_view>

namespace airtrove::platform {

/// Writes all of bytes to fd, again after an interrupted write; adds the bytes written to
/// *written when given. False (errno set) on a failure.
bool WriteAll(int fd, std::string_view bytes, uint64_t* written = nullptr);

}  // namespace airtrove::platform
