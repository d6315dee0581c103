// The scans of link discovery as pure functions over downloaded text: the page walk that finds
// the region between the two markers, the link in it, the stream address in the .ram text, and
// the split of that address. No network, log or global state, so they can be fuzzed and timed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace airtrove {

/// Called by the walks after every kScanPumpInterval characters examined, to keep the user
/// interface alive on large pages.
using ScanPump = std::function<void()>;
inline constexpr size_t kScanPumpInterval = 1000;

struct AfterMatch {
  size_t regionStart = 0;  // the "<a" of the anchor that holds the match, else the match
  size_t match = 0;        // first character of the after marker
};

/// Walks page from its first character for afterText (byte-wise, case-sensitive; an empty
/// marker matches at the first character), remembering the last anchor start not yet closed by a
/// "/a>"/"/A>". An anchor start is "<a" or "<A" followed by a space, a tab, a line break or ">"
/// (so "<abbr", "<audio", "<article" are none). Nothing for an empty page or when the marker
/// does not occur. Pumps counting from the start of the page.
std::optional<AfterMatch> FindAfterText(std::string_view page, std::string_view afterText,
                                        const ScanPump& pump);

/// The end of the search region: the end of page when beforeText is empty, otherwise the first
/// occurrence of beforeText that starts after the first character of the after match (it may
/// overlap the match). Nothing when there is none. Pumps counting from the start of the page.
std::optional<size_t> FindBeforeText(std::string_view page, std::string_view beforeText,
                                     size_t afterMatch, const ScanPump& pump);

/// The first double-quoted string of region that holds "://" and that accept takes, without its
/// quotes. Double quotes alternately open and close a string; single quotes mean nothing. Nothing
/// when no string qualifies. Pumps after every kScanPumpInterval characters that the walk has
/// passed, counting from region's start. The walk of the .ram link's search (FindMediaLink, the
/// search for today's kinds of source, reads quotes as a browser does).
std::optional<std::string_view> FindQuotedLink(std::string_view region, const ScanPump& pump,
                                               bool (*accept)(std::string_view link));

/// The first double-quoted string of region that holds "://" and "." + "ram" (the letters in
/// any case), without its quotes: FindQuotedLink's walk. Nothing when no string qualifies.
std::optional<std::string_view> FindRamLink(std::string_view region, const ScanPump& pump);

/// Which escapes a link quoted on a page may hold: an HTML attribute's character references
/// alone, or also those of a string in a script (JSON, JavaScript).
enum class LinkEscapes { html, htmlAndScript };

/// The address that a browser fetches for a link as it is quoted on a page. With htmlAndScript,
/// a script string's escapes are undone first ("\/" and "\u002F" are "/", "\u0026" is "&",
/// "\"" is '"'; a lone surrogate or a zero is U+FFFD). Then HTML character references are decoded
/// as in an attribute value: numeric ones ("&#38;", "&#x26;", the ";" optional; zero, a
/// surrogate or a value beyond U+10FFFF is U+FFFD) and the named ones a link may hold ("&amp;",
/// "&quot;", "&sol;", ...; "&amp", "&lt", "&gt", "&quot" and "&nbsp" also without ";" unless "="
/// follows); an unknown one stays as it is. Last, every tab, CR and LF is removed and the
/// spaces and control characters at either end are cut off. The result is UTF-8.
std::string LinkAsFetched(std::string_view quoted, LinkEscapes escapes);

/// A marker that the page writes otherwise than byte for byte: at [start, end) of the page.
struct MarkerVariant {
  size_t start = 0;
  size_t end = 0;
  bool otherCase = false;  // some of its ASCII letters are in another case than the marker's
  /// The character references it writes for characters of the marker, each once, in the order
  /// they come: {"&amp;", "&"}.
  std::vector<std::pair<std::string, std::string>> references;
};

/// The first place at or after from where page holds marker written otherwise: with character
/// references for some of its characters (as a page's source writes "&" as "&amp;"; those that
/// LinkAsFetched decodes), with ASCII letters in another case, or both. A place that differs by
/// references alone is taken before one in another case. Nothing when there is none, or marker is
/// empty; an exact occurrence is none. For a marker the scan did not find (it costs a walk of the
/// page per way of writing it): pumps after every kScanPumpInterval places tried.
std::optional<MarkerVariant> FindMarkerVariant(std::string_view page, std::string_view marker,
                                               size_t from, const ScanPump& pump);

/// The stream address in a .ram text: from the last "rtsp://" (lower case) to the first carriage
/// return or line feed after it, or to the end of the text. Nothing when there is no "rtsp://".
std::optional<std::string_view> FindStreamAddress(std::string_view ramText);

}  // namespace airtrove
