#include "source/playlist.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>
#include <utility>

#include "source/url.h"
#include "util/text.h"

namespace airtrove {
namespace {

constexpr size_t kNone = std::string_view::npos;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view text) {
  size_t first = text.find_first_not_of(" \t\r");
  if (first == kNone) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

/// The line at the front of rest, without its LF; rest moves past it.
std::string_view TakeLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == kNone ? rest.substr(rest.size()) : rest.substr(end + 1);
  return line;
}

std::string_view SkipByteOrderMark(std::string_view text) {
  return text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size()) : text;
}

/// The value of name in an HLS attribute list (NAME=value,NAME="quoted, value",...), without
/// the quotes of a quoted string. Nothing when the list does not hold name.
std::optional<std::string_view> Attribute(std::string_view list, std::string_view name) {
  while (!list.empty()) {
    size_t equals = list.find('=');
    if (equals == kNone) return std::nullopt;
    std::string_view key = Trim(list.substr(0, equals));
    list = list.substr(equals + 1);
    // A quoted value may hold commas (CODECS="mp4a.40.2,avc1.4d401e").
    size_t close = list.starts_with('"') ? list.find('"', 1) : 0;
    size_t end = close == kNone ? kNone : list.find(',', close);
    std::string_view value = Trim(list.substr(0, end));
    list = end == kNone ? list.substr(list.size()) : list.substr(end + 1);
    if (key != name) continue;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    return value;
  }
  return std::nullopt;
}

/// An #EXTINF duration ("6.013967" before the comma); 0 unless it is a finite number >= 0.
double ParseSeconds(std::string_view value) {
  value = Trim(value.substr(0, value.find(',')));
  double seconds = 0;
  // from_chars, not strtod: a decimal comma in the user's locale must not change the reading.
  auto [end, error] =
      std::from_chars(value.data(), value.data() + value.size(), seconds, std::chars_format::fixed);
  if (error != std::errc() || end != value.data() + value.size()) return 0;
  return std::isfinite(seconds) && seconds >= 0 ? seconds : 0;
}

// An #EXT-X-BYTERANGE offset left out, for the segment's line to fill in.
constexpr uint64_t kFollows = static_cast<uint64_t>(-1);
// Offsets and lengths have at most 18 digits, so that ranges that follow each other from an
// offset below this cannot overflow.
constexpr uint64_t kMaxOffset = uint64_t{1} << 62;

/// "LENGTH[@OFFSET]" of #EXT-X-BYTERANGE or a map's BYTERANGE; a missing offset is
/// missingOffset. Nothing unless both are decimal numbers and the range holds a byte.
std::optional<HlsByteRange> ParseByteRange(std::string_view value, uint64_t missingOffset) {
  value = Trim(value);
  size_t at = value.find('@');
  std::optional<uint64_t> length = DecimalValue(value.substr(0, at), 18);
  std::optional<uint64_t> offset =
      at == kNone ? std::optional<uint64_t>(missingOffset) : DecimalValue(value.substr(at + 1), 18);
  if (!length || !offset || *length == 0) return std::nullopt;
  return HlsByteRange{*offset, *length};
}

/// An IV: "0x" (either case) and up to 32 hexadecimal digits, a 128-bit number (big-endian).
std::optional<std::array<uint8_t, 16>> ParseIv(std::string_view value) {
  if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
    return std::nullopt;
  }
  std::string_view digits = value.substr(2);
  if (digits.size() > 32) return std::nullopt;
  std::array<uint8_t, 16> iv{};
  // From the last digit, which is the low half of the last byte.
  for (size_t i = 0; i < digits.size(); ++i) {
    int digit = HexValue(static_cast<unsigned char>(digits[digits.size() - 1 - i]));
    if (digit < 0) return std::nullopt;
    iv[15 - i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? digit : digit << 4);
  }
  return iv;
}

uint64_t ParseBandwidth(std::optional<std::string_view> value) {
  uint64_t bandwidth = 0;
  if (!value) return 0;
  auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), bandwidth);
  return error == std::errc() && end == value->data() + value->size() ? bandwidth : 0;
}

}  // namespace

std::optional<std::string_view> FirstPlaylistEntry(std::string_view text) {
  std::string_view rest = SkipByteOrderMark(text);
  bool firstLine = true;
  bool pls = false;
  while (!rest.empty()) {
    std::string_view line = Trim(TakeLine(rest));
    if (line.empty()) continue;
    if (std::exchange(firstLine, false) && EqualsNoCase(line, "[playlist]")) {
      pls = true;
      continue;
    }
    if (!pls) {
      if (line.front() != '#') return line;
      continue;
    }
    size_t equals = line.find('=');
    if (equals == kNone || !EqualsNoCase(Trim(line.substr(0, equals)), "file1")) continue;
    if (std::string_view entry = Trim(line.substr(equals + 1)); !entry.empty()) return entry;
  }
  return std::nullopt;
}

bool IsHlsPlaylist(std::string_view text) {
  std::string_view rest = SkipByteOrderMark(text);
  if (!rest.starts_with("#EXTM3U")) return false;
  while (!rest.empty()) {
    if (Trim(TakeLine(rest)).starts_with("#EXT-X-")) return true;
  }
  return false;
}

bool IsFollowableEntry(std::string_view entry) {
  return StartsWithNoCase(entry, "http://") || StartsWithNoCase(entry, "https://") ||
         StartsWithNoCase(entry, "rtsp://");
}

double HlsPlaylist::TotalSeconds() const {
  return std::accumulate(
      segments.begin(), segments.end(), 0.0,
      [](double sum, const HlsSegment& segment) { return sum + segment.seconds; });
}

std::optional<HlsPlaylist> ParseHlsPlaylist(std::string_view text) {
  std::string_view rest = SkipByteOrderMark(text);
  if (!rest.starts_with("#EXTM3U")) return std::nullopt;
  TakeLine(rest);
  HlsPlaylist playlist;
  // What the next URI line is: a segment of pendingSeconds, or after #EXT-X-STREAM-INF a variant.
  bool variantNext = false;
  double pendingSeconds = 0;
  std::optional<HlsByteRange> pendingRange;
  HlsVariant pendingVariant;
  size_t key = kNoKey;  // the key in force for the next segment
  auto bad = [&playlist](std::string_view line) {
    if (playlist.badLine.empty()) playlist.badLine = line;
  };
  while (!rest.empty()) {
    std::string_view line = Trim(TakeLine(rest));
    if (line.empty()) continue;
    if (line.front() != '#') {
      if (variantNext) {
        pendingVariant.uri = line;
        playlist.variants.push_back(std::move(pendingVariant));
      } else {
        HlsSegment segment{std::string(line), pendingSeconds, pendingRange, key};
        if (segment.range && segment.range->offset == kFollows) {
          // No offset: the range goes on from the end of the one before, in the same file.
          const HlsSegment* before =
              playlist.segments.empty() ? nullptr : &playlist.segments.back();
          if (before && before->range && before->uri == segment.uri &&
              before->range->offset < kMaxOffset) {
            segment.range->offset = before->range->offset + before->range->length;
          } else {
            bad(line);
            segment.range->offset = 0;
          }
        }
        playlist.segments.push_back(std::move(segment));
      }
      variantNext = false;
      pendingVariant = {};
      pendingSeconds = 0;
      pendingRange.reset();
      continue;
    }
    size_t colon = line.find(':');
    std::string_view tag = line.substr(0, colon);
    std::string_view value = colon == kNone ? std::string_view() : line.substr(colon + 1);
    if (tag == "#EXTINF") {
      pendingSeconds = ParseSeconds(value);
      variantNext = false;
    } else if (tag == "#EXT-X-BYTERANGE") {
      pendingRange = ParseByteRange(value, kFollows);
      if (!pendingRange) bad(line);
    } else if (tag == "#EXT-X-STREAM-INF") {
      pendingVariant.bandwidth = ParseBandwidth(Attribute(value, "BANDWIDTH"));
      pendingVariant.audio = Attribute(value, "AUDIO").value_or("");
      variantNext = true;
    } else if (tag == "#EXT-X-MEDIA" && Attribute(value, "TYPE") == "AUDIO") {
      playlist.audio.push_back({std::string(Attribute(value, "URI").value_or("")),
                                std::string(Attribute(value, "GROUP-ID").value_or("")),
                                Attribute(value, "DEFAULT") == "YES"});
    } else if (tag == "#EXT-X-ENDLIST") {
      playlist.ended = true;
    } else if (tag == "#EXT-X-MEDIA-SEQUENCE") {
      if (std::optional<uint64_t> number = DecimalValue(Trim(value), 19)) {
        playlist.mediaSequence = *number;
      } else {
        bad(line);
      }
    } else if (tag == "#EXT-X-MAP" && playlist.mapUri.empty()) {
      playlist.mapUri = Attribute(value, "URI").value_or("");
      playlist.mapKey = key;
      if (std::optional<std::string_view> range = Attribute(value, "BYTERANGE")) {
        playlist.mapRange = ParseByteRange(*range, 0);
        if (!playlist.mapRange) bad(line);
      }
    } else if (tag == "#EXT-X-KEY") {
      std::string_view method = Attribute(value, "METHOD").value_or("");
      if (method.empty() || method == "NONE") {
        key = kNoKey;
        continue;
      }
      HlsKey parsed{std::string(method), std::string(Attribute(value, "URI").value_or("")), {}};
      if (std::optional<std::string_view> iv = Attribute(value, "IV")) {
        parsed.iv = ParseIv(*iv);
        if (!parsed.iv) bad(line);
      }
      key = playlist.keys.size();
      playlist.keys.push_back(std::move(parsed));
    }
  }
  playlist.master = !playlist.variants.empty();
  if (playlist.master) {
    // A master playlist has no segments of its own: stray URI lines are not a programme, and
    // the keys and the map that would go with them are none.
    playlist.segments.clear();
    playlist.keys.clear();
    playlist.mapUri.clear();
    playlist.mapRange.reset();
    playlist.mapKey = kNoKey;
  }
  return playlist;
}

const HlsVariant* ChooseVariant(const HlsPlaylist& master) {
  const HlsVariant* chosen = nullptr;
  for (const HlsVariant& variant : master.variants) {
    if (!chosen || variant.bandwidth > chosen->bandwidth) chosen = &variant;
  }
  return chosen;
}

const HlsRendition* AudioRendition(const HlsPlaylist& master, const HlsVariant& variant) {
  if (variant.audio.empty()) return nullptr;
  const HlsRendition* chosen = nullptr;
  for (const HlsRendition& rendition : master.audio) {
    if (rendition.group != variant.audio || rendition.uri.empty()) continue;
    if (!chosen || (rendition.isDefault && !chosen->isDefault)) chosen = &rendition;
  }
  return chosen;
}

}  // namespace airtrove
