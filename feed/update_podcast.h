// The third stage: the podcast feed, an RSS 2.0 document with iTunes tags beside the episodes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feed/collect_episodes.h"
#include "job/job.h"
#include "job/outcome.h"
#include "platform/clock.h"

namespace airtrove {

/// The iTunes podcast namespace, bound to the prefix "itunes" on the feed's root element.
inline constexpr std::string_view kItunesNamespace = "http://www.itunes.com/dtds/podcast-1.0.dtd";

/// Rewrites the feed title + ".xml" in the job's folder from the episode files there. Logs
/// "Preparing podcast...", each listed episode, then "\r\n\r\n------------\r\nUpdated podcast " and
/// the feed's name. The feed is written to a temporary file in the folder (mode 0666 less the
/// umask) and renamed over the old one, so readers never see a partial feed. Fails, logged, with
/// "* Failed to open folder …" when the job's folder is not a folder, or with
/// "* Failed to write " + title + ".xml: " + the system's reason, the old feed left as it was.
Outcome UpdatePodcast(Job& job, const RunContext& run);

/// The address base of the feed the job writes: every address in it is a file:// address.
inline constexpr std::string_view kFileAddressBase = "file://";

/// base and the path in UTF-8, percent-encoded byte by byte: letters, digits, "-", ".", "_", "~"
/// and "/" stay, every other byte is written as "%" and two upper-case hexadecimal digits. The
/// encoding leaves only characters that XML and HTML take as they are. A Windows path's drive
/// stays as it is and its "\" are written as "/" ("file:///C:/...").
std::string ToAddress(std::string_view base, std::u16string_view path);

/// The same for a path given as the bytes it has on disk (a name need not be UTF-8).
std::string ToAddress(std::string_view base, std::string_view pathBytes);

/// ToAddress(kFileAddressBase, path).
std::string ToFileUrl(std::u16string_view path);

/// The date of an episode's dateStamp at 00:00:00, with its day of the week, when the stamp is
/// eight ASCII digits YYYYMMDD naming a real Gregorian date in the years 1601 to 30827; otherwise
/// nothing.
std::optional<platform::CivilTime> DateFromStamp(std::u16string_view dateStamp);

/// One catalogue entry with what the feed needs to know of its file.
struct FeedEpisode {
  EpisodeRecord record;
  /// The file's modification time (seconds since 1970 UTC): the item's date when the dateStamp
  /// is not a date. Nothing when unknown; the item then carries the feed's build time.
  std::optional<int64_t> modified;
};

/// Everything the feed document is made of.
struct FeedSource {
  std::u16string title;
  std::u16string webpage;
  std::u16string folder;  // the job's folder as an absolute path: the base of the episode addresses
  platform::CivilTime buildTime;      // UTC: the channel's pubDate and lastBuildDate
  std::vector<FeedEpisode> episodes;  // in feed order
};

/// The feed document as UTF-8 without byte-order mark, every line ending in CR LF, the lines
/// inside an item indented by two spaces. Values are XML-escaped ("&", "<", ">", '"'); characters
/// that XML cannot carry become U+FFFD. Every address in it is ToAddress(addressBase, path): the
/// channel link's path is the title + ".xml", each item's guid and enclosure path the folder, "/"
/// and the episode's file name. The job writes it with kFileAddressBase. Pure: the same source and
/// base always give the same bytes.
std::string FeedDocument(const FeedSource& source, std::string_view addressBase);

}  // namespace airtrove
