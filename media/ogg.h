// Ogg files (.ogg, .oga, .opus) of Vorbis or Opus.
#pragma once

#include <string_view>

#include "media/media_facts.h"

namespace airtrove {

/// An Ogg file (.ogg/.oga/.opus) of Vorbis or Opus: seconds is the granule position of the last
/// page of the audio stream (Opus: less its pre-skip, / 48000; Vorbis: / the sample rate of its
/// identification header), added up over chained streams. "not an Ogg file" without a page at
/// the start, "not Vorbis or Opus" for another codec, "damaged" when a page does not follow the
/// one before; a last page cut off by the end of the file ends the walk. codec is that of the
/// first audio stream's identification header; audioBytes the bodies of its pages after the
/// first.
MediaFacts OggFacts(std::string_view bytes);

}  // namespace airtrove
