/*
 * Builds the pieces of a tool's command line. Quoted wraps text in quotes and escapes quotes and
 * the backslashes before them. FileArgument puts "./" before a name starting with "-", then quotes
 * it. StreamAddress turns quotes into "%22" before quoting. Program quotes a path unchanged.
 */
#include "source/tool_command.h"

namespace airtrove {

std::u16string Quoted(std::u16string_view text) {
  std::u16string piece = u"\"";
  size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      piece += c;
      continue;
    }
    if (c == u'"') piece.append(backslashes + 1, u'\\');
    backslashes = 0;
    piece += c;
  }
  piece.append(backslashes, u'\\');
  return piece + u"\"";
}

std::u16string NotAnOption(std::u16string_view name) {
  if (!name.empty() && name.front() == u'-') return u"./" + std::u16string(name);
  return std::u16string(name);
}

std::u16string FileArgument(std::u16string_view name) { return Quoted(NotAnOption(name)); }

std::u16string StreamAddress(std::u16string_view streamUrl) {
  std::u16string address;
  for (char16_t c : streamUrl) {
    if (c == u'"') {
      address += u"%22";
    } else {
      address += c;
    }
  }
  return Quoted(address);
}

std::u16string Program(const std::u16string& path) { return u"\"" + path + u"\""; }

}  // namespace airtrove
