// WAV files (RIFF/WAVE) as MPlayer writes its decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/media_facts.h"

namespace airtrove {

/// How much of a WAV file is read to judge it: its header, never its audio.
inline constexpr size_t kWavHeaderBytes = 4096;

/// A WAV file judged from its first bytes (header, up to kWavHeaderBytes) and its full size: its
/// "data" chunk must end where the file ends (or one pad byte before). "not a WAV file" unless it
/// is RIFF/WAVE with a "fmt " chunk (a byte rate) and then a "data" chunk in header; "cut short"
/// when the header claims more than the file holds (a tool killed or a disk full before the header
/// was made right); "holds more than its header says" when the file goes on past the data chunk
/// (MPlayer writes no chunk after "data"). A data size of 0xfffff000 or more is the "too large for
/// its header" value that MPlayer writes for more than 4 GiB of audio: the data then runs to the
/// end of the file and nothing is announced. seconds is the data the file holds / the byte rate;
/// announced is the header's data size / the byte rate. codec pcm once the data chunk is found;
/// audioBytes the data counted in seconds.
MediaFacts WavFacts(std::string_view header, uint64_t fileSize);

/// Where a WAV file's audio lies, read from its header (up to kWavHeaderBytes).
struct WavData {
  uint64_t offset = 0;      // of the first byte of the "data" chunk's audio
  uint64_t bytes = 0;       // the size its header gives
  uint32_t byteRate = 0;    // bytes a second
  uint32_t blockAlign = 1;  // bytes of one sample of every channel
};
/// Nothing when header is no RIFF/WAVE header with a "fmt " chunk and then a "data" chunk.
std::optional<WavData> WavDataOf(std::string_view header);

/// WavFacts' problem, nothing when there is none.
std::optional<std::u16string> WavProblem(std::string_view header, uint64_t fileSize);

}  // namespace airtrove
