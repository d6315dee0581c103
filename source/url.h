// Addresses: their parts, a reference resolved against a base, and how a request sends one.
// Pure functions over text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

/// The extension of the address's path in lower case without the dot ("m3u8", "mp3"), empty when
/// the last path segment has none or is nothing else (".mp3"). Query and fragment are not part of
/// the path; neither is the authority, so "http://radio.mp3" has none.
std::string AddressExtension(std::string_view url);

/// reference resolved against base as a browser does (RFC 3986 section 5.2: absolute references
/// as they are, "//host/x", "/x", "x", "../x", "?q"), for segment and variant URIs relative to
/// the playlist's address. Dot segments are removed from the path taken from reference.
std::string ResolveUrl(std::string_view base, std::string_view reference);

/// True when url's scheme is "file" (in any letter case).
bool IsFileUrl(std::u16string_view url);

/// True when url's scheme is "http" or "https" (in any letter case).
bool IsHttpAddress(std::u16string_view url);

/// True when url's scheme is "rtsp" (in any letter case).
bool IsRtspAddress(std::u16string_view url);

/// The address as a request sends it: every byte that is not printable ASCII (spaces, controls,
/// non-ASCII) and every '"', '<' and '>' percent-encoded, as browsers send them.
std::string RequestAddress(std::u16string_view url);

struct StreamQuery {
  std::u16string streamUrl;    // the address before its first "?" or "&"
  std::u16string streamStart;  // the value of its last "start=" parameter, "0" when none
};

/// Splits a stream address at "?" and "&" into the address and its parameters and takes the
/// start time from them ("start=" is case-sensitive). The value is returned as found: it is
/// network data and must be checked before it reaches a command line.
StreamQuery SplitQuery(std::u16string_view streamUrl);

}  // namespace airtrove
