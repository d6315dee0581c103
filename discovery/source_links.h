// The search for a link to today's kinds of source on a page (the table of kinds,
// source/kinds.h, says what a link is). Pure functions over text: no network, log or global state.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "discovery/page_scan.h"

namespace airtrove {

/// The first link in region to an HLS playlist, a playlist or an audio file (KindOfAddress of
/// the link as fetched, LinkAsFetched with script escapes, not none and not realAudio), as
/// fetched: absolute, or relative to the page. One walk over region: a double quote opens a
/// string, and a single quote does so after "=" (an attribute's value, spaces allowed between);
/// the string ends at the next such quote not escaped by a backslash. Nothing when no string
/// qualifies or the last one is not closed. Pumps after every kScanPumpInterval characters that
/// the walk has passed, counting from region's start, as FindRamLink does.
std::optional<std::string> FindMediaLink(std::string_view region, const ScanPump& pump);

}  // namespace airtrove
