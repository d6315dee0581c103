/*
 * Prepares message text for standard error: each CRLF pair loses its carriage return, then the
 * text is written with a line feed and flushed at once.
 */
#include "platform/message_text.h"

#include <cstdio>

namespace airtrove::platform {

std::string WithoutCarriageReturns(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR right before an LF is dropped, so "a\r\nb\r" gives "a\nb\r".
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    result += text[i];
  }
  return result;
}

void WriteMessageToStandardError(std::string_view text) {
  std::string line = WithoutCarriageReturns(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace airtrove::platform
