// libFuzzer target for the scans over downloaded text. The input is one byte for the length of
// the after marker, one for the before marker (each taken modulo 16), the two markers, and the
// page, which also serves as the .ram text. Besides memory errors it checks the fast scans and
// the two link searches (.ram; playlists and audio files) against plain character-by-character
// walks, and what the decoding of a link as a browser fetches it promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "discovery/page_scan.h"
#include "discovery/source_links.h"
#include "source/kinds.h"
#include "source/url.h"
#include "util/text.h"

namespace {

constexpr size_t kNone = std::string_view::npos;

void Check(bool condition) {
  if (!condition) std::abort();
}

bool Contains(std::string_view outer, std::string_view inner) {
  return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

// The walks one character at a time, as slow as they are plain.
std::optional<airtrove::AfterMatch> PlainAfterText(std::string_view page, std::string_view text) {
  std::optional<size_t> anchor;
  for (size_t i = 0; i < page.size(); ++i) {
    char c = page[i];
    if (c == '<' && i + 2 < page.size() && (page[i + 1] == 'a' || page[i + 1] == 'A') &&
        (page[i + 2] == ' ' || page[i + 2] == '\t' || page[i + 2] == '\r' || page[i + 2] == '\n' ||
         page[i + 2] == '>')) {
      anchor = i;
    } else if (c == '/' && i + 2 < page.size() && (page[i + 1] == 'a' || page[i + 1] == 'A') &&
               page[i + 2] == '>') {
      anchor.reset();
    }
    if (page.substr(i).starts_with(text)) return airtrove::AfterMatch{anchor.value_or(i), i};
  }
  return std::nullopt;
}

std::optional<size_t> PlainBeforeText(std::string_view page, std::string_view text, size_t after) {
  if (text.empty()) return page.size();
  for (size_t i = after + 1; i < page.size(); ++i) {
    if (page.substr(i).starts_with(text)) return i;
  }
  return std::nullopt;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

std::optional<std::string_view> PlainRamLink(std::string_view region) {
  bool open = false, scheme = false, ram = false;
  size_t openedAt = 0;
  for (size_t i = 0; i < region.size(); ++i) {
    char c = region[i];
    if (c == '"') {
      if (open && scheme && ram) return region.substr(openedAt + 1, i - openedAt - 1);
      open = !open;
      openedAt = i;
      scheme = ram = false;
    } else if (open && region.substr(i).starts_with("://")) {
      scheme = true;
    } else if (open && c == '.' && i + 3 < region.size() && Lower(region[i + 1]) == 'r' &&
               Lower(region[i + 2]) == 'a' && Lower(region[i + 3]) == 'm') {
      ram = true;
    }
  }
  return std::nullopt;
}

// The first quoted string whose link, as fetched, is a playlist or an audio file: a double quote
// opens a string, a single quote only after "=" and spaces; a backslash escapes the character
// after it; the quotes paired one character at a time.
std::optional<std::string> PlainMediaLink(std::string_view region) {
  std::optional<size_t> openedAt;
  char quote = 0;
  for (size_t i = 0; i < region.size(); ++i) {
    char c = region[i];
    if (!openedAt) {
      size_t before = i;
      while (before > 0 && std::string_view(" \t\r\n").find(region[before - 1]) != kNone) {
        --before;
      }
      if (c == '"' || (c == '\'' && before > 0 && region[before - 1] == '=')) {
        openedAt = i;
        quote = c;
      }
      continue;
    }
    if (c == '\\') {
      ++i;
      continue;
    }
    if (c != quote) continue;
    std::string link = airtrove::LinkAsFetched(region.substr(*openedAt + 1, i - *openedAt - 1),
                                               airtrove::LinkEscapes::htmlAndScript);
    std::optional<airtrove::Recognised> what = airtrove::KindOfAddress(link);
    if (what && what->kind != airtrove::SourceKind::realAudio) return link;
    openedAt.reset();
  }
  return std::nullopt;
}

// What LinkAsFetched promises whatever the text: no tab, line break or zero byte (none had the
// text), nothing to trim at either end, and no more than a few bytes for each one taken.
void CheckLinkAsFetched(std::string_view quoted, airtrove::LinkEscapes escapes) {
  std::string link = airtrove::LinkAsFetched(quoted, escapes);
  Check(link.find_first_of("\t\r\n") == kNone);
  Check(quoted.find('\0') != kNone || link.find('\0') == kNone);
  Check(link.empty() || (static_cast<unsigned char>(link.front()) > 0x20 &&
                         static_cast<unsigned char>(link.back()) > 0x20));
  Check(link.size() <= quoted.size() * 3 / 2 + 1);
  // Without a reference or an escape, the link is the text less its tabs, line breaks and ends.
  if (quoted.find_first_of("&\\") == kNone) {
    std::string plain;
    for (char c : quoted) {
      if (c != '\t' && c != '\r' && c != '\n') plain += c;
    }
    size_t first = 0;
    while (first < plain.size() && static_cast<unsigned char>(plain[first]) <= 0x20) ++first;
    size_t end = plain.size();
    while (end > first && static_cast<unsigned char>(plain[end - 1]) <= 0x20) --end;
    Check(link == plain.substr(first, end - first));
  }
}

std::optional<std::string_view> PlainStreamAddress(std::string_view text) {
  std::optional<size_t> start, end;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("rtsp://")) {
      start = i;
      end.reset();
    } else if ((text[i] == '\r' || text[i] == '\n') && start && !end) {
      end = i;
    }
  }
  if (!start) return std::nullopt;
  return text.substr(*start, end.value_or(text.size()) - *start);
}

bool Same(std::optional<std::string_view> a, std::optional<std::string_view> b) {
  return a.has_value() == b.has_value() &&
         (!a || (a->data() == b->data() && a->size() == b->size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace airtrove;
  if (size < 2) return 0;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t afterLength = std::min<size_t>(data[0] % 16, size - 2);
  size_t beforeLength = std::min<size_t>(data[1] % 16, size - 2 - afterLength);
  std::string_view afterText = input.substr(2, afterLength);
  std::string_view beforeText = input.substr(2 + afterLength, beforeLength);
  std::string_view page = input.substr(2 + afterLength + beforeLength);
  page = page.substr(0, page.find('\0'));  // the page ends at its first zero byte
  int pumps = 0;
  ScanPump pump = [&pumps] { ++pumps; };

  std::optional<AfterMatch> after = FindAfterText(page, afterText, pump);
  std::optional<AfterMatch> plainAfter = PlainAfterText(page, afterText);
  Check(after.has_value() == plainAfter.has_value());
  Check(!after ||
        (after->match == plainAfter->match && after->regionStart == plainAfter->regionStart));
  if (after) {
    Check(after->regionStart <= after->match && after->match < page.size());
    Check(page.substr(after->match).starts_with(afterText));
    std::optional<size_t> end = FindBeforeText(page, beforeText, after->match, pump);
    Check(end == PlainBeforeText(page, beforeText, after->match));
    if (end) {
      Check(*end <= page.size() && (beforeText.empty() || *end > after->match));
      std::string_view region = page.substr(after->regionStart, *end - after->regionStart);
      std::optional<std::string_view> link = FindRamLink(region, pump);
      Check(Same(link, PlainRamLink(region)));
      if (link) {
        Check(Contains(region, *link) && link->find("://") != std::string_view::npos);
        Check(link->find('"') == std::string_view::npos);
      }
      if (link) CheckLinkAsFetched(*link, LinkEscapes::html);
      std::optional<std::string> media = FindMediaLink(region, pump);
      Check(media == PlainMediaLink(region));
      if (media) {
        std::optional<Recognised> what = KindOfAddress(*media);
        Check(what && (what->kind == SourceKind::hls || what->kind == SourceKind::playlist ||
                       what->kind == SourceKind::audioFile));
        // Taken against a page's address, any link is an absolute one.
        std::string absolute = ResolveUrl("https://radio.example/shows/today.html", *media);
        Check(SplitUrl(absolute).scheme.has_value());
      }
    }
  }
  Check(static_cast<size_t>(pumps) <= 4 * (page.size() / kScanPumpInterval + 1));

  // A marker the scan missed, as the page writes it otherwise: within the page, never as it is,
  // and, without references, the same letters in another case.
  if (!after) {
    std::optional<MarkerVariant> variant = FindMarkerVariant(page, afterText, 0, [] {});
    if (variant) {
      Check(variant->start < variant->end && variant->end <= page.size());
      std::string_view written = page.substr(variant->start, variant->end - variant->start);
      Check(written != afterText && (variant->otherCase || !variant->references.empty()));
      if (variant->references.empty()) Check(LowerAscii(written) == LowerAscii(afterText));
      for (const auto& reference : variant->references) {
        Check(written.find(reference.first) != kNone);
      }
    }
  }

  CheckLinkAsFetched(page, LinkEscapes::html);
  CheckLinkAsFetched(page, LinkEscapes::htmlAndScript);

  std::u16string streamUrl = ToWide(page);
  std::optional<std::string_view> address = FindStreamAddress(page);
  Check(Same(address, PlainStreamAddress(page)));
  if (address) {
    Check(Contains(page, *address) && address->starts_with("rtsp://"));
    Check(address->find_first_of("\r\n") == std::string_view::npos);
    streamUrl = ToWide(*address);
  }
  StreamQuery query = SplitQuery(streamUrl);
  Check(std::u16string_view(streamUrl).starts_with(query.streamUrl));
  Check(query.streamUrl.find_first_of(u"?&") == std::u16string::npos);
  Check(query.streamStart.find_first_of(u"?&") == std::u16string::npos);
  return 0;
}
