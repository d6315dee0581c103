// MPEG transport streams (.ts) of audio, as HLS serves them and ffmpeg writes them.
#pragma once

#include <string_view>

#include "media/media_facts.h"

namespace airtrove {

/// An MPEG transport stream (188-byte packets) carrying AAC (ADTS) or MPEG audio: seconds is the
/// audio of the frames its audio PES packets hold (counted by their frame headers); announced is
/// what the PES timestamps (PTS) span, up to the end of the last PES packet's frames. A capture
/// that missed part of the programme keeps timestamps across the hole (ffmpeg skips an HLS segment
/// it cannot fetch and exits 0), so a jump of more than half a second past the audio before it is
/// "has a gap". "not an MPEG transport stream" without packet sync, "damaged" when the sync is
/// lost after the start, "no audio" without an audio PES packet. A last packet cut off by the end
/// of the file ends the walk. codec is what the program map table gives as the audio's stream type
/// (0x0f AAC, 0x03 or 0x04 MPEG audio), or else what its first frame is; audioBytes the frames
/// counted.
MediaFacts TransportStreamFacts(std::string_view bytes);

}  // namespace airtrove
