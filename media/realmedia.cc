#include "media/realmedia.h"

#include <algorithm>

#include "media/header_bytes.h"

namespace airtrove {

MediaFacts RealMediaFacts(std::string_view bytes) {
  if (!HasAt(bytes, 0, ".RMF")) return Problem(u"not a RealMedia file");
  // The header chunks: id, big-endian size (with the id and size), version, content.
  int64_t durationMs = -1;
  size_t at = 0;
  while (!HasAt(bytes, at, "DATA")) {
    if (bytes.size() - at < 10) return Problem(u"cut short");
    uint32_t size = BigEndian32(bytes, at + 4);
    if (size < 10) return Problem(u"not a RealMedia file");
    // PROP: maximum and average bit rate, maximum and average packet size, packet count,
    // duration in ms, ...
    if (HasAt(bytes, at, "PROP") && size >= 34 && bytes.size() - at >= 34) {
      durationMs = BigEndian32(bytes, at + 30);
    }
    if (size > bytes.size() - at) return Problem(u"cut short");
    at += size;
  }
  if (durationMs < 0) return Problem(u"not a RealMedia file");

  // DATA: id, size, version, packet count, next DATA chunk; then the packets, each with a
  // version, a length (header included), a stream number and a timestamp in ms. MPlayer's
  // dumps give DATA's size as the header had it, not as the dump is, so the packets are walked
  // to the end of the file.
  MediaFacts facts;
  facts.codec = Codec::realAudio;
  uint32_t lastMs = 0;
  uint64_t count = 0;
  for (size_t packet = at + 18; packet < bytes.size() && bytes.size() - packet >= 12;) {
    uint32_t version = BigEndian16(bytes, packet);
    uint32_t length = BigEndian16(bytes, packet + 2);
    if (version > 1 || length < 12 + version) break;  // no packet: an index chunk, or padding
    if (length > bytes.size() - packet) break;        // cut by the end of the dump
    lastMs = std::max(lastMs, BigEndian32(bytes, packet + 6));
    ++count;
    facts.audioBytes += length - (12 + version);
    packet += length;
  }
  facts.announced = durationMs > 0 ? durationMs / 1000.0 : -1;
  // Packets that all carry the time 0 (ffmpeg's RealMedia writer stamps audio so) cannot tell.
  facts.seconds = count > 1 && lastMs == 0 ? -1 : lastMs / 1000.0;
  if (facts.seconds >= 0 && facts.announced > facts.seconds &&
      !DurationsAgree(facts.seconds, facts.announced)) {
    facts.problem = u"cut short";
  }
  return facts;
}

}  // namespace airtrove
