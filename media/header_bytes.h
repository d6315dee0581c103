// What the readers of media files share: numbers read from header bytes, and facts that are only
// a problem. For the files of media/ alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "media/media_facts.h"

namespace airtrove {

inline uint32_t Byte(std::string_view bytes, size_t at) {
  return static_cast<unsigned char>(bytes[at]);
}

inline uint32_t BigEndian16(std::string_view bytes, size_t at) {
  return Byte(bytes, at) << 8 | Byte(bytes, at + 1);
}

inline uint32_t BigEndian32(std::string_view bytes, size_t at) {
  return BigEndian16(bytes, at) << 16 | BigEndian16(bytes, at + 2);
}

inline uint64_t BigEndian64(std::string_view bytes, size_t at) {
  return uint64_t{BigEndian32(bytes, at)} << 32 | BigEndian32(bytes, at + 4);
}

inline uint32_t LittleEndian16(std::string_view bytes, size_t at) {
  return Byte(bytes, at) | Byte(bytes, at + 1) << 8;
}

inline uint32_t LittleEndian32(std::string_view bytes, size_t at) {
  return LittleEndian16(bytes, at) | LittleEndian16(bytes, at + 2) << 16;
}

inline uint64_t LittleEndian64(std::string_view bytes, size_t at) {
  return LittleEndian32(bytes, at) | uint64_t{LittleEndian32(bytes, at + 4)} << 32;
}

/// Whether bytes hold text at at.
inline bool HasAt(std::string_view bytes, size_t at, std::string_view text) {
  return at <= bytes.size() && bytes.substr(at).substr(0, text.size()) == text;
}

/// The facts of a file that is not sound, with nothing else known.
inline MediaFacts Problem(std::u16string problem) {
  MediaFacts facts;
  facts.problem = std::move(problem);
  return facts;
}

}  // namespace airtrove
