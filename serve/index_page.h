// The page at "/", for a person with a browser on a computer or a phone: each programme of the
// folder with its episodes to play, the address of its feed for a podcast app, and how its last
// run ended. Plain HTML and CSS, no script.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/last_run.h"

namespace airtrove {

/// One episode as the page shows it, read from the feed as the server serves it.
struct PageEpisode {
  std::string title;                 // the item's title, as text (UTF-8, entities decoded)
  std::string address;               // the episode's address on the server
  std::optional<int64_t> published;  // the item's pubDate, seconds since 1970-01-01 UTC
  std::optional<int64_t> seconds;    // the item's itunes:duration
  std::optional<uint64_t> bytes;     // the enclosure's length
};

/// One programme of the page: a feed of the folder.
struct IndexEntry {
  std::string title;                  // the feed's file name without ".xml" (bytes as on disk)
  std::string address;                // the feed's address, to subscribe to
  std::vector<PageEpisode> episodes;  // newest first
  std::optional<LastRun> lastRun;     // the record its job's last run left, when there is one
};

/// text with "&", "<", ">", '"' and "'" written as character references, and every byte that is
/// not part of valid UTF-8 (or is a control character other than tab and line ends) as U+FFFD.
std::string HtmlEscape(std::string_view text);

/// The text of an XML element's content or attribute value: the five named entities and numeric
/// character references decoded (a reference to no character, or to a control character but tab
/// and line ends, as U+FFFD), a whole CDATA section as its content; anything else as it is.
std::string XmlText(std::string_view xml);

/// Whether an address is one of an episode that the server hands out.
using IsServedAddress = std::function<bool(std::string_view address)>;

/// The episodes of a feed as the server serves it (ServedFeed: readable titles, http:// addresses,
/// durations): one for each item whose enclosure's url isServed accepts, newest first by pubDate
/// (an item without one, or with one in another form than the feed writer's, after those that have
/// one, in feed order), with what the item tells of it.
std::vector<PageEpisode> PageEpisodes(std::string_view servedFeed, const IsServedAddress& isServed);

/// Seconds of audio as a person reads a length: "45 s", "40 min" (to the nearest minute), "1 h 05
/// min".
std::string ListeningTime(int64_t seconds);

/// The page, UTF-8 HTML: a section for each feed in the given order with its title, its last run
/// (how it ended, when, and the log's last line unless it made a new episode), the feed's address
/// as a link to copy, and its episodes, each with its title, day (only the day of the week when
/// the title has the date), length, a player (<audio> with the episode's address, loading nothing
/// before it is played), a download link and the size; the ten newest in view, the others behind
/// a summary that opens them. A note when there is no feed. Every text from the folder is escaped
/// (HtmlEscape).
std::string IndexPage(const std::vector<IndexEntry>& feeds);

}  // namespace airtrove
