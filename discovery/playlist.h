// The playlists a programme's link may lead to: .m3u and .pls files that name a stream, and HLS
// playlists (.m3u8) that list its segments or its variants. Pure functions over downloaded text:
// no network, log or global state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace airtrove {

/// The first entry of a .m3u or .pls playlist, trimmed of surrounding spaces, tabs and CR: for a
/// .pls (first non-blank line "[playlist]", any case) the value of its "File1=" line (key in any
/// case); otherwise the first line that is neither blank nor a comment ("#"). A UTF-8 byte-order
/// mark is skipped. Nothing when there is no entry. The entry is a view into text.
std::optional<std::string_view> FirstPlaylistEntry(std::string_view text);

/// Whether an entry may be followed: http://, https:// or rtsp:// (scheme in any case).
bool IsFollowableEntry(std::string_view entry);

struct HlsSegment {
  std::string uri;     // as written (maybe relative)
  double seconds = 0;  // its #EXTINF duration; 0 when missing or not a finite number >= 0
};

struct HlsVariant {
  std::string uri;         // as written (maybe relative)
  uint64_t bandwidth = 0;  // its BANDWIDTH; 0 when missing or not a number
};

struct HlsPlaylist {
  bool master = false;               // holds #EXT-X-STREAM-INF variants, no segments
  std::vector<HlsVariant> variants;  // master: in order
  std::vector<HlsSegment> segments;  // media playlist: in order, each with its #EXTINF
  bool ended = false;                // #EXT-X-ENDLIST: the playlist is complete (not live)
  std::string mapUri;                // the first #EXT-X-MAP URI="...", empty when none
  std::string keyMethod;  // METHOD of the last #EXT-X-KEY before a segment, "" or "NONE" when clear
  /// The sum of the segments' #EXTINF durations.
  double TotalSeconds() const;
};

/// Parses an HLS playlist; nothing when text does not start with "#EXTM3U" (after an optional BOM).
/// Lines end in LF or CRLF. Unknown tags are ignored. A URI line takes the #EXTINF or
/// #EXT-X-STREAM-INF that precedes it; a URI line without one is a segment of 0 seconds, so
/// that no part of the programme goes missing unnoticed.
std::optional<HlsPlaylist> ParseHlsPlaylist(std::string_view text);

/// The variant a recording takes from a master playlist: the highest BANDWIDTH, the first of
/// equals. Null when the playlist has no variants. Points into master.
const HlsVariant* ChooseVariant(const HlsPlaylist& master);

/// reference resolved against base as a browser does (RFC 3986 section 5.2: absolute references
/// as they are, "//host/x", "/x", "x", "../x", "?q"), for segment and variant URIs relative to
/// the playlist's address. Dot segments are removed from the path taken from reference.
std::string ResolveUrl(std::string_view base, std::string_view reference);

}  // namespace airtrove
