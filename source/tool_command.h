// The pieces of a tool's command line, each split back to exactly its text by the C runtime's
// rules, whatever names and addresses it holds.
#pragma once

#include <string>
#include <string_view>

namespace airtrove {

/// One piece in quotes: a quote is written \" and the backslashes right before a quote (inner or
/// closing) are doubled.
std::u16string Quoted(std::u16string_view text);

/// A file name that no tool can take for an option: "./" before one that begins with "-".
std::u16string NotAnOption(std::u16string_view name);

/// A file name as one quoted piece that is no option.
std::u16string FileArgument(std::u16string_view name);

/// A stream address as one quoted piece, any quote in it written "%22" (network data never adds
/// a piece of its own).
std::u16string StreamAddress(std::u16string_view streamUrl);

/// A tool's path as the command line's first piece.
std::u16string Program(const std::u16string& path);

}  // namespace airtrove
