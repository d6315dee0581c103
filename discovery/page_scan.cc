#include "discovery/page_scan.h"

#include <algorithm>
#include <vector>

#include "util/text.h"

namespace airtrove {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsLetterA(char c) { return c == 'a' || c == 'A'; }

/// The first occurrence of text in page that starts in [from, to).
size_t SearchBlock(std::string_view page, std::string_view text, size_t from, size_t to) {
  std::string_view window = page.substr(0, std::min(page.size(), to - 1 + text.size()));
  size_t match = window.find(text, from);
  return match < to ? match : kNone;
}

/// The anchor that a walk from the page's start remembers at position: the last "<a" or "<A" at
/// or before it, unless a "/a>" or "/A>" follows that one (up to position itself).
std::optional<size_t> AnchorAt(std::string_view page, size_t position) {
  size_t anchor = position + 1;
  do {
    anchor = anchor == 0 ? kNone : page.rfind('<', anchor - 1);
  } while (anchor != kNone && !(anchor + 1 < page.size() && IsLetterA(page[anchor + 1])));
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

}  // namespace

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

StreamQuery SplitQuery(std::u16string_view streamUrl) {
  size_t firstSeparator = std::u16string_view::npos;
  size_t parameterStart = std::u16string_view::npos;
  std::vector<std::u16string_view> parameters;
  for (size_t i = 0; i <= streamUrl.size(); ++i) {
    if (i < streamUrl.size() && streamUrl[i] != u'?' && streamUrl[i] != u'&') continue;
    if (firstSeparator == std::u16string_view::npos) firstSeparator = i;
    if (parameterStart != std::u16string_view::npos) {
      parameters.push_back(streamUrl.substr(parameterStart, i - parameterStart));
    }
    parameterStart = i + 1;
  }
  StreamQuery query{std::u16string(streamUrl.substr(0, firstSeparator)), u"0"};
  for (std::u16string_view parameter : parameters) {
    if (parameter.starts_with(u"start=")) query.streamStart = parameter.substr(6);
  }
  return query;
}

}  // namespace airtrove
