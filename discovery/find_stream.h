// The first stage: from the web page to the stream address.
#pragma once

#include <string>

#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// Finds the link between the markers on the job's web page and the stream address behind it;
/// sets job.linkUrl, job.streamUrl and its kind (job.kind, job.audioType). The first .ram link is
/// taken, and its rtsp:// address; only without one, the first link to an HLS stream, an audio file
/// or a playlist (relative ones resolved against the page's address after its redirects), whose
/// first entry is followed (through at most 5 playlists, each answering 2xx) to an rtsp://, HLS or
/// audio file address. A link is taken as a browser fetches it (LinkAsFetched) and followed only
/// when it is an http://, https:// or rtsp:// address, or a file:// one on a page that is a local
/// file itself. A web page address that is such a stream itself is taken without a page, and so is
/// any address when both markers are empty: what its server answers (the final address, then the
/// content type) tells the kind of one whose path names none. Failures are logged, with the
/// control characters of addresses and answers escaped; an abort is not.
Outcome FindStream(Job& job, const RunContext& run);

}  // namespace airtrove
