// What kind of source an address leads to, judged by its path, and the search for a link to
// such a source on a page. Pure functions over text: no network, log or global state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/page_scan.h"

namespace airtrove {

/// The five parts of an address or a reference (RFC 3986 appendix B): views into the text, a
/// part that is absent left empty (std::nullopt), so that "x?" and "x" differ. The scheme is
/// taken only when it is one (a letter, then letters, digits, "+", "-" or "."); otherwise the
/// text before the colon belongs to the path. scheme ":" "//" authority path "?" query
/// "#" fragment, each written when present, gives back the text itself.
struct UrlParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};
UrlParts SplitUrl(std::string_view url);

/// What an address leads to, judged by the end of its path (before any "?" or "#"), letter case
/// not significant: ".ram" realAudio, ".m3u8" hls, ".m3u"/".pls" playlist,
/// ".mp3" ".m4a" ".aac" ".ogg" ".oga" ".opus" audioFile, anything else none.
enum class SourceKind { none, realAudio, hls, playlist, audioFile };
SourceKind KindOfAddress(std::string_view url);

/// The extension of the address's path in lower case without the dot ("m3u8", "mp3"), empty when
/// the last path segment has none or is nothing else (".mp3"). Query and fragment are not part of
/// the path; neither is the authority, so "http://radio.mp3" has none.
std::string AddressExtension(std::string_view url);

/// The first link in region to an HLS playlist, a playlist or an audio file (KindOfAddress of
/// the link as fetched, LinkAsFetched with script escapes, not none and not realAudio), as
/// fetched: absolute, or relative to the page. One walk over region: a double quote opens a
/// string, and a single quote does so after "=" (an attribute's value, spaces allowed between);
/// the string ends at the next such quote not escaped by a backslash. Nothing when no string
/// qualifies or the last one is not closed. Pumps after every kScanPumpInterval characters that
/// the walk has passed, counting from region's start, as FindRamLink does.
std::optional<std::string> FindMediaLink(std::string_view region, const ScanPump& pump);

/// The extension of the audio that an HTTP content type names ("audio/mpeg" "mp3", "audio/aac"
/// "aac", "audio/ogg" "ogg", "audio/opus" "opus", "audio/mp4" "m4a"; parameters and letter case
/// do not matter); empty for any other.
std::string ExtensionOfContentType(std::string_view contentType);

}  // namespace airtrove
