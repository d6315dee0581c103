// The first stage: from the web page to the stream address.
#pragma once

#include <string>

#include "discovery/source_links.h"
#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// Finds the link between the markers on the job's web page and the stream address behind it;
/// sets job.linkUrl and job.streamUrl. The first .ram link is taken, and its rtsp:// address;
/// only without one, the first link to an HLS stream, an audio file or a playlist, whose first
/// entry is followed (through at most 5 playlists) to an rtsp://, HLS or audio file address. A
/// web page address that is such a stream itself is taken without a page, and so is any address
/// when a length to record is given and both markers are empty. Failures are logged; an abort is
/// not.
Outcome FindStream(Job& job, const RunContext& run);

/// The kind of a stream address: for an HTTP(S) address hls when its path ends in ".m3u8",
/// otherwise audioFile (an audio file, or a stream whose server's answer tells what it is, on
/// demand or live); realAudio for any other (rtsp://), which MPlayer captures.
SourceKind KindOfStream(std::u16string_view streamUrl);

/// True when url's path ends as an HLS stream's, an audio file's or a playlist's does: the
/// address is the programme itself, with no page to scan and no markers needed.
bool IsStreamAddress(std::u16string_view url);

/// Cuts the query off job.streamUrl and returns the value of its last "start=" parameter, "0"
/// when there is none.
std::u16string SplitStreamQuery(Job& job);

}  // namespace airtrove
