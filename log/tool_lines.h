// The tools' output as the log shows it: the lines they wrote, without what they meant for a
// terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace airtrove {

/// What the log has made of a tool's output so far: where an escape sequence cut off by the end
/// of the output stands, and the line that the tool has not ended yet. Reset it when a tool starts.
struct ToolLines {
  enum class Escape {
    none,          // plain text
    escape,        // after ESC
    intermediate,  // ESC and intermediate bytes ("ESC ( B"), until the final byte
    csi,           // ESC [ or U+009B, until the final byte
    string,        // OSC, DCS, SOS, PM or APC, until BEL or ST
    stringEscape   // ESC inside a string: "\" ends it
  };
  Escape escape = Escape::none;
  std::u16string segment;  // the open line since its last carriage return
  std::u16string redrawn;  // the open line as its last carriage return left it; empty if blank
  std::u16string shown;    // what the log shows of the open line; empty while it shows none
};

/// A line longer than this is ended there, so that a tool that writes no line feed cannot fill
/// memory.
inline constexpr size_t kMaxToolLine = 1 << 20;

/// Takes the next piece of a tool's output, which may end inside a line or an escape sequence,
/// and returns the lines to log, joined by "\n" (empty when there are none):
/// - Escape sequences are dropped: CSI ("ESC [" or U+009B, parameters, a final byte), OSC, DCS,
///   SOS, PM and APC strings (up to BEL or ST; never past a line feed, so that one left open
///   cannot swallow the output), and the other ESC sequences ("ESC 7", "ESC ( B"). So are the other
///   C0 and C1 control characters, but for tab, carriage return, line feed and backspace, which
///   takes back the character before it.
/// - A carriage return (not before a line feed) starts the line over, as a terminal redraws a
///   progress line: a line is logged as its last redraw that says something.
/// - Lines of nothing but blanks are left out; blanks at the end of a line are cut.
/// - A line still open at the end of the piece is shown as far as it came, and what it grows by
///   in later pieces as it comes (its leading blanks cut), as the tool wrote it. Once redrawn, it
///   is shown once as it began (its last whole redraw) and then at its end, if it changed.
std::u16string TakeToolLines(ToolLines& lines, std::u16string_view output);

/// The tool has ended: returns its open line as it was left, unless the log already shows it so,
/// and resets lines.
std::u16string EndToolLines(ToolLines& lines);

}  // namespace airtrove
