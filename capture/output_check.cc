#include "capture/output_check.h"

namespace airtrove {
namespace {

uint32_t LittleEndian32(std::string_view bytes, size_t at) {
  auto byte = [&](size_t k) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k]));
  };
  return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
}

}  // namespace

std::optional<std::u16string> WavProblem(std::string_view header, uint64_t fileSize) {
  if (header.size() < 12 || header.substr(0, 4) != "RIFF" || header.substr(8, 4) != "WAVE") {
    return u"not a WAV file";
  }
  if (uint64_t{LittleEndian32(header, 4)} + 8 > fileSize) return u"cut short";
  // The chunks after "WAVE": id, little-endian size, data padded to an even length.
  for (uint64_t at = 12; at + 8 <= header.size();) {
    uint64_t size = LittleEndian32(header, at + 4);
    if (header.substr(at, 4) == "data") {
      if (at + 8 + size > fileSize) return u"cut short";
      return std::nullopt;
    }
    at += 8 + size + (size & 1);
  }
  return u"not a WAV file";
}

}  // namespace airtrove
