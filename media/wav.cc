#include "media/wav.h"

#include <algorithm>

#include "media/header_bytes.h"

namespace airtrove {

std::optional<WavData> WavDataOf(std::string_view header) {
  if (header.size() < 12 || !HasAt(header, 0, "RIFF") || !HasAt(header, 8, "WAVE")) {
    return std::nullopt;
  }
  WavData data;
  for (uint64_t at = 12; at + 8 <= header.size();) {
    uint64_t size = LittleEndian32(header, at + 4);
    // "fmt ": format tag, channels, sample rate, byte rate, block align, ...
    if (HasAt(header, at, "fmt ") && size >= 16 && at + 24 <= header.size()) {
      data.byteRate = LittleEndian32(header, at + 16);
      data.blockAlign = std::max<uint32_t>(1, LittleEndian32(header, at + 20) & 0xffff);
    }
    if (HasAt(header, at, "data")) {
      if (data.byteRate == 0) return std::nullopt;
      data.offset = at + 8;
      data.bytes = size;
      return data;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

MediaFacts WavFacts(std::string_view header, uint64_t fileSize) {
  if (header.size() < 12 || !HasAt(header, 0, "RIFF") || !HasAt(header, 8, "WAVE")) {
    return Problem(u"not a WAV file");
  }
  // A RIFF size larger than the file is a header written ahead of its audio (MPlayer's
  // placeholder), never made right.
  const bool riffCut = uint64_t{LittleEndian32(header, 4)} + 8 > fileSize;
  // The chunks after "WAVE": id, little-endian size, content padded to an even length.
  uint32_t byteRate = 0;
  for (uint64_t at = 12; at + 8 <= header.size();) {
    uint64_t size = LittleEndian32(header, at + 4);
    // "fmt ": format tag, channels, sample rate, byte rate, ...
    if (HasAt(header, at, "fmt ") && size >= 12 && at + 20 <= header.size()) {
      byteRate = LittleEndian32(header, at + 16);
    }
    if (!HasAt(header, at, "data")) {
      at += 8 + size + (size & 1);
      continue;
    }
    if (byteRate == 0) break;
    const uint64_t start = at + 8;
    const uint64_t held = fileSize > start ? fileSize - start : 0;
    MediaFacts facts;
    facts.codec = Codec::pcm;
    if (size >= 0xfffff000) {
      facts.seconds = static_cast<double>(held) / byteRate;
      facts.audioBytes = held;
      return facts;
    }
    facts.announced = static_cast<double>(size) / byteRate;
    facts.audioBytes = std::min(held, size);
    if (held < size || riffCut) {
      facts.problem = u"cut short";
    } else if (held > size + 1) {  // more than a pad byte
      facts.problem = u"holds more than its header says";
      facts.audioBytes = held;
    }
    facts.seconds = static_cast<double>(facts.audioBytes) / byteRate;
    return facts;
  }
  return Problem(riffCut ? u"cut short" : u"not a WAV file");
}

std::optional<std::u16string> WavProblem(std::string_view header, uint64_t fileSize) {
  MediaFacts facts = WavFacts(header, fileSize);
  if (facts.problem.empty()) return std::nullopt;
  return facts.problem;
}

}  // namespace airtrove
