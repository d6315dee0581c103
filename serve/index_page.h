// The page at "/": the feeds of the folder with the addresses to subscribe to, for a browser on a
// computer or a phone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace airtrove {

struct IndexEntry {
  std::string title;    // the feed's file name without ".xml" (bytes as on disk)
  std::string address;  // the address to subscribe to
  size_t episodes = 0;  // the episodes the feed lists that the server hands out
};

/// text with "&", "<", ">", '"' and "'" written as character references, and every byte that is
/// not part of valid UTF-8 (or is a control character other than tab and line ends) as U+FFFD.
std::string HtmlEscape(std::string_view text);

/// The index page, UTF-8 HTML: one entry per feed in the given order, each title a link to its
/// feed and the address written out to copy; a note when there is no feed.
std::string IndexPage(const std::vector<IndexEntry>& feeds);

}  // namespace airtrove
