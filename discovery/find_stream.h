// The first stage: from the web page to the stream address.
#pragma once

#include <string>

namespace airtrove {

/// Finds the .ram link between the markers on the web page and the rtsp:// address in it; sets
/// stream.linkUrl and stream.streamUrl. Returns the error text.
std::u16string FindStream();

/// Cuts the query off stream.streamUrl and returns the value of its last "start=" parameter, "0"
/// when there is none.
std::u16string SplitStreamQuery();

}  // namespace airtrove
