// The playlists a programme's link may lead to: .m3u and .pls files that name a stream, and HLS
// playlists (.m3u8) that list its segments or its variants. Pure functions over downloaded text:
// no network, log or global state.
#pragma once

#include <array>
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

/// Whether text is an HLS playlist rather than a plain one: it starts with "#EXTM3U" (after an
/// optional byte-order mark) and holds a tag of HLS ("#EXT-X-"), which plain extended M3U has
/// not.
bool IsHlsPlaylist(std::string_view text);

/// Whether an entry may be followed: http://, https:// or rtsp:// (scheme in any case).
bool IsFollowableEntry(std::string_view entry);

/// A run of bytes of a file that a segment or the map is cut from (#EXT-X-BYTERANGE).
struct HlsByteRange {
  uint64_t offset = 0;
  uint64_t length = 0;
};

/// An #EXT-X-KEY that encrypts the segments after it (one whose METHOD is NONE ends encryption
/// and is no key).
struct HlsKey {
  std::string method;  // METHOD as written: "AES-128", "SAMPLE-AES", ...
  std::string uri;     // its URI as written (maybe relative); empty when missing
  /// Its IV, 16 bytes; nothing without one (a segment then takes its media sequence number).
  std::optional<std::array<uint8_t, 16>> iv;
};

/// A segment or map without a key: its bytes are as they are.
inline constexpr size_t kNoKey = static_cast<size_t>(-1);

struct HlsSegment {
  std::string uri;     // as written (maybe relative)
  double seconds = 0;  // its #EXTINF duration; 0 when missing or not a finite number >= 0
  std::optional<HlsByteRange> range;  // its #EXT-X-BYTERANGE; nothing: the whole file
  size_t key = kNoKey;                // the index in keys of the key in force, or kNoKey
};

struct HlsVariant {
  std::string uri;         // as written (maybe relative)
  uint64_t bandwidth = 0;  // its BANDWIDTH; 0 when missing or not a number
  std::string audio;       // its AUDIO group's GROUP-ID; empty when none
};

/// An #EXT-X-MEDIA rendition of TYPE=AUDIO.
struct HlsRendition {
  std::string uri;  // as written (maybe relative); empty when the variants carry this audio
  std::string group;
  bool isDefault = false;  // DEFAULT=YES
};

struct HlsPlaylist {
  bool master = false;               // holds #EXT-X-STREAM-INF variants, no segments
  std::vector<HlsVariant> variants;  // master: in order
  std::vector<HlsRendition> audio;   // master: its audio renditions, in order
  std::vector<HlsSegment> segments;  // media playlist: in order, each with its #EXTINF
  bool ended = false;                // #EXT-X-ENDLIST, wherever it stands: the playlist is complete
  uint64_t mediaSequence = 0;        // #EXT-X-MEDIA-SEQUENCE: the first segment's number
  std::vector<HlsKey> keys;          // the #EXT-X-KEY keys in the order they stand
  std::string mapUri;                // the first #EXT-X-MAP URI="...", empty when none
  std::optional<HlsByteRange> mapRange;  // that map's BYTERANGE; nothing: the whole file
  size_t mapKey = kNoKey;                // the index in keys of the key in force at that map
  /// The first line whose values cannot be taken as they stand: an #EXT-X-BYTERANGE or a map's
  /// BYTERANGE that is no number or holds no byte, one without an offset that follows no range
  /// of the same file, an IV or an #EXT-X-MEDIA-SEQUENCE that is no number; empty when none.
  std::string badLine;
  /// The sum of the segments' #EXTINF durations.
  double TotalSeconds() const;
};

/// Parses an HLS playlist; nothing when text does not start with "#EXTM3U" (after an optional BOM).
/// Lines end in LF or CRLF. Unknown tags are ignored. A URI line takes the #EXTINF,
/// #EXT-X-BYTERANGE or #EXT-X-STREAM-INF that precede it; a URI line without one is a segment of 0
/// seconds, so that no part of the programme goes missing unnoticed. A byte range without an
/// offset follows the range of the segment before, which must be of the same file.
std::optional<HlsPlaylist> ParseHlsPlaylist(std::string_view text);

/// The variant a recording takes from a master playlist: the highest BANDWIDTH, the first of
/// equals. Null when the playlist has no variants. Points into master.
const HlsVariant* ChooseVariant(const HlsPlaylist& master);

/// The audio rendition that a recording takes instead of variant, whose audio it is: of the
/// variant's AUDIO group and with a URI of its own (a variant that carries video and names its
/// audio apart), the group's DEFAULT=YES one before the others. Null when the variant carries its
/// own audio. Points into master.
const HlsRendition* AudioRendition(const HlsPlaylist& master, const HlsVariant& variant);

}  // namespace airtrove
