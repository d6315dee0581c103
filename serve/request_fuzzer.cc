// libFuzzer target for what the server makes of bytes from the network and from the disk: request
// paths, Range, Host and date fields, the headers of MP3 and MP4 episodes, and feeds with the page
// made of them. The first byte picks the part, the rest is its input. Besides memory errors it
// checks the promises the server's safety rests on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "media/mp3.h"
#include "media/mp4.h"
#include "serve/http_fields.h"
#include "serve/index_page.h"
#include "serve/request_path.h"
#include "serve/served_feed.h"
#include "util/calendar.h"
#include "util/duration.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

void RequestPath(std::string_view path) {
  airtrove::RequestedFile file = airtrove::ParseRequestPath(path);
  if (file.kind != airtrove::RequestedFile::Kind::file) return;
  // A served name is one plain name of the folder, never a way out of it.
  Check(!file.name.empty() && file.name.size() <= airtrove::kMaxFileNameBytes);
  Check(file.name != "." && file.name != "..");
  Check(file.name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
}

void Range(std::string_view input) {
  uint64_t size = input.empty() ? 0 : static_cast<unsigned char>(input[0]) * 977u;
  airtrove::RequestedRange range = airtrove::ParseRange(input.substr(input.empty() ? 0 : 1), size);
  if (range.kind == airtrove::RequestedRange::Kind::part) {
    Check(range.first <= range.last && range.last < size);
  }
}

void Fields(std::string_view input) {
  if (airtrove::IsUsableHost(input)) {
    // A usable host goes into XML and HTML as it is.
    Check(input.find_first_of("\"'<>& /\\@%") == std::string_view::npos);
  }
  if (std::optional<int64_t> moment = airtrove::ParseHttpDate(input)) {
    Check(airtrove::ParseHttpDate(airtrove::HttpDate(*moment)) == moment);
  }
  airtrove::NoneMatchHolds(input, "\"a-1\"");
  std::string escaped = airtrove::HtmlEscape(input);
  Check(escaped.find_first_of("<>\"'") == std::string::npos);
}

void Episode(std::string_view input) {
  airtrove::Id3v2TagLength(input);
  if (std::optional<double> seconds = airtrove::AnnouncedSeconds(input)) {
    Check(*seconds >= 0);
    airtrove::DurationText(*seconds);
  }
  // The input as an episode file, read as the server reads one.
  airtrove::ReadAt read = [&](uint64_t offset, size_t count) -> std::optional<std::string> {
    if (offset >= input.size()) return std::string();
    return std::string(input.substr(static_cast<size_t>(offset), count));
  };
  for (std::optional<double> seconds :
       {airtrove::Mp3PlayingSeconds(read), airtrove::Mp4PlayingSeconds(read)}) {
    if (seconds) Check(*seconds >= 0);
  }
}

// The index page for a served feed and a record of the last run read from the same bytes: every
// text from the folder is escaped, so the page's tags are its own, their quotes paired.
void Page(std::string_view served, std::string_view record) {
  airtrove::IndexEntry entry{"t", "http://h:1/t.xml",
                             airtrove::PageEpisodes(served, [](std::string_view) { return true; }),
                             airtrove::ParseLastRun(record)};
  std::string page = airtrove::IndexPage({entry});
  static const std::set<std::string, std::less<>> kTags = {
      "!DOCTYPE", "html", "head", "meta", "title",   "style",   "body",
      "h1",       "h2",   "h3",   "p",    "section", "strong",  "time",
      "samp",     "a",    "ol",   "li",   "audio",   "details", "summary"};
  for (size_t open = page.find('<'); open != std::string::npos; open = page.find('<', open + 1)) {
    size_t close = page.find('>', open);
    Check(close != std::string::npos);
    std::string_view tag = std::string_view(page).substr(open + 1, close - open - 1);
    if (tag.starts_with('/')) tag.remove_prefix(1);
    Check(kTags.contains(tag.substr(0, tag.find(' '))));
    Check(std::count(tag.begin(), tag.end(), '"') % 2 == 0);
  }
}

void Feed(std::string_view document) {
  auto isServed = [](const std::string& folder) { return folder == "/srv" || folder == "/"; };
  std::vector<airtrove::EpisodeAddress> addresses =
      airtrove::FindEpisodeAddresses(document, isServed);
  size_t last = 0;
  for (const airtrove::EpisodeAddress& address : addresses) {
    Check(address.offset >= last && address.offset + address.length <= document.size());
    Check(address.name.find('/') == std::string::npos);
    last = address.offset + address.length;
  }
  std::string served = airtrove::ServedFeed(document, addresses, "http://h:1/",
                                            [](const std::string&) { return 61.0; });
  if (addresses.empty()) Check(served.size() >= document.size());
  airtrove::LooksLikeFeed(document);

  // Every address the served feed gives is one the server answers with that episode: its path
  // decodes back to the name the folder holds. Without durations, only the addresses change.
  constexpr std::string_view kBase = "http://h:1/";
  std::string plain = airtrove::ServedFeed(document, addresses, kBase,
                                           [](const std::string&) { return std::nullopt; });
  int64_t shift = 0;  // how much longer the served document is up to the address
  for (const airtrove::EpisodeAddress& address : addresses) {
    size_t at = static_cast<size_t>(static_cast<int64_t>(address.offset) + shift);
    Check(plain.compare(at, kBase.size(), kBase) == 0);
    size_t end = std::min(plain.find_first_of("\"'<> \t\r\n", at), plain.size());
    size_t path = at + kBase.size() - 1;  // from its "/"
    airtrove::RequestedFile file = airtrove::ParseRequestPath(plain.substr(path, end - path));
    Check(file.kind == airtrove::RequestedFile::Kind::file && file.name == address.name);
    shift += static_cast<int64_t>(end - at) - static_cast<int64_t>(address.length);
  }
  Page(served, document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      RequestPath(input);
      break;
    case 1:
      Range(input);
      break;
    case 2:
      Fields(input);
      break;
    case 3:
      Episode(input);
      break;
    default:
      Feed(input);
  }
  return 0;
}
