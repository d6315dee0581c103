#include "media/ogg.h"

#include <algorithm>
#include <optional>

#include "media/header_bytes.h"

namespace airtrove {
namespace {

// An Ogg logical stream of audio, from its first page.
struct OggCodec {
  uint32_t rate = 0;
  uint32_t preSkip = 0;
  Codec codec = Codec::unknown;
};

std::optional<OggCodec> OggAudio(std::string_view firstPacket) {
  // "OpusHead", version, channel count, pre-skip; always decoded at 48 kHz.
  if (HasAt(firstPacket, 0, "OpusHead") && firstPacket.size() >= 12) {
    return OggCodec{48000, LittleEndian16(firstPacket, 10), Codec::opus};
  }
  // "\x01vorbis", version, channel count, sample rate.
  if (HasAt(firstPacket, 0, "\x01vorbis") && firstPacket.size() >= 16) {
    uint32_t rate = LittleEndian32(firstPacket, 12);
    if (rate > 0) return OggCodec{rate, 0, Codec::vorbis};
  }
  return std::nullopt;
}

}  // namespace

MediaFacts OggFacts(std::string_view bytes) {
  if (!HasAt(bytes, 0, "OggS")) return Problem(u"not an Ogg file");
  // Each page: "OggS", version 0, type (2: first page of a stream), granule position, stream
  // serial number, page number, CRC, segment count, segment sizes, segments.
  int64_t audioSerial = -1;  // the audio stream of the current link of a chain
  OggCodec codec;
  int64_t lastGranule = -1;
  bool pastHeaders = false;
  MediaFacts facts;
  auto endLink = [&] {
    if (audioSerial >= 0 && lastGranule > 0) {
      facts.seconds +=
          static_cast<double>(std::max<int64_t>(lastGranule - codec.preSkip, 0)) / codec.rate;
    }
    audioSerial = -1;
    lastGranule = -1;
    pastHeaders = false;
  };
  for (size_t at = 0; bytes.size() - at >= 27;) {
    if (!HasAt(bytes, at, "OggS") || Byte(bytes, at + 4) != 0) {
      facts.problem = u"damaged";
      break;
    }
    const uint32_t type = Byte(bytes, at + 5);
    const auto granule = static_cast<int64_t>(LittleEndian64(bytes, at + 6));
    const uint32_t serial = LittleEndian32(bytes, at + 14);
    const size_t segments = Byte(bytes, at + 26);
    if (bytes.size() - at < 27 + segments) break;
    size_t bodySize = 0;
    for (size_t k = 0; k < segments; ++k) bodySize += Byte(bytes, at + 27 + k);
    const size_t body = at + 27 + segments;
    if (bytes.size() - body < bodySize) break;  // the last page, cut by the end of the file
    if (type & 2) {
      if (pastHeaders) endLink();  // a new link of a chained stream (a new programme item)
      std::optional<OggCodec> audio = OggAudio(bytes.substr(body, bodySize));
      if (audio && audioSerial < 0) {
        audioSerial = serial;
        codec = *audio;
        if (facts.codec == Codec::unknown) facts.codec = audio->codec;
      }
    } else {
      pastHeaders = true;
      if (static_cast<int64_t>(serial) == audioSerial) {
        if (granule >= 0) lastGranule = granule;
        facts.audioBytes += bodySize;
      }
    }
    at = body + bodySize;
  }
  endLink();
  if (facts.codec == Codec::unknown && facts.problem.empty()) {
    return Problem(u"not Vorbis or Opus");
  }
  return facts;
}

}  // namespace airtrove
