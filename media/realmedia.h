// RealMedia files as MPlayer dumps a RealAudio stream (.rm).
#pragma once

#include <string_view>

#include "media/media_facts.h"

namespace airtrove {

/// A RealMedia file as MPlayer dumps it (".RMF", "PROP", ..., "DATA"): announced is PROP's
/// duration (none when it is 0, as for a live stream); seconds is the latest timestamp of the DATA
/// packets, walked by their headers up to the end of the file (a last packet cut off by the end,
/// or bytes that are no packet, end the walk: MPlayer leaves both at the end of a dump), and -1
/// when the packets all carry the time 0 and so cannot tell (as in a file that ffmpeg wrote).
/// "cut short" when the packets stop before the announced duration (DurationsAgree), "not a
/// RealMedia file" when it has no ".RMF" start, PROP and DATA chunk. codec realAudio when it is
/// one; audioBytes the packets' data without their headers.
MediaFacts RealMediaFacts(std::string_view bytes);

}  // namespace airtrove
