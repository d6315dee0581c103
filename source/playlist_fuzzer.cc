// libFuzzer target for the readers of playlists and addresses. The input's first line is the
// playlist's address, the rest its text. Every entry, variant and segment found is resolved
// against the address. Besides memory errors it checks what each reader promises: views inside
// the input, the parts of a playlist consistent with each other (keys, byte ranges, the audio
// rendition taken for a variant), resolved addresses that keep their scheme and fragment and
// hold no dot segments.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "source/kinds.h"
#include "source/playlist.h"
#include "source/url.h"

namespace {

using airtrove::UrlParts;

constexpr size_t kNone = std::string_view::npos;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Contains(std::string_view outer, std::string_view inner) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  return result;
}

std::string Upper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  return result;
}

// The parts written back one after the other.
std::string Join(const UrlParts& parts) {
  std::string text;
  if (parts.scheme) text.append(*parts.scheme).append(":");
  if (parts.authority) text.append("//").append(*parts.authority);
  text.append(parts.path);
  if (parts.query) text.append("?").append(*parts.query);
  if (parts.fragment) text.append("#").append(*parts.fragment);
  return text;
}

void CheckAddress(std::string_view url) {
  Check(Join(airtrove::SplitUrl(url)) == url);
  std::string extension = airtrove::AddressExtension(url);
  Check(extension == Lower(extension) && extension.find_first_of("./?#") == kNone);
  Check(airtrove::AddressExtension(Upper(url)) == extension);
  std::optional<airtrove::Recognised> upper = airtrove::KindOfAddress(Upper(url));
  std::optional<airtrove::Recognised> lower = airtrove::KindOfAddress(url);
  Check(upper.has_value() == lower.has_value());
  Check(!upper || (upper->kind == lower->kind && upper->audioType == lower->audioType));
}

void CheckResolve(std::string_view base, std::string_view reference) {
  std::string resolved = airtrove::ResolveUrl(base, reference);
  UrlParts from = airtrove::SplitUrl(base);
  UrlParts to = airtrove::SplitUrl(reference);
  // The reference's fragment, and no other.
  Check(to.fragment ? resolved.ends_with("#" + std::string(*to.fragment))
                    : resolved.find('#') == kNone);
  if (to.scheme) Check(resolved == airtrove::ResolveUrl("", reference));
  // The scheme and authority that the reference names, else the base's.
  bool own = to.scheme || to.authority;
  std::optional<std::string_view> scheme = to.scheme ? to.scheme : from.scheme;
  std::optional<std::string_view> authority = own ? to.authority : from.authority;
  std::string prefix;
  if (scheme) prefix.append(*scheme).append(":");
  if (authority) prefix.append("//").append(*authority);
  Check(resolved.starts_with(prefix));
  std::string_view rest = std::string_view(resolved).substr(prefix.size());
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  if (own || !to.path.empty()) {
    for (size_t start = 0; start <= path.size();) {
      size_t end = std::min(path.find('/', start), path.size());
      std::string_view segment = path.substr(start, end - start);
      Check(segment != "." && segment != "..");
      start = end + 1;
    }
  } else {
    Check(path == from.path);
  }
  Check(airtrove::ResolveUrl(base, "") == base.substr(0, base.find('#')));
}

void CheckEntry(std::string_view text, std::string_view base) {
  std::optional<std::string_view> entry = airtrove::FirstPlaylistEntry(text);
  if (!entry) return;
  Check(Contains(text, *entry) && !entry->empty() && entry->find('\n') == kNone);
  Check(std::string_view(" \t\r").find(entry->front()) == kNone);
  Check(std::string_view(" \t\r").find(entry->back()) == kNone);
  if (airtrove::IsFollowableEntry(*entry)) {
    UrlParts parts = airtrove::SplitUrl(*entry);
    Check(parts.scheme && parts.authority);
    std::string scheme = Lower(*parts.scheme);
    Check(scheme == "http" || scheme == "https" || scheme == "rtsp");
  }
  CheckAddress(*entry);
  CheckResolve(base, *entry);
}

void CheckHls(std::string_view text, std::string_view base) {
  std::optional<airtrove::HlsPlaylist> playlist = airtrove::ParseHlsPlaylist(text);
  std::string_view body = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  Check(playlist.has_value() == body.starts_with("#EXTM3U"));
  if (!playlist) return;
  Check(playlist->master == !playlist->variants.empty());
  Check(!playlist->master || (playlist->segments.empty() && playlist->keys.empty()));
  Check(playlist->badLine.find('\n') == kNone);
  for (const airtrove::HlsSegment& segment : playlist->segments) {
    Check(!segment.uri.empty() && segment.uri.front() != '#');
    Check(segment.uri.find('\n') == kNone);
    Check(std::isfinite(segment.seconds) && segment.seconds >= 0);
    Check(segment.key == airtrove::kNoKey || segment.key < playlist->keys.size());
    if (segment.range) {
      // A range holds a byte, and its end is a number that a request can name.
      Check(segment.range->length > 0);
      Check(segment.range->offset < INT64_MAX - segment.range->length);
    }
    CheckResolve(base, segment.uri);
  }
  for (const airtrove::HlsKey& key : playlist->keys) {
    Check(!key.method.empty() && key.method != "NONE");
    Check(key.method.find('\n') == kNone && key.uri.find('\n') == kNone);
    if (!key.uri.empty()) CheckResolve(base, key.uri);
  }
  Check(playlist->mapKey == airtrove::kNoKey || playlist->mapKey < playlist->keys.size());
  Check(!playlist->mapRange ||
        (playlist->mapRange->length > 0 &&
         playlist->mapRange->offset < INT64_MAX - playlist->mapRange->length));
  double total = playlist->TotalSeconds();
  Check(!std::isnan(total) && total >= 0);
  const airtrove::HlsVariant* chosen = airtrove::ChooseVariant(*playlist);
  Check((chosen == nullptr) == playlist->variants.empty());
  for (const airtrove::HlsVariant& variant : playlist->variants) {
    Check(!variant.uri.empty() && variant.uri.front() != '#' && variant.uri.find('\n') == kNone);
    // The chosen one has the highest bandwidth, and none before it has as much.
    Check(variant.bandwidth <= chosen->bandwidth);
    Check(&variant >= chosen || variant.bandwidth < chosen->bandwidth);
    CheckResolve(base, variant.uri);
    // A rendition taken for a variant's audio is of its group and has an address.
    if (const airtrove::HlsRendition* audio = airtrove::AudioRendition(*playlist, variant)) {
      Check(audio >= playlist->audio.data() &&
            audio < playlist->audio.data() + playlist->audio.size());
      Check(audio->group == variant.audio && !audio->uri.empty());
      CheckResolve(base, audio->uri);
    }
  }
  Check(playlist->mapUri.find('\n') == kNone);
  if (!playlist->mapUri.empty()) CheckResolve(base, playlist->mapUri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t lineEnd = input.find('\n');
  std::string_view base = input.substr(0, lineEnd);
  std::string_view text = lineEnd == kNone ? std::string_view() : input.substr(lineEnd + 1);
  CheckAddress(base);
  CheckEntry(text, base);
  CheckHls(text, base);
  return 0;
}
