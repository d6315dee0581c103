// The third stage: the podcast feed.
#pragma once

#include <string>

namespace airtrove {

/// Rewrites the feed title.xml in the job's folder from the episode files there. Returns the
/// error text.
std::u16string UpdatePodcast();

}  // namespace airtrove
