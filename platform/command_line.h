// Splitting a command-line text into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace airtrove::platform {

/// Splits a command line into its arguments by the rules of the Microsoft C runtime: spaces and
/// tabs separate arguments; a double quote starts or ends a quoted part, in which spaces are kept;
/// "" inside a quoted part is one literal quote; 2n backslashes before a quote give n backslashes
/// and the quote keeps its meaning, 2n+1 give n backslashes and a literal quote; backslashes
/// before any other character are literal. The first argument, the program, ends at its closing
/// quote or at the first space or tab, with no backslash rule.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace airtrove::platform
