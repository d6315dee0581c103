#include "media/transport_stream.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "media/adts.h"
#include "media/header_bytes.h"
#include "media/mp3.h"

namespace airtrove {
namespace {

// MPEG transport streams: 90 kHz timestamps of 33 bits.
constexpr double kTicksPerSecond = 90000;
constexpr int64_t kTimestampRange = int64_t{1} << 33;
// A timestamp this far past the end of the audio before it marks audio that is not there.
constexpr double kGapTicks = kTicksPerSecond / 2;

std::optional<AudioFrame> AnyAudioFrame(std::string_view bytes, size_t at) {
  std::optional<AudioFrame> frame = AdtsFrame(bytes, at);
  return frame ? frame : MpegAudioFrame(bytes, at);
}

// The audio of one PES stream of a transport stream, fed its packets' payloads in order.
class AudioStream {
 public:
  // A new PES packet starts with payload; pts is its timestamp (-1 when it has none).
  void StartPacket(int64_t pts) {
    Flush();
    pts_ = pts;
  }
  void Add(std::string_view payload) { packet_.append(payload); }

  // The frames of the last PES packet are counted.
  void Flush();

  double held() const { return held_; }
  double missing() const { return missing_; }
  bool damaged() const { return damaged_; }
  uint64_t bytes() const { return bytes_; }
  Codec codec() const { return codec_; }

 private:
  std::string packet_;    // the payload of the current PES packet so far
  int64_t pts_ = -1;      // its timestamp
  std::string carry_;     // the start of a frame that the PES packet before did not finish
  double expected_ = -1;  // the timestamp of the end of the audio so far, unwrapped; -1: none yet
  double held_ = 0;
  double missing_ = 0;
  bool damaged_ = false;
  uint64_t bytes_ = 0;
  Codec codec_ = Codec::unknown;  // of the first frame counted

  void Count(const AudioFrame& frame) {
    double seconds = static_cast<double>(frame.samples) / frame.rate;
    held_ += seconds;
    bytes_ += frame.length;
    if (codec_ == Codec::unknown) codec_ = frame.codec;
    if (expected_ >= 0) expected_ += seconds * kTicksPerSecond;
  }
};

void AudioStream::Flush() {
  std::string_view payload = packet_;
  // A frame begun in the packet before ends in this one, unless this one starts with a frame of
  // its own (the rest of that frame was lost).
  if (!carry_.empty() && AnyAudioFrame(payload, 0)) carry_.clear();
  if (!carry_.empty()) {
    std::string joined = carry_ + std::string(payload.substr(0, 16));
    std::optional<AudioFrame> frame = AnyAudioFrame(joined, 0);
    if (!frame || frame->length < carry_.size()) {
      damaged_ = true;
      carry_.clear();
    } else if (frame->length - carry_.size() <= payload.size()) {
      payload.remove_prefix(frame->length - carry_.size());
      Count(*frame);
      carry_.clear();
    } else {
      carry_.append(payload);
      payload = {};
    }
  }
  // The timestamp is that of the first frame that starts in this packet.
  if (pts_ >= 0 && expected_ < 0) expected_ = static_cast<double>(pts_);
  if (pts_ >= 0) {
    const auto range = static_cast<double>(kTimestampRange);
    double jump = static_cast<double>(pts_) - std::fmod(expected_, range);
    if (jump > range / 2) jump -= range;
    if (jump < -range / 2) jump += range;
    if (jump > kGapTicks) missing_ += jump / kTicksPerSecond;
    expected_ += jump;
  }
  for (size_t at = 0; at < payload.size();) {
    std::optional<AudioFrame> frame = AnyAudioFrame(payload, at);
    if (frame && frame->length <= payload.size() - at) {
      Count(*frame);
      at += frame->length;
      continue;
    }
    // A frame, or a frame header, that goes on in the next packet.
    if (frame || payload.size() - at < 9) {
      carry_ = std::string(payload.substr(at));
    } else {
      damaged_ = true;
    }
    break;
  }
  packet_.clear();
  pts_ = -1;
}

// What the program tables of a stream say: which PIDs carry a program map table, and the stream
// type of each elementary stream they list.
struct ProgramTables {
  std::set<int> programMaps;
  std::map<int, uint32_t> streamTypes;

  // Reads the table section that starts in payload (a packet's payload that starts a unit):
  // a program association table (PAT) on PID 0, a program map table (PMT) on a PID it named.
  // A section longer than its packet is read as far as the packet goes.
  void Read(int pid, std::string_view payload) {
    if (pid != 0 && !programMaps.contains(pid)) return;
    if (payload.empty()) return;
    // The pointer field, then the section: table id, length, and a header of 8 bytes in all.
    size_t start = 1 + Byte(payload, 0);
    if (payload.size() < start + 8) return;
    std::string_view section = payload.substr(start);
    const uint32_t table = Byte(section, 0);
    // Up to the CRC of 4 bytes that ends the section.
    const size_t end = std::min<size_t>(section.size(), 3 + (BigEndian16(section, 1) & 0xfff));
    if (end < 12) return;
    if (pid == 0 && table == 0) {
      // Program number and its PMT's PID, 4 bytes a program; program 0 names the network's.
      for (size_t at = 8; at + 4 <= end - 4; at += 4) {
        if (BigEndian16(section, at) != 0) {
          programMaps.insert(static_cast<int>(BigEndian16(section, at + 2) & 0x1fff));
        }
      }
    } else if (pid != 0 && table == 2) {
      // The PCR's PID, the program's descriptors, then each stream: its type, its PID, and its
      // descriptors.
      size_t at = 12 + (BigEndian16(section, 10) & 0xfff);
      while (at + 5 <= end - 4) {
        streamTypes[static_cast<int>(BigEndian16(section, at + 1) & 0x1fff)] = Byte(section, at);
        at += 5 + (BigEndian16(section, at + 3) & 0xfff);
      }
    }
  }

  Codec CodecOf(int pid) const {
    auto found = streamTypes.find(pid);
    if (found == streamTypes.end()) return Codec::unknown;
    switch (found->second) {
      case 0x0f:
        return Codec::aac;
      case 0x03:
      case 0x04:
        return Codec::mp3;
      default:
        return Codec::unknown;
    }
  }
};

}  // namespace

MediaFacts TransportStreamFacts(std::string_view bytes) {
  constexpr size_t kPacket = 188;
  if (bytes.size() < kPacket || Byte(bytes, 0) != 0x47) {
    return Problem(u"not an MPEG transport stream");
  }
  int audioPid = -1;
  AudioStream audio;
  ProgramTables tables;
  bool syncLost = false;
  for (size_t at = 0; bytes.size() - at >= kPacket; at += kPacket) {
    std::string_view packet = bytes.substr(at, kPacket);
    if (Byte(packet, 0) != 0x47) {
      syncLost = true;
      break;
    }
    const bool unitStart = Byte(packet, 1) & 0x40;
    const int pid = static_cast<int>(BigEndian16(packet, 1) & 0x1fff);
    const uint32_t adaptation = (Byte(packet, 3) >> 4) & 3;
    size_t payload = 4 + ((adaptation & 2) ? 1 + Byte(packet, 4) : 0);
    if (!(adaptation & 1) || payload >= kPacket) continue;
    std::string_view data = packet.substr(payload);
    if (unitStart) tables.Read(pid, data);
    if (audioPid >= 0 && pid != audioPid) continue;
    if (unitStart) {
      // A PES header: start code, stream id (0xc0-0xdf: MPEG audio streams), length, flags,
      // header length, then the timestamp when the flags say there is one.
      if (data.size() < 9 || !HasAt(data, 0, std::string_view("\0\0\1", 3))) continue;
      if (audioPid < 0) {
        if ((Byte(data, 3) & 0xe0) != 0xc0) continue;
        audioPid = pid;
      }
      int64_t pts = -1;
      if ((Byte(data, 7) & 0x80) && data.size() >= 14) {
        pts = int64_t{(Byte(data, 9) >> 1) & 7} << 30 | int64_t{Byte(data, 10)} << 22 |
              int64_t{Byte(data, 11) >> 1} << 15 | int64_t{Byte(data, 12)} << 7 |
              Byte(data, 13) >> 1;
      }
      audio.StartPacket(pts);
      data.remove_prefix(std::min<size_t>(data.size(), 9 + Byte(data, 8)));
    } else if (audioPid < 0) {
      continue;
    }
    audio.Add(data);
  }
  audio.Flush();
  if (audioPid < 0) return Problem(syncLost ? u"not an MPEG transport stream" : u"no audio");
  MediaFacts facts;
  facts.seconds = audio.held();
  facts.announced = audio.held() + audio.missing();
  facts.codec = tables.CodecOf(audioPid);
  if (facts.codec == Codec::unknown) facts.codec = audio.codec();
  facts.audioBytes = audio.bytes();
  if (syncLost || audio.damaged()) {
    facts.problem = u"damaged";
  } else if (audio.missing() > 0) {
    facts.problem = u"has a gap";
  }
  return facts;
}

}  // namespace airtrove
