#include "discovery/source_links.h"

#include <algorithm>
#include <array>

#include "source/kinds.h"
#include "util/text.h"

namespace airtrove {
namespace {

constexpr size_t kNone = std::string_view::npos;

// A link to today's kinds of source: an HLS playlist, a playlist or an audio file by its path.
bool IsMediaLink(std::string_view link) {
  std::optional<Recognised> what = KindOfAddress(link);
  return what && what->kind != SourceKind::realAudio;
}

/// Whether LinkAsFetched may change quoted: it holds a reference, an escape, a space or a control.
bool NeedsDecoding(std::string_view quoted) {
  return std::any_of(quoted.begin(), quoted.end(), [](char c) {
    return c == '&' || c == '\\' || static_cast<unsigned char>(c) <= 0x20;
  });
}

/// Whether the single quote at region[quote] opens an attribute's value: "=" stands before it,
/// with nothing but spaces between.
bool OpensValue(std::string_view region, size_t quote) {
  size_t before = region.find_last_not_of(" \t\r\n", quote == 0 ? kNone : quote - 1);
  return quote > 0 && before != kNone && region[before] == '=';
}

/// The position of the quote that closes the string opened at region[open], skipping characters
/// escaped by a backslash; kNone when the string is not closed.
size_t ClosingQuote(std::string_view region, size_t open) {
  const char stops[] = {region[open], '\\', '\0'};
  for (size_t at = open + 1; (at = region.find_first_of(stops, at)) != kNone; at += 2) {
    if (region[at] != '\\') return at;
  }
  return kNone;
}

}  // namespace

std::optional<std::string> FindMediaLink(std::string_view region, const ScanPump& pump) {
  size_t nextPump = kScanPumpInterval;
  // Pumps for every 1000th character that the walk has passed before position.
  auto pumpUpTo = [&](size_t position) {
    for (; nextPump <= position; nextPump += kScanPumpInterval) pump();
  };
  for (size_t position = 0;;) {
    size_t open = region.find_first_of("\"'", position);
    if (open != kNone && region[open] == '\'' && !OpensValue(region, open)) {
      // An apostrophe of the text, not a quote.
      pumpUpTo(open + 1);
      position = open + 1;
      continue;
    }
    size_t close = open == kNone ? kNone : ClosingQuote(region, open);
    if (close == kNone) {
      pumpUpTo(region.size());
      return std::nullopt;
    }
    std::string_view quoted = region.substr(open + 1, close - open - 1);
    if (!NeedsDecoding(quoted)) {
      if (IsMediaLink(quoted)) return std::string(quoted);
    } else if (std::string link = LinkAsFetched(quoted, LinkEscapes::htmlAndScript);
               IsMediaLink(link)) {
      return link;
    }
    pumpUpTo(close + 1);
    position = close + 1;
  }
}

}  // namespace airtrove
