#include "discovery/page_scan.h"

#include <algorithm>
#include <array>
#include <vector>

#include "util/text.h"

namespace airtrove {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsLetterA(char c) { return c == 'a' || c == 'A'; }

/// Whether an anchor's "<a" or "<A" starts at page[at]: the name ends there, at a space, a tab,
/// a line break or ">", so that "<abbr>" or "<audio>" is none.
bool IsAnchorStart(std::string_view page, size_t at) {
  return at + 2 < page.size() && page[at] == '<' && IsLetterA(page[at + 1]) &&
         std::string_view(" \t\r\n>").find(page[at + 2]) != kNone;
}

/// The first occurrence of text in page that starts in [from, to).
size_t SearchBlock(std::string_view page, std::string_view text, size_t from, size_t to) {
  std::string_view window = page.substr(0, std::min(page.size(), to - 1 + text.size()));
  size_t match = window.find(text, from);
  return match < to ? match : kNone;
}

/// The anchor that a walk from the page's start remembers at position: the last anchor start at
/// or before it, unless a "/a>" or "/A>" follows that one (up to position itself).
std::optional<size_t> AnchorAt(std::string_view page, size_t position) {
  size_t anchor = position + 1;
  do {
    anchor = anchor == 0 ? kNone : page.rfind('<', anchor - 1);
  } while (anchor != kNone && !IsAnchorStart(page, anchor));
  if (anchor == kNone) return std::nullopt;
  for (size_t slash = anchor; (slash = page.find('/', slash + 1)) <= position;) {
    if (slash + 2 < page.size() && IsLetterA(page[slash + 1]) && page[slash + 2] == '>') {
      return std::nullopt;
    }
  }
  return anchor;
}

/// Whether text holds "." followed by "ram" in any letter case.
bool HoldsRamExtension(std::string_view text) {
  for (size_t dot = text.find('.'); dot != kNone; dot = text.find('.', dot + 1)) {
    if (dot + 3 < text.size() && LowerAscii(text[dot + 1]) == 'r' &&
        LowerAscii(text[dot + 2]) == 'a' && LowerAscii(text[dot + 3]) == 'm') {
      return true;
    }
  }
  return false;
}

constexpr char32_t kReplacement = 0xFFFD;

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool IsAsciiAlphanumeric(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

/// The value of the count hexadecimal digits at text[at], nothing when there are fewer.
std::optional<char32_t> HexDigits(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  char32_t value = 0;
  for (size_t i = at; i < at + count; ++i) {
    int digit = HexValue(static_cast<unsigned char>(text[i]));
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

/// The escapes of a JSON or JavaScript string undone: "\uXXXX" (a surrogate pair joined), "\xXX",
/// "\n" and its kin, and a backslash before any other character stands for that character.
std::string UndoScriptEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char escaped = text[++i];
    if (escaped == 'u' || escaped == 'x') {
      size_t digits = escaped == 'u' ? 4 : 2;
      std::optional<char32_t> value = HexDigits(text, i + 1, digits);
      if (!value) {
        out += escaped;
        continue;
      }
      i += digits;
      if (*value >= 0xD800 && *value <= 0xDBFF && text.substr(i + 1).starts_with("\\u")) {
        std::optional<char32_t> low = HexDigits(text, i + 3, 4);
        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
          *value = 0x10000 + ((*value - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
      }
      AppendUtf8(out, *value);
      continue;
    }
    constexpr std::string_view kLetters = "bfnrtv0";
    constexpr std::string_view kControls = "\b\f\n\r\t\v";
    size_t letter = kLetters.find(escaped);
    if (letter == kNone) {
      out += escaped;
    } else if (letter < kControls.size()) {
      out += kControls[letter];
    } else {
      AppendUtf8(out, 0);  // "\0": no zero may cut the link short
    }
  }
  return out;
}

/// The named character references that a link may hold. A legacy one is also taken without its
/// ";" (unless "=" follows, as in an attribute value).
struct NamedReference {
  std::string_view name;
  std::string_view text;
  bool legacy = false;
};
constexpr std::array kNamedReferences = {
    NamedReference{"amp", "&", true},
    NamedReference{"AMP", "&", true},
    NamedReference{"lt", "<", true},
    NamedReference{"LT", "<", true},
    NamedReference{"gt", ">", true},
    NamedReference{"GT", ">", true},
    NamedReference{"quot", "\"", true},
    NamedReference{"QUOT", "\"", true},
    NamedReference{"nbsp", "\u00a0", true},
    NamedReference{"apos", "'"},
    NamedReference{"sol", "/"},
    NamedReference{"colon", ":"},
    NamedReference{"quest", "?"},
    NamedReference{"equals", "="},
    NamedReference{"num", "#"},
    NamedReference{"percnt", "%"},
    NamedReference{"period", "."},
    NamedReference{"comma", ","},
    NamedReference{"semi", ";"},
    NamedReference{"excl", "!"},
    NamedReference{"plus", "+"},
    NamedReference{"commat", "@"},
    NamedReference{"lowbar", "_"},
    NamedReference{"dollar", "$"},
    NamedReference{"ast", "*"},
    NamedReference{"lpar", "("},
    NamedReference{"rpar", ")"},
    NamedReference{"lsqb", "["},
    NamedReference{"rsqb", "]"},
    NamedReference{"Tab", "\t"},
    NamedReference{"NewLine", "\n"},
};

/// Decodes the character reference that starts at text[at] (an "&") onto out; returns how many
/// characters it took, 0 when none starts there.
size_t DecodeReference(std::string_view text, size_t at, std::string& out) {
  size_t i = at + 1;
  if (i < text.size() && text[i] == '#') {
    bool hex = i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X');
    i += hex ? 2 : 1;
    size_t digitsStart = i;
    char32_t value = 0;
    for (; i < text.size(); ++i) {
      int digit = hex ? HexValue(static_cast<unsigned char>(text[i]))
                      : (IsAsciiDigit(text[i]) ? text[i] - '0' : -1);
      if (digit < 0) break;
      // Beyond U+10FFFF every value is the same replacement; stop growing before overflow.
      value = std::min<char32_t>(value * (hex ? 16 : 10) + static_cast<char32_t>(digit), 0x110000);
    }
    if (i == digitsStart) return 0;
    if (i < text.size() && text[i] == ';') ++i;
    AppendUtf8(out, value);
    return i - at;
  }
  size_t nameEnd = i;
  while (nameEnd < text.size() && IsAsciiAlphanumeric(text[nameEnd])) ++nameEnd;
  std::string_view name = text.substr(i, nameEnd - i);
  bool semicolon = nameEnd < text.size() && text[nameEnd] == ';';
  for (const NamedReference& reference : kNamedReferences) {
    if (reference.name != name) continue;
    if (!semicolon && (!reference.legacy || (nameEnd < text.size() && text[nameEnd] == '='))) {
      return 0;
    }
    out += reference.text;
    return nameEnd + (semicolon ? 1 : 0) - at;
  }
  return 0;
}

std::string DecodeCharacterReferences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t taken = text[i] == '&' ? DecodeReference(text, i, out) : 0;
    if (taken == 0) out += text[i++];
    i += taken;
  }
  return out;
}

bool SameLetter(char a, char b, bool foldCase) {
  return a == b || (foldCase && LowerAscii(a) == LowerAscii(b));
}

bool StartsWith(std::string_view text, std::string_view prefix, bool foldCase) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (!SameLetter(text[i], prefix[i], foldCase)) return false;
  }
  return true;
}

/// The end of the text of page from at that reads as marker, a character reference standing for
/// the characters it decodes to and, with foldCase, an ASCII letter for itself in either case;
/// nothing when none starts there. Records in variant what differs from marker. A reference that
/// marker itself holds as written is taken as written.
std::optional<size_t> MatchReading(std::string_view page, size_t at, std::string_view marker,
                                   bool foldCase, MarkerVariant& variant) {
  size_t i = at;
  for (size_t j = 0; j < marker.size();) {
    if (i >= page.size()) return std::nullopt;
    if (page[i] == '&') {
      std::string decoded;
      size_t taken = DecodeReference(page, i, decoded);
      std::string_view source = page.substr(i, taken);
      std::string_view rest = marker.substr(j);
      if (taken > 0 && !StartsWith(rest, source, foldCase) && StartsWith(rest, decoded, foldCase)) {
        if (!StartsWith(rest, decoded, false)) variant.otherCase = true;
        std::pair<std::string, std::string> reference(source, decoded);
        if (std::find(variant.references.begin(), variant.references.end(), reference) ==
            variant.references.end()) {
          variant.references.push_back(std::move(reference));
        }
        i += taken;
        j += decoded.size();
        continue;
      }
    }
    if (!SameLetter(page[i], marker[j], foldCase)) return std::nullopt;
    if (page[i] != marker[j]) variant.otherCase = true;
    ++i;
    ++j;
  }
  return i;
}

}  // namespace

std::optional<MarkerVariant> FindMarkerVariant(std::string_view page, std::string_view marker,
                                               size_t from, const ScanPump& pump) {
  if (marker.empty()) return std::nullopt;
  for (bool foldCase : {false, true}) {
    for (size_t at = from; at < page.size(); ++at) {
      if ((at - from + 1) % kScanPumpInterval == 0) pump();
      MarkerVariant variant;
      std::optional<size_t> end = MatchReading(page, at, marker, foldCase, variant);
      if (!end || (!variant.otherCase && variant.references.empty())) continue;
      variant.start = at;
      variant.end = *end;
      return variant;
    }
  }
  return std::nullopt;
}

std::string LinkAsFetched(std::string_view quoted, LinkEscapes escapes) {
  std::string text =
      escapes == LinkEscapes::htmlAndScript ? UndoScriptEscapes(quoted) : std::string(quoted);
  text = DecodeCharacterReferences(text);
  std::erase_if(text, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
  auto isEdge = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  size_t first = 0;
  while (first < text.size() && isEdge(text[first])) ++first;
  size_t end = text.size();
  while (end > first && isEdge(text[end - 1])) --end;
  return text.substr(first, end - first);
}

std::optional<AfterMatch> FindAfterText(std::string_view page, std::string_view afterText,
                                        const ScanPump& pump) {
  // The walk pumps after each 1000th character; each block of the walk is one fast search.
  for (size_t blockStart = 0; blockStart < page.size(); blockStart += kScanPumpInterval) {
    size_t blockEnd = std::min(page.size(), blockStart + kScanPumpInterval);
    if (size_t match = SearchBlock(page, afterText, blockStart, blockEnd); match != kNone) {
      return AfterMatch{AnchorAt(page, match).value_or(match), match};
    }
    if (blockEnd % kScanPumpInterval == 0) pump();
  }
  return std::nullopt;
}

std::optional<size_t> FindBeforeText(std::string_view page, std::string_view beforeText,
                                     size_t afterMatch, const ScanPump& pump) {
  if (beforeText.empty()) return page.size();
  for (size_t i = afterMatch + 1; i < page.size();) {
    size_t blockEnd = std::min(page.size(), (i / kScanPumpInterval + 1) * kScanPumpInterval);
    if (size_t match = SearchBlock(page, beforeText, i, blockEnd); match != kNone) return match;
    if (blockEnd % kScanPumpInterval == 0) pump();
    i = blockEnd;
  }
  return std::nullopt;
}

std::optional<std::string_view> FindQuotedLink(std::string_view region, const ScanPump& pump,
                                               bool (*accept)(std::string_view link)) {
  size_t nextPump = kScanPumpInterval;
  // Pumps for every 1000th character that the walk has passed before position.
  auto pumpUpTo = [&](size_t position) {
    for (; nextPump <= position; nextPump += kScanPumpInterval) pump();
  };
  size_t position = 0;
  while (true) {
    size_t open = region.find('"', position);
    size_t close = open == kNone ? kNone : region.find('"', open + 1);
    if (close == kNone) {
      pumpUpTo(region.size());
      return std::nullopt;
    }
    std::string_view quoted = region.substr(open + 1, close - open - 1);
    if (quoted.find("://") != kNone && accept(quoted)) return quoted;
    pumpUpTo(close + 1);
    position = close + 1;
  }
}

std::optional<std::string_view> FindRamLink(std::string_view region, const ScanPump& pump) {
  return FindQuotedLink(region, pump, HoldsRamExtension);
}

std::optional<std::string_view> FindStreamAddress(std::string_view ramText) {
  // The last "rtsp://" wins; its address ends at the first line break after it.
  size_t start = ramText.find("rtsp://");
  if (start == kNone) return std::nullopt;
  for (size_t later; (later = ramText.find("rtsp://", start + 1)) != kNone;) start = later;
  size_t end = ramText.find_first_of("\r\n", start);
  return ramText.substr(start, end == kNone ? kNone : end - start);
}

}  // namespace airtrove
