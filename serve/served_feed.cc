#include "serve/served_feed.h"

#include <algorithm>
#include <array>

#include "feed/collect_episodes.h"
#include "feed/update_podcast.h"
#include "serve/request_path.h"
#include "util/calendar.h"
#include "util/duration.h"
#include "util/text.h"

namespace airtrove {
namespace {

constexpr std::string_view kFileScheme = "file://";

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

// The title of an episode as a person reads it, "Programme, 12 December 2026", from the item's
// title that names its file ("Programme.[20261212].showrm.mp3", XML-escaped as it stands);
// nothing for a title that names no episode of a real day.
std::optional<std::string> ReadableTitle(std::string_view fileTitle) {
  static constexpr std::array<std::string_view, 12> kMonths{
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  size_t open = fileTitle.rfind(".[");
  if (open == std::string_view::npos || open + 12 > fileTitle.size() ||
      fileTitle.substr(open + 10, 2) != "]." || !EpisodeKindOf(fileTitle)) {
    return std::nullopt;
  }
  std::string_view stamp = fileTitle.substr(open + 2, 8);
  if (stamp.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  auto number = [&](size_t at, size_t digits) {
    int value = 0;
    for (char c : stamp.substr(at, digits)) value = value * 10 + (c - '0');
    return value;
  };
  std::optional<platform::CivilTime> day = CivilDate(number(0, 4), number(4, 2), number(6, 2));
  if (!day) return std::nullopt;
  return std::string(fileTitle.substr(0, open)) + ", " + std::to_string(day->day) + " " +
         std::string(kMonths[day->month - 1]) + " " + std::to_string(day->year);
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
    if (!IsRequestableName(name) || !EpisodeKindOf(name) || !isServedFolder(folder)) continue;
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
    // Podcast apps show the title: the file's name becomes the programme and its day.
    constexpr std::string_view kTitle = "<title>";
    if (size_t title = body.find(kTitle); title != std::string_view::npos) {
      size_t textAt = title + kTitle.size();
      size_t textEnd = body.find("</title>", textAt);
      std::optional<std::string> readable =
          textEnd == std::string_view::npos ? std::nullopt
                                            : ReadableTitle(body.substr(textAt, textEnd - textAt));
      if (readable) edits.push_back({item + textAt, textEnd - textAt, *readable});
    }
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
