// Media files made up byte by byte for the tests of the output checks and of the steps that rely
// on them: the headers as the real tools write them, with as much audio as a test needs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace airtrove::testing {

inline std::string BigEndian(uint32_t value, int bytes = 4) {
  std::string text;
  for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
    text += static_cast<char>((value >> shift) & 0xff);
  }
  return text;
}

inline std::string LittleEndian(uint32_t value, int bytes = 4) {
  std::string text;
  for (int shift = 0; shift < 8 * bytes; shift += 8) {
    text += static_cast<char>((value >> shift) & 0xff);
  }
  return text;
}

inline std::string Repeated(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

/// A canonical 44-byte header of 16-bit mono PCM at 8 kHz (16000 bytes a second) with a "data"
/// chunk of dataBytes and a RIFF size that agrees unless given.
inline std::string WavHeader(uint32_t dataBytes, std::optional<uint32_t> riffSize = std::nullopt) {
  return "RIFF" + LittleEndian(riffSize.value_or(dataBytes + 36)) + "WAVEfmt " + LittleEndian(16) +
         LittleEndian(1, 2) + LittleEndian(1, 2) + LittleEndian(8000) + LittleEndian(16000) +
         LittleEndian(2, 2) + LittleEndian(16, 2) + "data" + LittleEndian(dataBytes);
}

/// Packet times from 0 to lastMs, stepMs apart.
inline std::vector<uint32_t> Every(uint32_t stepMs, uint32_t lastMs) {
  std::vector<uint32_t> times;
  for (uint32_t ms = 0; ms <= lastMs; ms += stepMs) times.push_back(ms);
  return times;
}

/// A RealMedia file as MPlayer dumps it: ".RMF", PROP announcing durationMs, DATA with 20-byte
/// packets of stream 0 at the given times, then tail.
inline std::string RealMedia(uint32_t durationMs, const std::vector<uint32_t>& times,
                             const std::string& tail = "") {
  std::string packets;
  const auto count = static_cast<uint32_t>(times.size());
  for (uint32_t ms : times) {
    packets += BigEndian(0, 2) + BigEndian(20, 2) + BigEndian(0, 2) + BigEndian(ms) +
               std::string("\0\2", 2) + std::string(8, '\x5a');
  }
  std::string head = ".RMF" + BigEndian(18) + BigEndian(0, 2) + BigEndian(0) + BigEndian(4);
  std::string prop = "PROP" + BigEndian(50) + BigEndian(0, 2) + BigEndian(8000) + BigEndian(8000) +
                     BigEndian(20) + BigEndian(20) + BigEndian(count) + BigEndian(durationMs) +
                     BigEndian(0) + BigEndian(0) + BigEndian(18 + 50) + BigEndian(1, 2) +
                     BigEndian(0, 2);
  std::string data = "DATA" + BigEndian(18 + static_cast<uint32_t>(packets.size())) +
                     BigEndian(0, 2) + BigEndian(count) + BigEndian(0);
  return head + prop + data + packets + tail;
}

/// An MPEG-1 layer III frame of 128 kbit/s at 44.1 kHz (417 bytes, 1152 samples), silent.
inline std::string Mp3Frame() {
  return std::string("\xff\xfb\x90\x00", 4) + std::string(413, '\0');
}

/// Such a frame holding LAME's Xing header, which counts frames after it.
inline std::string XingFrame(uint32_t frames) {
  std::string frame = Mp3Frame();
  frame.replace(36, 12, "Xing" + BigEndian(1) + BigEndian(frames));
  return frame;
}

}  // namespace airtrove::testing
