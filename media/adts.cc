/*
 * Reads AAC stored as bare ADTS frames. AdtsFrame decodes one frame header. AdtsFacts, starting
 * after any ID3v2 tag, demands that a frame begins the audio, then lets WalkFrames step through
 * the rest with AdtsFrame and copies its seconds, bytes and damage into MediaFacts.
 */
#include "media/adts.h"

#include "media/header_bytes.h"

namespace airtrove {

std::optional<AudioFrame> AdtsFrame(std::string_view bytes, size_t at) {
  // Comparing at with the size first keeps the subtraction from wrapping.
  if (at > bytes.size() || bytes.size() - at < 7) return std::nullopt;
  // Twelve bits of sync, then the MPEG version bit and a layer of 0.
  if (Byte(bytes, at) != 0xff || (Byte(bytes, at + 1) & 0xf6) != 0xf0) return std::nullopt;
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  uint32_t rateIndex = (Byte(bytes, at + 2) >> 2) & 15;
  if (rateIndex >= 13) return std::nullopt;
  // The frame length is thirteen bits spread over bytes 3 to 5 and counts the header: low bits 0
  // in byte 3, 0x2e in byte 4 and 0 in byte 5 give 46 * 8 = 368 bytes.
  size_t length =
      (Byte(bytes, at + 3) & 3) << 11 | Byte(bytes, at + 4) << 3 | Byte(bytes, at + 5) >> 5;
  size_t headerLength = (Byte(bytes, at + 1) & 1) ? 7 : 9;  // 9 with a CRC
  if (length < headerLength) return std::nullopt;
  AudioFrame frame;
  frame.length = length;
  frame.samples = ((Byte(bytes, at + 6) & 3) + 1) * 1024;  // raw data blocks of 1024 samples
  frame.rate = kRates[rateIndex];
  frame.codec = Codec::aac;
  return frame;
}

MediaFacts AdtsFacts(std::string_view bytes) {
  size_t at = Id3v2TagLength(bytes, 0);
  if (!AdtsFrame(bytes, at)) return Problem(u"not an AAC file");
  FrameWalk walk = WalkFrames(bytes, at, AdtsFrame);
  MediaFacts facts;
  facts.codec = Codec::aac;
  facts.seconds = walk.seconds;
  facts.audioBytes = walk.bytes;
  if (walk.end == WalkEnd::damaged) facts.problem = u"damaged";
  return facts;
}

}  // namespace airtrove
