// Message texts as the window backends show them, and where they go without a window.
#pragma once

#include <string>
#include <string_view>

namespace airtrove::platform {

/// text with each "\r\n" made "\n" (a lone "\r" stays).
std::string WithoutCarriageReturns(std::string_view text);

/// Writes a message that no window can show to standard error, ending it with a line feed.
void WriteMessageToStandardError(std::string_view text);

}  // namespace airtrove::platform
