// The server's answers for one podcast folder: the index page, the feeds with their addresses on
// the server, and the episodes those feeds list, nothing else.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/last_run.h"
#include "platform/folder.h"
#include "platform/http_service.h"
#include "serve/served_feed.h"

namespace airtrove {

/// Answers requests for one folder, on any number of threads at once. What it serves:
/// - "/": the index page (IndexPage): every feed of the folder with the episodes it lists as the
///   feed is served (titles, durations, addresses), and the record of its job's last run
///   ("." + NAME + ".last-run" beside the feed NAME.xml, ParseLastRun), never sent itself;
/// - "/NAME.xml" for a feed: a regular file directly in the folder, named "*.xml", that
///   LooksLikeFeed; served as ServedFeed makes it for the host the client addressed;
/// - "/NAME" for an episode: a regular file directly in the folder that a feed of the folder
///   names by one of its episode addresses (FindEpisodeAddresses), streamed from the disk with
///   Range, If-Range, If-None-Match and If-Modified-Since honoured.
/// Only GET and HEAD (405 for any other method). When the process or the system runs out of file
/// descriptors or memory on the way, the answer is 503 (with Retry-After): what was asked for may
/// well be there. Everything else gets 400 or 404: a path that
/// ParseRequestPath refuses, a symbolic link (even one pointing inside the folder), a file that no
/// feed lists (a file that a running job is still writing among them: the job names an episode
/// only once it is complete and lists it only after that), and a feed request whose Host field
/// cannot be put into an address (400). Reads only the folder's own entries and files.
class FolderServer {
 public:
  explicit FolderServer(platform::Folder folder);

  platform::HttpService::Reply Handle(const platform::HttpService::Request& request);

  /// The file names of the feeds in the folder now, sorted by their bytes.
  std::vector<std::string> FeedNames() const;

  /// The log line of one request and its reply: client, time, method, path (bytes outside
  /// printable ASCII, quotes and backslashes percent-encoded, cut after 300 characters), version,
  /// status, and the length of the body (or "-" when none is sent).
  static std::string LogLine(const platform::HttpService::Request& request,
                             const platform::HttpService::Reply& reply);

 private:
  // What one feed file holds, kept while the file stays the same.
  struct FeedScan {
    platform::FileStatus status;
    std::string document;
    std::vector<EpisodeAddress> addresses;
  };
  struct Duration {
    platform::FileStatus status;
    std::optional<double> seconds;
  };
  // A feed as served for one base address, kept while the feed and its episodes' files stay the
  // same.
  struct Rendered {
    std::shared_ptr<const FeedScan> scan;
    std::vector<std::optional<platform::FileStatus>> episodes;  // of its episode names, in order
    int64_t modified = 0;
    std::string body;
    std::string etag;
  };

  /// The feed file called name, or nullptr when it is none. Short of descriptors or memory, it
  /// sets unavailable instead.
  std::shared_ptr<const FeedScan> ScanFeed(const std::string& name, bool& unavailable) const;
  using FeedList = std::vector<std::pair<std::string, std::shared_ptr<const FeedScan>>>;

  /// The feeds of the folder now, sorted by name; nothing when they cannot be told for lack of
  /// descriptors or memory.
  std::optional<FeedList> Feeds() const;
  /// Whether a feed lists the episode; nothing when that cannot be told (as for Feeds).
  std::optional<bool> IsListed(const std::string& episode) const;
  /// The duration of the episode file name whose status is status: remembered, or read. Sets
  /// unavailable when the file cannot be opened for lack of descriptors or memory.
  std::optional<double> SecondsOf(const std::string& name, const platform::FileStatus& status,
                                  bool& unavailable);

  platform::HttpService::Reply Index(const platform::HttpService::Request& request);
  /// The record of the last run of the feed's job, when it has a readable one.
  std::optional<LastRun> ReadLastRun(std::string_view feedTitle) const;
  platform::HttpService::Reply Feed(const platform::HttpService::Request& request,
                                    const std::string& name);
  platform::HttpService::Reply Episode(const platform::HttpService::Request& request,
                                       const std::string& name) const;

  platform::Folder folder_;
  mutable std::mutex mutex_;  // guards the three caches
  mutable std::map<std::string, std::shared_ptr<const FeedScan>> feeds_;
  std::map<std::string, Duration> durations_;
  std::map<std::string, std::shared_ptr<const Rendered>> rendered_;  // by feed name and base
};

}  // namespace airtrove
