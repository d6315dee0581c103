// AAC in ADTS frames (.aac): each frame with a header of its own, no container around them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "media/media_facts.h"
#include "media/mp3.h"

namespace airtrove {

/// The ADTS frame (AAC) whose header is at at; nothing when there is none.
std::optional<AudioFrame> AdtsFrame(std::string_view bytes, size_t at);

/// AAC in ADTS frames (.aac), after an optional ID3v2 tag: seconds counts the frames by their
/// headers (1024 samples per raw data block / the sample rate). "not an AAC file" when no frame
/// starts the audio, "damaged" when bytes that are no frame follow a frame; a last frame cut off
/// by the end of the file ends the walk. codec aac once a frame starts the audio; audioBytes the
/// frames counted.
MediaFacts AdtsFacts(std::string_view bytes);

}  // namespace airtrove
