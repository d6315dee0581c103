#include "log/tool_lines.h"

#include <algorithm>

namespace airtrove {
namespace {

using Escape = ToolLines::Escape;

constexpr char16_t kEsc = 0x1b;

// The line without the blanks at its end: empty when it says nothing.
std::u16string_view Said(std::u16string_view line) {
  size_t end = line.find_last_not_of(u" \t");
  return end == std::u16string_view::npos ? std::u16string_view() : line.substr(0, end + 1);
}

void Emit(std::u16string& out, std::u16string_view line) {
  if (!out.empty()) out += u'\n';
  out += line;
}

// Logs the open line as it stands, now, unless the log shows it so already: all of it, or, while
// it has only grown since the log showed it (a line written in pieces), what it has grown by.
void Show(ToolLines& lines, std::u16string_view now, std::u16string& out) {
  if (now.empty() || now == lines.shown) return;
  std::u16string_view news = now;
  if (lines.redrawn.empty() && !lines.shown.empty() && now.starts_with(lines.shown)) {
    news.remove_prefix(lines.shown.size());
    news.remove_prefix(std::min(news.find_first_not_of(u" \t"), news.size()));
  }
  Emit(out, news);
  lines.shown.assign(now);
}

void EndLine(ToolLines& lines, std::u16string& out) {
  std::u16string_view said = Said(lines.segment);
  Show(lines, said.empty() ? std::u16string_view(lines.redrawn) : said, out);
  lines.segment.clear();
  lines.redrawn.clear();
  lines.shown.clear();
}

void CarriageReturn(ToolLines& lines) {
  std::u16string_view said = Said(lines.segment);
  if (!said.empty()) lines.redrawn.assign(said);
  lines.segment.clear();
}

void Backspace(std::u16string& segment) {
  if (segment.empty()) return;
  bool lowSurrogate = segment.back() >= 0xdc00 && segment.back() <= 0xdfff;
  segment.pop_back();
  if (lowSurrogate && !segment.empty() && segment.back() >= 0xd800 && segment.back() <= 0xdbff) {
    segment.pop_back();
  }
}

// Feeds c to the escape sequence under way. False when there is none, or when c ends it without
// belonging to it: c is then text.
bool InSequence(ToolLines& lines, char16_t c) {
  switch (lines.escape) {
    case Escape::none:
      return false;
    case Escape::escape:
      if (c == u'[') {
        lines.escape = Escape::csi;
      } else if (c == u']' || c == u'P' || c == u'X' || c == u'^' || c == u'_') {
        lines.escape = Escape::string;
      } else if (c >= 0x20 && c <= 0x2f) {
        lines.escape = Escape::intermediate;
      } else if (c >= 0x30 && c <= 0x7e) {
        lines.escape = Escape::none;
      } else if (c != kEsc) {
        lines.escape = Escape::none;
        return false;
      }
      return true;
    case Escape::intermediate:
      if (c >= 0x20 && c <= 0x2f) return true;
      lines.escape = Escape::none;
      return c >= 0x30 && c <= 0x7e;
    case Escape::csi:
      if (c >= 0x20 && c <= 0x3f) return true;
      lines.escape = Escape::none;
      return c >= 0x40 && c <= 0x7e;
    case Escape::string:
      if (c == u'\n') {
        lines.escape = Escape::none;
        return false;
      }
      if (c == 0x07 || c == 0x9c) lines.escape = Escape::none;
      if (c == kEsc) lines.escape = Escape::stringEscape;
      return true;
    case Escape::stringEscape:
      if (c == u'\\') {
        lines.escape = Escape::none;
        return true;
      }
      // Anything but ST ends the string, and the ESC starts a sequence of its own.
      lines.escape = Escape::escape;
      return InSequence(lines, c);
  }
  return false;
}

// One character of the text outside escape sequences.
void Text(ToolLines& lines, char16_t c, std::u16string& out) {
  switch (c) {
    case u'\n':
      return EndLine(lines, out);
    case u'\r':
      return CarriageReturn(lines);
    case u'\b':
      return Backspace(lines.segment);
    case kEsc:
      lines.escape = Escape::escape;
      return;
    case 0x9b:
      lines.escape = Escape::csi;
      return;
    case 0x90:  // DCS
    case 0x98:  // SOS
    case 0x9d:  // OSC
    case 0x9e:  // PM
    case 0x9f:  // APC
      lines.escape = Escape::string;
      return;
    default:
      break;
  }
  if ((c < 0x20 && c != u'\t') || (c >= 0x7f && c <= 0x9f)) return;
  lines.segment += c;
  if (lines.segment.size() >= kMaxToolLine) EndLine(lines, out);
}

}  // namespace

std::u16string TakeToolLines(ToolLines& lines, std::u16string_view output) {
  std::u16string out;
  for (size_t i = 0; i < output.size(); ++i) {
    char16_t c = output[i];
    if (InSequence(lines, c)) continue;
    // A carriage return before a line feed (Windows' line end) only ends the line.
    if (c == u'\r' && i + 1 < output.size() && output[i + 1] == u'\n') continue;
    Text(lines, c, out);
  }
  // A redrawn line is shown once as it began; its redraws wait for its end.
  if (lines.redrawn.empty()) {
    Show(lines, Said(lines.segment), out);
  } else if (lines.shown.empty()) {
    Show(lines, lines.redrawn, out);
  }
  return out;
}

std::u16string EndToolLines(ToolLines& lines) {
  std::u16string out;
  EndLine(lines, out);
  lines = ToolLines{};
  return out;
}

}  // namespace airtrove
