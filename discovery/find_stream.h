// The first stage: from the web page to the stream address.
#pragma once

#include <string>

#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// Finds the .ram link between the markers on the job's web page and the rtsp:// address in it;
/// sets job.linkUrl and job.streamUrl. Failures are logged; an abort is not.
Outcome FindStream(Job& job, const RunContext& run);

/// Cuts the query off job.streamUrl and returns the value of its last "start=" parameter, "0"
/// when there is none.
std::u16string SplitStreamQuery(Job& job);

}  // namespace airtrove
