#include "serve/mp3_duration.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace airtrove {
namespace {

uint8_t Byte(std::string_view bytes, size_t at) { return static_cast<uint8_t>(bytes[at]); }

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  return uint32_t{Byte(bytes, at)} << 24 | uint32_t{Byte(bytes, at + 1)} << 16 |
         uint32_t{Byte(bytes, at + 2)} << 8 | uint32_t{Byte(bytes, at + 3)};
}

// What a Layer III frame header says of its frame.
struct Frame {
  bool mpeg1 = false;
  bool mono = false;
  int sampleRate = 0;
  int samplesPerFrame = 0;
};

std::optional<Frame> LayerThreeHeader(std::string_view bytes, size_t at) {
  if (at + 4 > bytes.size()) return std::nullopt;
  uint32_t header = BigEndian32(bytes, at);
  if ((header >> 21) != 0x7FF) return std::nullopt;
  unsigned version = (header >> 19) & 3;    // 0 MPEG 2.5, 1 reserved, 2 MPEG 2, 3 MPEG 1
  unsigned layer = (header >> 17) & 3;      // 1 Layer III
  unsigned bitrate = (header >> 12) & 0xF;  // 15 is invalid
  unsigned rateIndex = (header >> 10) & 3;  // 3 is reserved
  if (version == 1 || layer != 1 || bitrate == 15 || rateIndex == 3) return std::nullopt;
  constexpr std::array<int, 3> kMpeg1Rates = {44100, 48000, 32000};
  Frame frame;
  frame.mpeg1 = version == 3;
  frame.mono = ((header >> 6) & 3) == 3;
  int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;
  frame.sampleRate = kMpeg1Rates[rateIndex] / divisor;
  frame.samplesPerFrame = frame.mpeg1 ? 1152 : 576;
  return frame;
}

// The encoder delay and padding that a LAME tag at bytes[at] gives, in samples; 0 without one.
int64_t LameDelayAndPadding(std::string_view bytes, size_t at) {
  if (at + 24 > bytes.size()) return 0;
  std::string_view encoder = bytes.substr(at, 4);
  if (encoder != "LAME" && encoder != "Lavf" && encoder != "Lavc") return 0;
  uint32_t packed = uint32_t{Byte(bytes, at + 21)} << 16 | uint32_t{Byte(bytes, at + 22)} << 8 |
                    uint32_t{Byte(bytes, at + 23)};
  return int64_t{packed >> 12} + int64_t{packed & 0xFFF};
}

// The seconds that the frame starting at bytes[at] announces; nothing when it carries no header.
std::optional<double> FrameSeconds(std::string_view bytes, size_t at, const Frame& frame) {
  // The Xing or Info header follows the frame header and the side information.
  size_t xing = at + 4 + (frame.mpeg1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17));
  if (xing + 8 <= bytes.size() &&
      (bytes.substr(xing, 4) == "Xing" || bytes.substr(xing, 4) == "Info")) {
    uint32_t flags = BigEndian32(bytes, xing + 4);
    if ((flags & 1) == 0 || xing + 12 > bytes.size()) return std::nullopt;
    int64_t samples = int64_t{BigEndian32(bytes, xing + 8)} * frame.samplesPerFrame;
    size_t lame =
        xing + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    int64_t trimmed = LameDelayAndPadding(bytes, lame);
    if (trimmed < samples) samples -= trimmed;
    return static_cast<double>(samples) / frame.sampleRate;
  }
  // The VBRI header of the Fraunhofer encoder: 32 bytes after the frame header.
  size_t vbri = at + 4 + 32;
  if (vbri + 18 <= bytes.size() && bytes.substr(vbri, 4) == "VBRI") {
    int64_t frames = BigEndian32(bytes, vbri + 14);
    return static_cast<double>(frames * frame.samplesPerFrame) / frame.sampleRate;
  }
  return std::nullopt;
}

}  // namespace

uint64_t Id3v2TagLength(std::string_view bytes) {
  if (bytes.size() < 10 || bytes.substr(0, 3) != "ID3" || Byte(bytes, 3) == 0xFF ||
      Byte(bytes, 4) == 0xFF) {
    return 0;
  }
  uint64_t size = 0;
  for (size_t i = 6; i < 10; ++i) {
    if (Byte(bytes, i) >= 0x80) return 0;
    size = size << 7 | Byte(bytes, i);
  }
  bool footer = (Byte(bytes, 5) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

std::optional<double> AnnouncedSeconds(std::string_view bytes) {
  for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
    if (Byte(bytes, at) != 0xFF) continue;
    std::optional<Frame> frame = LayerThreeHeader(bytes, at);
    if (!frame) continue;
    if (std::optional<double> seconds = FrameSeconds(bytes, at, *frame)) return seconds;
  }
  return std::nullopt;
}

std::string DurationText(double seconds) {
  long long whole = seconds > 0 ? std::llround(seconds) : 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

}  // namespace airtrove
