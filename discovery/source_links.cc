#include "discovery/source_links.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace airtrove {
namespace {

constexpr size_t kNone = std::string_view::npos;

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool IsSchemeCharacter(char c) {
  return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

/// Whether text is a scheme: a letter, then letters, digits, "+", "-" or ".".
bool IsScheme(std::string_view text) {
  return !text.empty() && IsAsciiLetter(text[0]) &&
         std::all_of(text.begin(), text.end(), IsSchemeCharacter);
}

/// The extensions that name a source, with the kind each one leads to.
struct KindRow {
  std::string_view extension;
  SourceKind kind;
};
constexpr std::array kKinds = {
    KindRow{"ram", SourceKind::realAudio}, KindRow{"m3u8", SourceKind::hls},
    KindRow{"m3u", SourceKind::playlist},  KindRow{"pls", SourceKind::playlist},
    KindRow{"mp3", SourceKind::audioFile}, KindRow{"m4a", SourceKind::audioFile},
    KindRow{"aac", SourceKind::audioFile}, KindRow{"ogg", SourceKind::audioFile},
    KindRow{"oga", SourceKind::audioFile}, KindRow{"opus", SourceKind::audioFile},
};

bool IsMediaLink(std::string_view link) {
  SourceKind kind = KindOfAddress(link);
  return kind != SourceKind::none && kind != SourceKind::realAudio;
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

UrlParts SplitUrl(std::string_view url) {
  UrlParts parts;
  if (size_t hash = url.find('#'); hash != kNone) {
    parts.fragment = url.substr(hash + 1);
    url = url.substr(0, hash);
  }
  if (size_t question = url.find('?'); question != kNone) {
    parts.query = url.substr(question + 1);
    url = url.substr(0, question);
  }
  if (size_t colon = url.find(':'); colon != kNone && IsScheme(url.substr(0, colon))) {
    parts.scheme = url.substr(0, colon);
    url = url.substr(colon + 1);
  }
  if (url.starts_with("//")) {
    size_t slash = url.find('/', 2);
    parts.authority = url.substr(2, slash == kNone ? kNone : slash - 2);
    url = url.substr(slash == kNone ? url.size() : slash);
  }
  parts.path = url;
  return parts;
}

std::string AddressExtension(std::string_view url) {
  std::string_view path = SplitUrl(url).path;
  std::string_view segment = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  size_t dot = segment.rfind('.');
  // ".mp3" alone is a name, not a file of that kind.
  if (dot == kNone || dot == 0) return "";
  std::string extension(segment.substr(dot + 1));
  for (char& c : extension) c = LowerAscii(c);
  return extension;
}

SourceKind KindOfAddress(std::string_view url) {
  std::string extension = AddressExtension(url);
  for (const KindRow& row : kKinds) {
    if (row.extension == extension) return row.kind;
  }
  return SourceKind::none;
}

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

std::string ExtensionOfContentType(std::string_view contentType) {
  std::string type = LowerAscii(contentType.substr(0, contentType.find(';')));
  type.erase(type.find_last_not_of(" \t") + 1);
  constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTypes{{
      {"audio/mpeg", "mp3"},
      {"audio/mp3", "mp3"},
      {"audio/mpeg3", "mp3"},
      {"audio/aac", "aac"},
      {"audio/aacp", "aac"},
      {"audio/x-aac", "aac"},
      {"audio/ogg", "ogg"},
      {"application/ogg", "ogg"},
      {"audio/opus", "opus"},
      {"audio/mp4", "m4a"},
      {"audio/x-m4a", "m4a"},
  }};
  for (const auto& [name, extension] : kTypes) {
    if (type == name) return std::string(extension);
  }
  return {};
}

}  // namespace airtrove
