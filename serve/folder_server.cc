/*
 * Answers HTTP GET and HEAD requests for one folder: an index page, each podcast feed found there,
 * rewritten for the requesting host with episode durations, and the episode files those feeds
 * list, with ranges and conditional replies. Handle parses the path and passes it to Index, Feed
 * or Episode, and all three rely on ScanFeed, which reads a feed and records the episode names it
 * points at in this folder. Three caches guarded by mutex_ keep scanned feeds, durations and
 * rendered feed bodies, each reused only while the file statuses it came from are unchanged; files
 * are read outside the lock. Running short of descriptors or memory is answered with 503 rather
 * than 404.
 */
#include "serve/folder_server.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <system_error>
#include <unordered_map>

#include "feed/collect_episodes.h"
#include "feed/update_podcast.h"
#include "media/media_facts.h"
#include "platform/clock.h"
#include "serve/http_fields.h"
#include "serve/index_page.h"
#include "serve/request_path.h"
#include "util/calendar.h"
#include "util/text.h"

namespace airtrove {
namespace {

using Reply = platform::HttpService::Reply;
using Request = platform::HttpService::Request;

// Larger feeds are skipped whole: not read, not cached, not listed.
constexpr uint64_t kMaxFeedBytes = uint64_t{256} << 20;  // a feed of about 500,000 episodes
// On reaching this count the whole duration cache is emptied rather than one entry evicted;
// kMaxRendered works the same way for rendered feeds.
constexpr size_t kMaxDurations = 100000;                 // remembered episode durations
constexpr size_t kMaxRendered = 64;                      // remembered served feeds
constexpr uint64_t kMaxLastRunBytes = 64 * 1024;         // a record of a run's end
constexpr std::string_view kFeedSuffix = ".xml";

// Any change of file identity, size or modification time, down to the nanosecond, counts as a new
// version and makes the caches read the file again.
bool SameVersion(const platform::FileStatus& a, const platform::FileStatus& b) {
  return a.SameFileAs(b) && a.size == b.size && a.modifiedSeconds == b.modifiedSeconds &&
         a.modifiedNanoseconds == b.modifiedNanoseconds;
}

// Two missing files match; a missing one and a present one never do.
bool SameStatus(const std::optional<platform::FileStatus>& a,
                const std::optional<platform::FileStatus>& b) {
  if (!a || !b) return !a && !b;
  return a->type == b->type && SameVersion(*a, *b);
}

Reply Plain(int status, std::string_view text) {
  Reply reply;
  reply.status = status;
  reply.body = std::string(text) + "\n";
  reply.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  return reply;
}

// Any status not handled here becomes 404; 503 asks the client to retry after five seconds.
Reply Refusal(int status) {
  switch (status) {
    case 503: {
      Reply reply = Plain(503, "Service Unavailable: the server is short of resources, try again");
      reply.headers.emplace_back("Retry-After", "5");
      return reply;
    }
    case 400:
      return Plain(400, "Bad Request");
    case 405: {
      Reply reply = Plain(405, "Method Not Allowed: this server only sends files (GET, HEAD)");
      reply.headers.emplace_back("Allow", "GET, HEAD");
      return reply;
    }
    default:
      return Plain(404, "Not Found");
  }
}

// Whether the last open or listing failed for lack of descriptors or memory rather than for what
// it was asked to open: then the file may well be there.
bool OutOfResources() {
  int error = platform::LastError();
  for (std::errc lack : {std::errc::too_many_files_open, std::errc::too_many_files_open_in_system,
                         std::errc::not_enough_memory, std::errc::no_buffer_space}) {
    if (error == static_cast<int>(lack)) return true;
  }
  return false;
}

// Whether a conditional request can be answered with 304: If-None-Match when present, otherwise
// If-Modified-Since.
bool NotModified(const Request& request, std::string_view etag, int64_t modified) {
  // If-None-Match decides alone when present, even when it does not hold. Otherwise a file
  // modified at second 1000 gets 304 for an If-Modified-Since of second 1000 or later, and a
  // missing or unparsable date gives the full reply.
  std::string noneMatch = request.Header("if-none-match");
  if (!noneMatch.empty()) return NoneMatchHolds(noneMatch, etag);
  std::optional<int64_t> since = ParseHttpDate(request.Header("if-modified-since"));
  return since && modified <= *since;
}

Reply NotModifiedReply(std::vector<std::pair<std::string, std::string>> headers) {
  Reply reply;
  reply.status = 304;
  reply.headers = std::move(headers);
  return reply;
}

// Lower-case hexadecimal without leading zeros: 1234 gives 4d2.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

// The path for the log: printable ASCII but quotes and backslashes as they are, the rest
// percent-encoded, cut after 300 characters.
std::string LoggedPath(std::string_view path) {
  // The cut comes before encoding, so the logged text can exceed 300 characters; a 350-byte path
  // gets its first 300 bytes encoded, then ...(350 bytes).
  constexpr size_t kMax = 300;
  std::string logged = PercentEncode(path.substr(0, kMax), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != '\\';
  });
  if (path.size() > kMax) logged += "...(" + std::to_string(path.size()) + " bytes)";
  return logged;
}

}  // namespace

FolderServer::FolderServer(platform::Folder folder) : folder_(std::move(folder)) {}

// nullopt means descriptors or memory ran short, for the listing or for any one feed, so callers
// answer 503 instead of showing a partial list.
std::optional<FolderServer::FeedList> FolderServer::Feeds() const {
  std::vector<platform::DirectoryEntry> entries;
  // A listing that fails for another reason goes on with whatever entries holds.
  if (!folder_.List(entries) && OutOfResources()) return std::nullopt;
  FeedList feeds;
  for (const platform::DirectoryEntry& entry : entries) {
    // A feed no request can ask for is not listed either.
    if (entry.isDirectory || !std::string_view(entry.name).ends_with(kFeedSuffix) ||
        !IsRequestableName(entry.name)) {
      continue;
    }
    bool unavailable = false;
    std::shared_ptr<const FeedScan> scan = ScanFeed(entry.name, unavailable);
    if (unavailable) return std::nullopt;
    if (scan) feeds.emplace_back(entry.name, std::move(scan));
  }
  std::sort(feeds.begin(), feeds.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  return feeds;
}

// Also empty when resources ran short.
std::vector<std::string> FolderServer::FeedNames() const {
  std::vector<std::string> names;
  if (std::optional<FeedList> feeds = Feeds()) {
    for (const auto& feed : *feeds) names.push_back(feed.first);
  }
  return names;
}

// Missing, oversized and non-feed files give null, and unavailable is set only for a lack of
// resources. A version already scanned comes from feeds_, a non-feed one too, since it is stored
// with an empty document and not read again.
std::shared_ptr<const FolderServer::FeedScan> FolderServer::ScanFeed(const std::string& name,
                                                                     bool& unavailable) const {
  std::optional<platform::ReadableFile> file = folder_.OpenFile(name);
  if (!file) {
    unavailable = OutOfResources();
    return nullptr;
  }
  if (file->status().size > kMaxFeedBytes) return nullptr;
  {
    // The lock covers only the lookup; the read below runs outside it so other requests are not
    // held up.
    std::lock_guard<std::mutex> lock(mutex_);
    auto cached = feeds_.find(name);
    if (cached != feeds_.end() && SameVersion(cached->second->status, file->status())) {
      return cached->second->document.empty() ? nullptr : cached->second;
    }
  }
  auto scan = std::make_shared<FeedScan>();
  scan->status = file->status();
  std::optional<std::string> document = file->ReadAt(0, static_cast<size_t>(scan->status.size));
  if (!document && OutOfResources()) {
    unavailable = true;
    return nullptr;
  }
  if (document && LooksLikeFeed(*document)) {
    scan->document = std::move(*document);
    // The feed names its folder by the path the job had for it; the served folder may be reached
    // by another path (a link, a relative one), so the folder is compared as a file.
    std::map<std::string, bool> folders;
    // folders memoises the resolver for this scan, so each distinct folder path named in the feed
    // is looked up on disk once.
    scan->addresses = FindEpisodeAddresses(scan->document, [&](const std::string& path) {
      auto known = folders.find(path);
      if (known != folders.end()) return known->second;
      std::optional<platform::FileStatus> status = platform::StatusOfPath(path);
      bool same = status && status->SameFileAs(folder_.status());
      folders.emplace(path, same);
      return same;
    });
  }
  // Stored even for a non-feed; when two requests scan the same version together, the later store
  // replaces the earlier.
  std::lock_guard<std::mutex> lock(mutex_);
  feeds_[name] = scan;
  return scan->document.empty() ? nullptr : scan;
}

// nullopt when the feeds cannot be read for lack of resources; otherwise true only if some feed's
// addresses name this episode.
std::optional<bool> FolderServer::IsListed(const std::string& episode) const {
  std::optional<FeedList> feeds = Feeds();
  if (!feeds) return std::nullopt;
  for (const auto& [name, scan] : *feeds) {
    for (const EpisodeAddress& address : scan->addresses) {
      if (address.name == episode) return true;
    }
  }
  return false;
}

// Cached per name and file version, an unknown duration included, so a file with no readable
// length is not parsed again until it changes.
std::optional<double> FolderServer::SecondsOf(const std::string& name,
                                              const platform::FileStatus& status,
                                              bool& unavailable) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = durations_.find(name);
    if (known != durations_.end() && SameVersion(known->second.status, status)) {
      return known->second.seconds;
    }
  }
  std::optional<platform::ReadableFile> file = folder_.OpenFile(name);
  if (!file) {
    unavailable = OutOfResources();
    return std::nullopt;
  }
  // Read from the headers of an MP4 or an MP3, or from an MP3's frame headers; never decoded.
  std::optional<double> seconds =
      PlayingSeconds([&](uint64_t offset, size_t count) { return file->ReadAt(offset, count); });
  std::lock_guard<std::mutex> lock(mutex_);
  if (durations_.size() >= kMaxDurations) durations_.clear();
  durations_[name] = {file->status(), seconds};
  return seconds;
}

// The method is checked first, so a POST gets 405 whatever its path.
Reply FolderServer::Handle(const Request& request) {
  if (request.method != "GET" && request.method != "HEAD") return Refusal(405);
  RequestedFile target = ParseRequestPath(request.path);
  switch (target.kind) {
    case RequestedFile::Kind::refused:
      return Refusal(target.status);
    case RequestedFile::Kind::index:
      return Index(request);
    case RequestedFile::Kind::file:
      break;
  }
  // Every name ending in .xml is answered as a feed, every other file name as an episode.
  if (std::string_view(target.name).ends_with(kFeedSuffix)) return Feed(request, target.name);
  return Episode(request, target.name);
}

// nullopt when the record is missing, larger than kMaxLastRunBytes, unreadable or not parsable.
std::optional<LastRun> FolderServer::ReadLastRun(std::string_view feedTitle) const {
  std::optional<platform::ReadableFile> file = folder_.OpenFile(LastRunFileName(feedTitle));
  if (!file || file->status().size > kMaxLastRunBytes) return std::nullopt;
  std::optional<std::string> text = file->ReadAt(0, static_cast<size_t>(file->status().size));
  return text ? ParseLastRun(*text) : std::nullopt;
}

Reply FolderServer::Index(const Request& request) {
  if (!IsUsableHost(request.host)) return Refusal(400);
  std::string base = "http://" + request.host + "/";
  std::optional<FeedList> feeds = Feeds();
  if (!feeds) return Refusal(503);
  // Each feed's episodes as the podcast apps get them: the same titles, addresses and durations.
  Request feedRequest;
  // Each feed is rendered through Feed itself as a plain GET, so the page matches what the apps
  // get; a 503 from any feed turns the whole page into that 503.
  feedRequest.method = "GET";
  feedRequest.host = request.host;
  std::vector<IndexEntry> entries;
  for (const auto& [name, scan] : *feeds) {
    IndexEntry entry;
    // The title drops the suffix: news.xml gives news.
    entry.title = name.substr(0, name.size() - kFeedSuffix.size());
    entry.address = ToAddress(base, std::string_view(name));
    Reply served = Feed(feedRequest, name);
    if (served.status == 503) return served;
    // Another status, such as 404 for a feed gone since the listing, keeps the entry with no
    // episodes.
    if (served.status == 200) {
      // Addresses of this folder's episodes, telling PageEpisodes which links in the served body
      // point at files served here.
      std::set<std::string, std::less<>> addresses;
      for (const EpisodeAddress& address : scan->addresses) {
        addresses.insert(ToAddress(base, std::string_view(address.name)));
      }
      entry.episodes = PageEpisodes(
          served.body, [&](std::string_view address) { return addresses.contains(address); });
    }
    entry.lastRun = ReadLastRun(entry.title);
    entries.push_back(std::move(entry));
  }
  Reply reply;
  reply.body = IndexPage(entries);
  // The page runs no script: none may run in it, whatever a title from the folder holds.
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"},
                   {"Cache-Control", "no-cache"},
                   {"Content-Security-Policy",
                    "default-src 'none'; style-src 'unsafe-inline'; media-src 'self'"}};
  return reply;
}

Reply FolderServer::Feed(const Request& request, const std::string& name) {
  bool unavailable = false;
  std::shared_ptr<const FeedScan> scan = ScanFeed(name, unavailable);
  // The feed is looked up before the host is checked, so a missing feed gets 404 even with an
  // unusable host.
  if (!scan) return Refusal(unavailable ? 503 : 404);
  if (!IsUsableHost(request.host)) return Refusal(400);

  // The reply changes with the feed and with its episodes' files (their durations): the one made
  // last for this base is sent again while none of them has changed.
  std::string base = "http://" + request.host + "/";
  std::vector<std::optional<platform::FileStatus>> statuses;
  std::unordered_map<std::string, size_t> statusOf;  // name: its place in statuses
  const std::string* last = nullptr;
  // Only a name repeating the one just before it is skipped; a later repeat is looked up again,
  // and statusOf keeps its first place.
  for (const EpisodeAddress& address : scan->addresses) {
    if (last != nullptr && *last == address.name) continue;  // a guid and its enclosure
    last = &address.name;
    statusOf.emplace(address.name, statuses.size());
    statuses.push_back(folder_.StatusOf(address.name));
  }
  // The body holds addresses built from the host, so the same feed asked for through two hosts is
  // rendered and cached twice.
  std::string key = name + '\n' + base;
  std::shared_ptr<const Rendered> rendered;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto known = rendered_.find(key);
    // Reuse needs the very scan object ScanFeed returned, which stays the same while the feed file
    // is unchanged, and an equal status, in order, for every episode.
    if (known != rendered_.end() && known->second->scan == scan &&
        std::equal(statuses.begin(), statuses.end(), known->second->episodes.begin(),
                   known->second->episodes.end(), SameStatus)) {
      rendered = known->second;
    }
  }
  if (!rendered) {
    auto made = std::make_shared<Rendered>();
    made->scan = scan;
    made->episodes = statuses;
    // Last-Modified starts at the feed's time and rises to that of the newest regular episode file
    // whose duration is asked for.
    made->modified = scan->status.modifiedSeconds;
    made->body = ServedFeed(scan->document, scan->addresses, base,
                            [&](const std::string& episode) -> std::optional<double> {
                              auto at = statusOf.find(episode);
                              if (at == statusOf.end()) return std::nullopt;
                              const std::optional<platform::FileStatus>& status =
                                  statuses[at->second];
                              if (!status || status->type != platform::FileStatus::Type::regular)
                                return std::nullopt;
                              made->modified = std::max(made->modified, status->modifiedSeconds);
                              return SecondsOf(episode, *status, unavailable);
                            });
    // A feed without the durations it should have is not sent, nor remembered.
    if (unavailable) return Refusal(503);
    // The ETag is the CRC-32 of the body and its length, in hex: a 1234-byte body with CRC 1a2b
    // gets "1a2b-4d2".
    uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(made->body.data()),
                      static_cast<uInt>(made->body.size()));
    made->etag = "\"" + Hex(crc) + "-" + Hex(made->body.size()) + "\"";
    std::lock_guard<std::mutex> lock(mutex_);
    if (rendered_.size() >= kMaxRendered) rendered_.clear();
    rendered_[key] = made;
    rendered = std::move(made);
  }
  const std::string& etag = rendered->etag;
  int64_t modified = rendered->modified;
  std::vector<std::pair<std::string, std::string>> headers = {
      {"ETag", etag}, {"Last-Modified", HttpDate(modified)}, {"Cache-Control", "no-cache"}};
  // The conditional check comes after rendering because the ETag depends on the body.
  if (NotModified(request, etag, modified)) return NotModifiedReply(std::move(headers));

  Reply reply;
  reply.body = rendered->body;
  reply.headers = std::move(headers);
  reply.headers.emplace_back("Content-Type", "application/rss+xml; charset=utf-8");
  return reply;
}

// Only files some feed lists are served; any other file in the folder gets 404.
Reply FolderServer::Episode(const Request& request, const std::string& name) const {
  std::optional<bool> listed = IsListed(name);
  if (!listed) return Refusal(503);
  if (!*listed) return Refusal(404);
  std::optional<platform::ReadableFile> file = folder_.OpenFile(name);
  if (!file) return Refusal(OutOfResources() ? 503 : 404);
  const platform::FileStatus& status = file->status();
  // The ETag changes with inode, size or modification time: inode 16, size 4096, time 100 s and 0
  // ns give "10-1000-64.0".
  std::string etag = "\"" + Hex(status.inode) + "-" + Hex(status.size) + "-" +
                     Hex(static_cast<uint64_t>(status.modifiedSeconds)) + "." +
                     Hex(static_cast<uint64_t>(status.modifiedNanoseconds)) + "\"";
  std::string lastModified = HttpDate(status.modifiedSeconds);
  std::vector<std::pair<std::string, std::string>> headers = {
      {"ETag", etag}, {"Last-Modified", lastModified}, {"Accept-Ranges", "bytes"}};
  if (NotModified(request, etag, status.modifiedSeconds)) {
    return NotModifiedReply(std::move(headers));
  }

  std::string range = request.Header("range");
  std::string ifRange = request.Header("if-range");
  // A range of another version of the file is no use: the whole file instead.
  if (!ifRange.empty() && ifRange != etag && ifRange != lastModified) range.clear();
  RequestedRange part = ParseRange(range, status.size);

  if (part.kind == RequestedRange::Kind::unsatisfiable) {
    Reply reply = Plain(416, "Range Not Satisfiable");
    reply.headers.insert(reply.headers.end(), headers.begin(), headers.end());
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(status.size));
    return reply;
  }
  Reply reply;
  reply.headers = std::move(headers);
  // A listed episode's name is of an episode kind.
  std::optional<EpisodeKind> kind = EpisodeKindOf(std::string_view(name));
  reply.headers.emplace_back("Content-Type", kind ? kind->mediaType : "audio/mpeg");
  if (part.kind == RequestedRange::Kind::part) {
    reply.status = 206;
    reply.offset = part.first;
    // Both ends are inclusive: bytes 0 to 499 make 500 bytes, sent as bytes 0-499/size.
    reply.length = part.last - part.first + 1;
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(part.first) + "-" +
                                                    std::to_string(part.last) + "/" +
                                                    std::to_string(status.size));
  } else {
    reply.offset = 0;
    reply.length = status.size;
  }
  // The open file, offset and length go out in the reply in place of a body.
  reply.file = std::move(*file);
  return reply;
}

// One line per request: client, UTC time, the quoted request line with each part escaped, the
// status and the bytes sent.
std::string FolderServer::LogLine(const Request& request, const Reply& reply) {
  platform::CivilTime now = platform::UtcNow();
  char time[40];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02dZ", now.year, now.month, now.day,
                now.hour, now.minute, now.second);
  uint64_t length = reply.file ? reply.length : reply.body.size();
  // A dash for HEAD, where no body goes out, and for a 304 without a body.
  std::string sent = request.method == "HEAD" || (length == 0 && reply.status == 304)
                         ? "-"
                         : std::to_string(length);
  return request.client + " " + time + " \"" + LoggedPath(request.method) + " " +
         LoggedPath(request.path) + " " + LoggedPath(request.version) + "\" " +
         std::to_string(reply.status) + " " + sent;
}

}  // namespace airtrove
