/*
 * Walks the line once with a single index: a first loop takes the program name, then the main loop
 * skips blanks and builds each further argument.
 */
#include "platform/command_line.h"

namespace airtrove::platform {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> arguments;
  size_t i = 0;

  // The program name: quotes group, backslashes are plain.
  std::string program;
  bool quoted = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && IsBlank(c)) break;
    program += c;
  }
  // Pushed even for an empty line, so the result always holds at least the program.
  arguments.push_back(program);

  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    // Blanks at the end stop the split without adding an empty argument.
    if (i >= line.size()) break;
    std::string argument;
    quoted = false;
    while (i < line.size()) {
      char c = line[i];
      if (c == '\\') {
        size_t count = 0;
        while (i < line.size() && line[i] == '\\') ++count, ++i;
        // Three backslashes and a quote give one backslash and a literal quote; two give one
        // backslash, and the quote is left for the next pass to toggle quoting.
        if (i < line.size() && line[i] == '"') {
          argument.append(count / 2, '\\');
          if (count % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(count, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';  // "" inside quotes: a literal quote, still quoted
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      if (!quoted && IsBlank(c)) break;
      argument += c;
      ++i;
    }
    arguments.push_back(argument);
  }
  return arguments;
}

}  // namespace airtrove::platform
