// What a step's output file must be before the next step may rely on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace airtrove {

/// How much of a WAV file is read to judge it: its header, never its audio.
inline constexpr size_t kWavHeaderBytes = 4096;

/// The fault of a WAV file, judged from its first bytes (header) and its full size: nothing when
/// it is a RIFF/WAVE file whose "data" chunk lies wholly inside the file; "cut short" when its
/// header claims more than the file holds (a tool killed or a disk full before the header was
/// made right); "not a WAV file" otherwise.
std::optional<std::u16string> WavProblem(std::string_view header, uint64_t fileSize);

}  // namespace airtrove
