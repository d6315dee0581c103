#include "serve/served_feed.h"

#include <algorithm>

#include "feed/update_podcast.h"
#include "serve/mp3_duration.h"
#include "serve/request_path.h"
#include "util/text.h"

namespace airtrove {
namespace {

constexpr std::string_view kFileScheme = "file://";

bool EndsWithMp3(std::string_view name) {
  return name.size() >= 4 && EqualsNoCase(name.substr(name.size() - 4), ".mp3");
}

// The end of the address that starts at begin.
size_t AddressEnd(std::string_view document, size_t begin) {
  size_t end = document.find_first_of("\"'<> \t\r\n", begin);
  return end == std::string_view::npos ? document.size() : end;
}

// One change to the document: length bytes at offset replaced by text.
struct Edit {
  size_t offset;
  size_t length;
  std::string text;
};

// The start of the line that holds position at.
size_t LineStart(std::string_view document, size_t at) {
  size_t newline = document.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || newline == std::string_view::npos ? 0 : newline + 1;
}

}  // namespace

bool LooksLikeFeed(std::string_view document) {
  if (document.substr(0, 5) != "<?xml") return false;
  size_t channel = document.find("<channel>");
  size_t rss = document.find("<rss");
  return channel != std::string_view::npos && rss != std::string_view::npos && rss < channel;
}

std::vector<EpisodeAddress> FindEpisodeAddresses(std::string_view document,
                                                 const IsServedFolder& isServedFolder) {
  std::vector<EpisodeAddress> found;
  for (size_t at = document.find(kFileScheme); at != std::string_view::npos;
       at = document.find(kFileScheme, at + 1)) {
    size_t end = AddressEnd(document, at);
    std::string_view rest = document.substr(at + kFileScheme.size(), end - at - kFileScheme.size());
    // The host part: empty or "localhost" is this machine.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost") continue;
    bool ok = true;
    std::string path = PercentDecode(rest.substr(slash), ok);
    if (!ok || path.find('\0') != std::string::npos) continue;
    size_t last = path.rfind('/');
    std::string name = path.substr(last + 1);
    std::string folder = last == 0 ? "/" : path.substr(0, last);
    // A name no request can ask for keeps its file:// address: an http:// one would be refused.
    if (!IsRequestableName(name) || !EndsWithMp3(name) || !isServedFolder(folder)) continue;
    found.push_back({at, end - at, std::move(name)});
  }
  return found;
}

std::string ServedFeed(std::string_view document, const std::vector<EpisodeAddress>& addresses,
                       std::string_view base, const EpisodeSeconds& secondsOf) {
  std::vector<Edit> edits;
  edits.reserve(addresses.size() * 3 / 2);
  for (const EpisodeAddress& address : addresses) {
    // The name's bytes, as the feed writer encodes them: a name need not be UTF-8.
    edits.push_back(
        {address.offset, address.length, ToAddress(base, std::string_view(address.name))});
  }

  // The durations: one per item, from the address its enclosure's url attribute starts with.
  constexpr std::string_view kItemEnd = "</item>";
  size_t next = 0;
  for (size_t item = document.find("<item>"); item != std::string_view::npos;
       item = document.find("<item>", next)) {
    size_t end = document.find(kItemEnd, item);
    if (end == std::string_view::npos) break;
    next = end + kItemEnd.size();
    std::string_view body = document.substr(item, end - item);
    if (body.find("<itunes:duration>") != std::string_view::npos) continue;
    size_t enclosure = body.find("<enclosure ");
    if (enclosure == std::string_view::npos) continue;
    size_t tagEnd = body.find('>', enclosure);
    size_t url = body.substr(enclosure, tagEnd - enclosure).find(" url=\"");
    if (url == std::string_view::npos) continue;
    size_t urlAt = item + enclosure + url + 6;
    // The addresses come in document order.
    auto named =
        std::lower_bound(addresses.begin(), addresses.end(), urlAt,
                         [](const EpisodeAddress& a, size_t offset) { return a.offset < offset; });
    if (named == addresses.end() || named->offset != urlAt) continue;
    std::optional<double> seconds = secondsOf(named->name);
    if (!seconds) continue;

    size_t enclosureLine = LineStart(document, item + enclosure);
    std::string_view indent = document.substr(enclosureLine, item + enclosure - enclosureLine);
    if (indent.find_first_not_of(" \t") != std::string_view::npos) indent = {};
    std::string line =
        std::string(indent) + "<itunes:duration>" + DurationText(*seconds) + "</itunes:duration>";
    size_t lineStart = LineStart(document, end);
    bool ownLine = document.substr(lineStart, end - lineStart).find_first_not_of(" \t") ==
                   std::string_view::npos;
    if (ownLine && lineStart > item) {
      // Ended as the line before it: "\r\n" or "\n".
      bool crlf = lineStart >= 2 && document[lineStart - 2] == '\r';
      edits.push_back({lineStart, 0, line + (crlf ? "\r\n" : "\n")});
    } else {
      edits.push_back({end, 0, line});
    }
  }

  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.offset < b.offset; });
  std::string out;
  size_t grown = 0;
  for (const Edit& edit : edits) grown += edit.text.size();
  out.reserve(document.size() + grown);
  size_t copied = 0;
  for (const Edit& edit : edits) {
    if (edit.offset < copied) continue;  // overlapping edits cannot come from one document
    out.append(document.substr(copied, edit.offset - copied));
    out += edit.text;
    copied = edit.offset + edit.length;
  }
  out.append(document.substr(copied));
  return out;
}

}  // namespace airtrove
