#include "capture/output_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "platform/files.h"

namespace airtrove {
namespace {

uint32_t Byte(std::string_view bytes, size_t at) { return static_cast<unsigned char>(bytes[at]); }

uint32_t BigEndian16(std::string_view bytes, size_t at) {
  return Byte(bytes, at) << 8 | Byte(bytes, at + 1);
}

uint32_t BigEndian32(std::string_view bytes, size_t at) {
  return BigEndian16(bytes, at) << 16 | BigEndian16(bytes, at + 2);
}

uint64_t BigEndian64(std::string_view bytes, size_t at) {
  return uint64_t{BigEndian32(bytes, at)} << 32 | BigEndian32(bytes, at + 4);
}

uint32_t LittleEndian16(std::string_view bytes, size_t at) {
  return Byte(bytes, at) | Byte(bytes, at + 1) << 8;
}

uint32_t LittleEndian32(std::string_view bytes, size_t at) {
  return LittleEndian16(bytes, at) | LittleEndian16(bytes, at + 2) << 16;
}

uint64_t LittleEndian64(std::string_view bytes, size_t at) {
  return LittleEndian32(bytes, at) | uint64_t{LittleEndian32(bytes, at + 4)} << 32;
}

// Whether bytes hold text at at.
bool HasAt(std::string_view bytes, size_t at, std::string_view text) {
  return at <= bytes.size() && bytes.substr(at).substr(0, text.size()) == text;
}

MediaFacts Problem(std::u16string problem) {
  MediaFacts facts;
  facts.problem = std::move(problem);
  return facts;
}

// value in decimal, with zeros in front up to width digits.
std::u16string Digits(uint64_t value, size_t width) {
  std::u16string text;
  do {
    text.insert(text.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0 || text.size() < width);
  return text;
}

// The length of the ID3v2 tag at at (its header, its frames and its footer), 0 when there is
// none. Its size is "synchsafe": seven bits a byte.
size_t Id3v2Size(std::string_view bytes, size_t at) {
  if (bytes.size() - std::min(at, bytes.size()) < 10 || !HasAt(bytes, at, "ID3") ||
      Byte(bytes, at + 3) == 0xff || Byte(bytes, at + 4) == 0xff) {
    return 0;
  }
  size_t size = 0;
  for (size_t k = 6; k < 10; ++k) {
    if (Byte(bytes, at + k) & 0x80) return 0;
    size = size << 7 | Byte(bytes, at + k);
  }
  bool footer = Byte(bytes, at + 5) & 0x10;
  return 10 + size + (footer ? 10 : 0);
}

// Whether everything from at on is the tags that may end an MP3 or AAC file: an APE tag (with or
// without its own header) and then an ID3v1 tag of 128 bytes, either or both.
bool OnlyTagsFrom(std::string_view bytes, size_t at) {
  size_t end = bytes.size();
  if (end - at >= 128 && HasAt(bytes, end - 128, "TAG")) end -= 128;
  if (at == end) return true;
  if (end - at < 32 || !HasAt(bytes, end - 32, "APETAGEX")) return false;
  // The footer: "APETAGEX", version, size of the items and the footer, item count, flags.
  uint64_t size = LittleEndian32(bytes, end - 20);
  bool hasHeader = LittleEndian32(bytes, end - 12) & 0x80000000u;
  return size + (hasHeader ? 32 : 0) == end - at;
}

// One audio frame as its header describes it.
struct Frame {
  size_t length = 0;     // in bytes, the header included
  uint32_t samples = 0;  // per channel
  uint32_t rate = 0;     // samples per second
  bool mono = false;
  bool mpeg1 = false;
};

// The MPEG audio frame (layer I, II or III of MPEG-1, 2 or 2.5) whose 4-byte header is at at;
// nothing when there is none (free-format frames included, which LAME does not write).
std::optional<Frame> MpegAudioFrame(std::string_view bytes, size_t at) {
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  if (Byte(bytes, at) != 0xff || (Byte(bytes, at + 1) & 0xe0) != 0xe0) return std::nullopt;
  uint32_t version = (Byte(bytes, at + 1) >> 3) & 3;  // 0: MPEG-2.5, 2: MPEG-2, 3: MPEG-1
  uint32_t layer = (Byte(bytes, at + 1) >> 1) & 3;    // 1: III, 2: II, 3: I
  uint32_t bitrateIndex = Byte(bytes, at + 2) >> 4;
  uint32_t rateIndex = (Byte(bytes, at + 2) >> 2) & 3;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3 ||
      (Byte(bytes, at + 3) & 3) == 2) {
    return std::nullopt;
  }
  // Kilobits per second by bitrate index: MPEG-1 layers I, II, III; MPEG-2/2.5 layer I, II/III.
  static constexpr uint16_t kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  static constexpr uint32_t kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t table = mpeg1 ? 3 - layer : (layer == 3 ? 3 : 4);
  const uint32_t bitrate = kBitrates[table][bitrateIndex] * 1000u;
  const uint32_t rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const uint32_t padding = (Byte(bytes, at + 2) >> 1) & 1;
  Frame frame;
  frame.rate = rate;
  frame.mono = (Byte(bytes, at + 3) >> 6) == 3;
  frame.mpeg1 = mpeg1;
  if (layer == 3) {
    frame.samples = 384;
    frame.length = (12 * bitrate / rate + padding) * 4;
  } else {
    frame.samples = layer == 2 || mpeg1 ? 1152 : 576;
    frame.length = frame.samples / 8 * bitrate / rate + padding;
  }
  return frame;
}

// The ADTS frame (AAC) whose header is at at; nothing when there is none.
std::optional<Frame> AdtsFrame(std::string_view bytes, size_t at) {
  if (at > bytes.size() || bytes.size() - at < 7) return std::nullopt;
  // Twelve bits of sync, then the MPEG version bit and a layer of 0.
  if (Byte(bytes, at) != 0xff || (Byte(bytes, at + 1) & 0xf6) != 0xf0) return std::nullopt;
  static constexpr uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                          22050, 16000, 12000, 11025, 8000,  7350};
  uint32_t rateIndex = (Byte(bytes, at + 2) >> 2) & 15;
  if (rateIndex >= 13) return std::nullopt;
  size_t length =
      (Byte(bytes, at + 3) & 3) << 11 | Byte(bytes, at + 4) << 3 | Byte(bytes, at + 5) >> 5;
  size_t headerLength = (Byte(bytes, at + 1) & 1) ? 7 : 9;  // 9 with a CRC
  if (length < headerLength) return std::nullopt;
  Frame frame;
  frame.length = length;
  frame.samples = ((Byte(bytes, at + 6) & 3) + 1) * 1024;  // raw data blocks of 1024 samples
  frame.rate = kRates[rateIndex];
  return frame;
}

using FrameReader = std::optional<Frame> (*)(std::string_view bytes, size_t at);

std::optional<Frame> AnyAudioFrame(std::string_view bytes, size_t at) {
  std::optional<Frame> frame = AdtsFrame(bytes, at);
  return frame ? frame : MpegAudioFrame(bytes, at);
}

// How a walk over frames ended.
enum class WalkEnd { whole, cut, damaged };

struct FrameWalk {
  uint64_t frames = 0;
  double seconds = 0;
  WalkEnd end = WalkEnd::whole;
};

// Walks the frames from at to the end of bytes by their headers. ID3v2 tags between frames are
// passed over (HLS audio segments each start with one); tags at the end end the walk.
FrameWalk WalkFrames(std::string_view bytes, size_t at, FrameReader read) {
  FrameWalk walk;
  while (at < bytes.size()) {
    if (size_t tag = Id3v2Size(bytes, at); tag > 0) {
      at += tag;
      continue;
    }
    std::optional<Frame> frame = read(bytes, at);
    if (!frame) {
      // A header cut off by the end of the file is a cut frame.
      if (!OnlyTagsFrom(bytes, at)) {
        walk.end = bytes.size() - at < 7 ? WalkEnd::cut : WalkEnd::damaged;
      }
      return walk;
    }
    if (frame->length > bytes.size() - at) {
      walk.end = WalkEnd::cut;
      return walk;
    }
    ++walk.frames;
    walk.seconds += static_cast<double>(frame->samples) / frame->rate;
    at += frame->length;
  }
  return walk;
}

// The frame count of a Xing or Info frame (LAME's header of an MP3 file, in its first frame):
// -1 when it gives none, nothing when the frame is no such header.
std::optional<int64_t> XingFrames(std::string_view frame, const Frame& header) {
  // The tag follows the frame header and the layer III side information.
  size_t at = 4 + (header.mpeg1 ? (header.mono ? 17 : 32) : (header.mono ? 9 : 17));
  if (frame.size() < at + 8 || (!HasAt(frame, at, "Xing") && !HasAt(frame, at, "Info"))) {
    return std::nullopt;
  }
  bool hasFrames = BigEndian32(frame, at + 4) & 1;
  if (!hasFrames || frame.size() < at + 12) return -1;
  return BigEndian32(frame, at + 8);
}

// MPEG transport streams: 90 kHz timestamps of 33 bits.
constexpr double kTicksPerSecond = 90000;
constexpr int64_t kTimestampRange = int64_t{1} << 33;
// A timestamp this far past the end of the audio before it marks audio that is not there.
constexpr double kGapTicks = kTicksPerSecond / 2;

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

 private:
  std::string packet_;    // the payload of the current PES packet so far
  int64_t pts_ = -1;      // its timestamp
  std::string carry_;     // the start of a frame that the PES packet before did not finish
  double expected_ = -1;  // the timestamp of the end of the audio so far, unwrapped; -1: none yet
  double held_ = 0;
  double missing_ = 0;
  bool damaged_ = false;

  void Count(const Frame& frame) {
    double seconds = static_cast<double>(frame.samples) / frame.rate;
    held_ += seconds;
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
    std::optional<Frame> frame = AnyAudioFrame(joined, 0);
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
    std::optional<Frame> frame = AnyAudioFrame(payload, at);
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

// An MP4 box: its type, where its content starts and where it ends (which may lie past the end
// of the bytes it was read from).
struct Box {
  std::string_view type;
  size_t content = 0;
  uint64_t end = 0;
};

// The box whose header is at at; nothing when the header does not fit in bytes or gives an
// impossible size.
std::optional<Box> BoxAt(std::string_view bytes, size_t at) {
  if (bytes.size() - at < 8) return std::nullopt;
  uint64_t size = BigEndian32(bytes, at);
  size_t header = 8;
  if (size == 1) {  // a 64-bit size follows the type
    if (bytes.size() - at < 16) return std::nullopt;
    size = BigEndian64(bytes, at + 8);
    header = 16;
  } else if (size == 0) {  // up to the end
    size = bytes.size() - at;
  }
  if (size < header) return std::nullopt;
  return Box{bytes.substr(at + 4, 4), at + header, at + size};
}

// Calls visit(box, content) for each whole box in bytes; stops at the first that is not whole.
template <typename Visit>
void ForEachBox(std::string_view bytes, Visit visit) {
  for (size_t at = 0; at < bytes.size();) {
    std::optional<Box> box = BoxAt(bytes, at);
    if (!box || box->end > bytes.size()) return;
    visit(box->type, bytes.substr(box->content, box->end - box->content));
    at = box->end;
  }
}

// A 32-bit field of a full box (version and flags first) whose offset is offset0 in version 0
// of the box and offset1 in version 1 (where times take 64 bits); 0 when the box is too short.
uint32_t Field32(std::string_view content, size_t offset0, size_t offset1) {
  size_t at = !content.empty() && Byte(content, 0) == 1 ? offset1 : offset0;
  return content.size() >= at + 4 ? BigEndian32(content, at) : 0;
}

// A duration of a full box: 32 bits at offset0 in version 0, 64 bits at offset1 in version 1.
uint64_t Duration(std::string_view content, size_t offset0, size_t offset1) {
  if (content.empty() || Byte(content, 0) != 1) return Field32(content, offset0, offset0);
  return content.size() >= offset1 + 8 ? BigEndian64(content, offset1) : 0;
}

// What an MP4 file's movie box and fragments say.
struct Movie {
  bool found = false;
  uint32_t timescale = 0;  // of the movie header
  uint64_t duration = 0;   // in timescale units
  bool fragmented = false;
  uint64_t fragmentDuration = 0;  // from the movie extends header, in the movie's timescale
  uint32_t audioTrack = 0;        // the first sound track, else the first track
  bool audioIsSound = false;
  uint32_t audioTimescale = 0;         // of its media header
  uint32_t defaultSampleDuration = 0;  // of its fragments
  uint64_t fragmentTicks = 0;          // the durations of its samples in the fragments
};

void ReadTrack(std::string_view trak, Movie& movie) {
  uint32_t id = 0, timescale = 0;
  bool sound = false;
  ForEachBox(trak, [&](std::string_view type, std::string_view content) {
    if (type == "tkhd") id = Field32(content, 12, 20);
    if (type != "mdia") return;
    ForEachBox(content, [&](std::string_view mdiaType, std::string_view box) {
      if (mdiaType == "mdhd") timescale = Field32(box, 12, 20);
      if (mdiaType == "hdlr" && HasAt(box, 8, "soun")) sound = true;
    });
  });
  if (movie.audioTrack != 0 && (movie.audioIsSound || !sound)) return;
  movie.audioTrack = id;
  movie.audioIsSound = sound;
  movie.audioTimescale = timescale;
}

void ReadMovie(std::string_view moov, Movie& movie) {
  movie.found = true;
  ForEachBox(moov, [&](std::string_view type, std::string_view content) {
    if (type == "mvhd") {
      movie.timescale = Field32(content, 12, 20);
      movie.duration = Duration(content, 16, 24);
    } else if (type == "trak") {
      ReadTrack(content, movie);
    } else if (type == "mvex") {
      movie.fragmented = true;
      ForEachBox(content, [&](std::string_view mvexType, std::string_view box) {
        if (mvexType == "mehd") movie.fragmentDuration = Duration(box, 4, 4);
        // trex: track id, sample description index, default sample duration, ...
        if (mvexType == "trex" && box.size() >= 16 && BigEndian32(box, 4) == movie.audioTrack) {
          movie.defaultSampleDuration = BigEndian32(box, 12);
        }
      });
    }
  });
}

// Adds the sample durations of the audio track in a movie fragment (moof).
void ReadFragment(std::string_view moof, Movie& movie) {
  ForEachBox(moof, [&](std::string_view type, std::string_view traf) {
    if (type != "traf") return;
    bool ours = false;
    uint32_t defaultDuration = movie.defaultSampleDuration;
    ForEachBox(traf, [&](std::string_view trafType, std::string_view box) {
      if (trafType == "tfhd" && box.size() >= 8) {
        uint32_t flags = BigEndian32(box, 0) & 0xffffff;
        ours = BigEndian32(box, 4) == movie.audioTrack;
        // Optional fields after the track id: base data offset (8 bytes), sample description
        // index (4), default sample duration (4).
        size_t at = 8 + (flags & 1 ? 8 : 0) + (flags & 2 ? 4 : 0);
        if ((flags & 8) && box.size() >= at + 4) defaultDuration = BigEndian32(box, at);
      }
      if (trafType != "trun" || !ours || box.size() < 8) return;
      uint32_t flags = BigEndian32(box, 0) & 0xffffff;
      uint64_t count = BigEndian32(box, 4);
      if (!(flags & 0x100)) {
        movie.fragmentTicks += count * defaultDuration;
        return;
      }
      // Each sample's fields: duration, size, flags, composition offset, as the flags say.
      size_t at = 8 + (flags & 1 ? 4 : 0) + (flags & 4 ? 4 : 0);
      size_t entry = 4 * ((flags & 0x100 ? 1 : 0) + (flags & 0x200 ? 1 : 0) +
                          (flags & 0x400 ? 1 : 0) + (flags & 0x800 ? 1 : 0));
      for (uint64_t i = 0; i < count && at + 4 <= box.size(); ++i, at += entry) {
        movie.fragmentTicks += BigEndian32(box, at);
      }
    });
  });
}

bool IsTopLevelBox(std::string_view type) {
  static constexpr std::array<std::string_view, 10> kTypes{"ftyp", "styp", "moov", "mdat", "free",
                                                           "skip", "wide", "pdin", "sidx", "moof"};
  return std::find(kTypes.begin(), kTypes.end(), type) != kTypes.end();
}

// An Ogg logical stream of audio, from its first page.
struct OggCodec {
  uint32_t rate = 0;
  uint32_t preSkip = 0;
};

std::optional<OggCodec> OggAudio(std::string_view firstPacket) {
  // "OpusHead", version, channel count, pre-skip; always decoded at 48 kHz.
  if (HasAt(firstPacket, 0, "OpusHead") && firstPacket.size() >= 12) {
    return OggCodec{48000, LittleEndian16(firstPacket, 10)};
  }
  // "\x01vorbis", version, channel count, sample rate.
  if (HasAt(firstPacket, 0, "\x01vorbis") && firstPacket.size() >= 16) {
    uint32_t rate = LittleEndian32(firstPacket, 12);
    if (rate > 0) return OggCodec{rate, 0};
  }
  return std::nullopt;
}

}  // namespace

bool DurationsAgree(double actual, double expected) {
  return std::abs(actual - expected) <= std::max(std::abs(expected) * 0.01, 2.0);
}

std::u16string ClockText(double seconds) {
  // Also a guard against NaN and against values no clock shows.
  uint64_t whole = seconds > 0 ? static_cast<uint64_t>(std::min(seconds, 1e12)) : 0;
  uint64_t hours = whole / 3600;
  uint64_t minutes = whole / 60 % 60;
  if (hours == 0) return Digits(minutes, 1) + u":" + Digits(whole % 60, 2);
  return Digits(hours, 1) + u":" + Digits(minutes, 2) + u":" + Digits(whole % 60, 2);
}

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
  uint32_t lastMs = 0;
  uint64_t count = 0;
  for (size_t packet = at + 18; packet < bytes.size() && bytes.size() - packet >= 12;) {
    uint32_t version = BigEndian16(bytes, packet);
    uint32_t length = BigEndian16(bytes, packet + 2);
    if (version > 1 || length < 12 + version) break;  // no packet: an index chunk, or padding
    if (length > bytes.size() - packet) break;        // cut by the end of the dump
    lastMs = std::max(lastMs, BigEndian32(bytes, packet + 6));
    ++count;
    packet += length;
  }
  MediaFacts facts;
  facts.announced = durationMs > 0 ? durationMs / 1000.0 : -1;
  // Packets that all carry the time 0 (ffmpeg's RealMedia writer stamps audio so) cannot tell.
  facts.seconds = count > 1 && lastMs == 0 ? -1 : lastMs / 1000.0;
  if (facts.seconds >= 0 && facts.announced > facts.seconds &&
      !DurationsAgree(facts.seconds, facts.announced)) {
    facts.problem = u"cut short";
  }
  return facts;
}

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
    if (size >= 0xfffff000) {
      facts.seconds = static_cast<double>(held) / byteRate;
      return facts;
    }
    facts.announced = static_cast<double>(size) / byteRate;
    facts.seconds = static_cast<double>(std::min(held, size)) / byteRate;
    if (held < size || riffCut) {
      facts.problem = u"cut short";
    } else if (held > size + 1) {  // more than a pad byte
      facts.problem = u"holds more than its header says";
      facts.seconds = static_cast<double>(held) / byteRate;
    }
    return facts;
  }
  return Problem(riffCut ? u"cut short" : u"not a WAV file");
}

std::optional<std::u16string> WavProblem(std::string_view header, uint64_t fileSize) {
  MediaFacts facts = WavFacts(header, fileSize);
  if (facts.problem.empty()) return std::nullopt;
  return facts.problem;
}

MediaFacts Mp3Facts(std::string_view bytes) {
  size_t at = Id3v2Size(bytes, 0);
  std::optional<Frame> first = MpegAudioFrame(bytes, at);
  if (!first) return Problem(u"not an MP3 file");
  MediaFacts facts;
  std::optional<int64_t> xingFrames;
  if (first->length <= bytes.size() - at) {
    xingFrames = XingFrames(bytes.substr(at, first->length), *first);
  }
  if (xingFrames) {
    at += first->length;
    if (*xingFrames >= 0) {
      facts.announced = static_cast<double>(*xingFrames) * first->samples / first->rate;
    }
  }
  FrameWalk walk = WalkFrames(bytes, at, MpegAudioFrame);
  facts.seconds = walk.seconds;
  const bool shortOfHeader =
      xingFrames && *xingFrames > 0 && walk.frames < static_cast<uint64_t>(*xingFrames);
  // Bytes that are no frame say more than the count they leave short.
  if (walk.end == WalkEnd::damaged) {
    facts.problem = u"damaged";
  } else if (walk.end == WalkEnd::cut || shortOfHeader) {
    facts.problem = u"cut short";
  }
  return facts;
}

MediaFacts TransportStreamFacts(std::string_view bytes) {
  constexpr size_t kPacket = 188;
  if (bytes.size() < kPacket || Byte(bytes, 0) != 0x47) {
    return Problem(u"not an MPEG transport stream");
  }
  int audioPid = -1;
  AudioStream audio;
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
    if (audioPid >= 0 && pid != audioPid) continue;
    std::string_view data = packet.substr(payload);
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
  if (syncLost || audio.damaged()) {
    facts.problem = u"damaged";
  } else if (audio.missing() > 0) {
    facts.problem = u"has a gap";
  }
  return facts;
}

MediaFacts Mp4Facts(std::string_view bytes) {
  Movie movie;
  MediaFacts facts;
  for (size_t at = 0; at < bytes.size();) {
    std::optional<Box> box = BoxAt(bytes, at);
    if (at == 0 && (!box || !IsTopLevelBox(box->type))) return Problem(u"not an MP4 file");
    if (!box && bytes.size() - at >= 16) {
      facts.problem = u"damaged";
      break;
    }
    if (!box || box->end > bytes.size()) {
      facts.problem = u"cut short";
      break;
    }
    std::string_view content = bytes.substr(box->content, box->end - box->content);
    if (box->type == "moov") ReadMovie(content, movie);
    if (box->type == "moof") ReadFragment(content, movie);
    at = box->end;
  }
  if (!movie.found) return Problem(u"cut short");
  if (movie.timescale == 0) return Problem(u"damaged");
  if (!movie.fragmented) {
    facts.seconds = static_cast<double>(movie.duration) / movie.timescale;
    return facts;
  }
  // Fragmented (as HLS and DASH serve it): the movie box holds no samples; the fragments do.
  if (movie.audioTimescale > 0) {
    facts.seconds = static_cast<double>(movie.fragmentTicks) / movie.audioTimescale;
  }
  if (movie.fragmentDuration > 0) {
    facts.announced = static_cast<double>(movie.fragmentDuration) / movie.timescale;
  }
  return facts;
}

MediaFacts AdtsFacts(std::string_view bytes) {
  size_t at = Id3v2Size(bytes, 0);
  if (!AdtsFrame(bytes, at)) return Problem(u"not an AAC file");
  FrameWalk walk = WalkFrames(bytes, at, AdtsFrame);
  MediaFacts facts;
  facts.seconds = walk.seconds;
  if (walk.end == WalkEnd::damaged) facts.problem = u"damaged";
  return facts;
}

MediaFacts OggFacts(std::string_view bytes) {
  if (!HasAt(bytes, 0, "OggS")) return Problem(u"not an Ogg file");
  // Each page: "OggS", version 0, type (2: first page of a stream), granule position, stream
  // serial number, page number, CRC, segment count, segment sizes, segments.
  int64_t audioSerial = -1;  // the audio stream of the current link of a chain
  OggCodec codec;
  int64_t lastGranule = -1;
  bool pastHeaders = false;
  bool known = false;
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
        known = true;
      }
    } else {
      pastHeaders = true;
      if (static_cast<int64_t>(serial) == audioSerial && granule >= 0) lastGranule = granule;
    }
    at = body + bodySize;
  }
  endLink();
  if (!known && facts.problem.empty()) return Problem(u"not Vorbis or Opus");
  return facts;
}

bool LooksLikeMp3(std::string_view start) {
  return HasAt(start, 0, "ID3") || MpegAudioFrame(start, 0).has_value();
}

std::vector<ByteRange> WholeFrames(std::string_view bytes, FrameFormat format, double maxSeconds) {
  const FrameReader read = format == FrameFormat::mp3 ? MpegAudioFrame : AdtsFrame;
  std::vector<ByteRange> ranges;
  double seconds = 0;
  size_t at = Id3v2Size(bytes, 0);
  if (at > 0) ranges.push_back({0, at});  // the tags of the programme stay
  // A Xing or Info frame counts the frames of the whole file: it would lie about a cut one.
  if (std::optional<Frame> first = MpegAudioFrame(bytes, at);
      format == FrameFormat::mp3 && first && first->length <= bytes.size() - at &&
      XingFrames(bytes.substr(at, first->length), *first)) {
    at += first->length;
  }
  // A frame counts where it fits in the file and the next one follows it, or the file ends with
  // it: a header found by chance inside audio rarely has a successor.
  auto whole = [&](size_t start) -> std::optional<Frame> {
    std::optional<Frame> frame = read(bytes, start);
    if (!frame || frame->length > bytes.size() - start) return std::nullopt;
    size_t next = start + frame->length;
    if (next != bytes.size() && !read(bytes, next)) return std::nullopt;
    return frame;
  };
  while (at < bytes.size()) {
    std::optional<Frame> frame = whole(at);
    if (!frame) {
      at = bytes.find('\xff', at + 1);
      if (at == std::string_view::npos) break;
      continue;
    }
    if (maxSeconds > 0 && seconds >= maxSeconds - 1e-9) break;
    seconds += static_cast<double>(frame->samples) / frame->rate;
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == at) {
      ranges.back().length += frame->length;
    } else {
      ranges.push_back({at, frame->length});
    }
    at += frame->length;
  }
  if (seconds == 0) ranges.clear();  // tags without audio are no programme
  return ranges;
}

MediaFacts FileFacts(const std::string& path) {
  if (!platform::PathExists(path)) return Problem(u"missing");
  std::optional<uint64_t> size = platform::RegularFileSize(path);
  if (!size) return Problem(u"cannot be read");
  if (*size == 0) return Problem(u"empty");
  platform::MappedFile file;
  if (!file.Open(path)) return Problem(u"cannot be read");
  std::string_view bytes(reinterpret_cast<const char*>(file.data()),
                         static_cast<size_t>(file.size()));
  if (HasAt(bytes, 0, ".RMF")) return RealMediaFacts(bytes);
  if (HasAt(bytes, 0, "RIFF") && HasAt(bytes, 8, "WAVE")) return WavFacts(bytes, file.size());
  if (HasAt(bytes, 0, "OggS")) return OggFacts(bytes);
  if (HasAt(bytes, 4, "ftyp")) return Mp4Facts(bytes);
  if (bytes.size() >= 188 && Byte(bytes, 0) == 0x47 &&
      (bytes.size() < 2 * 188 || Byte(bytes, 188) == 0x47)) {
    return TransportStreamFacts(bytes);
  }
  size_t audio = Id3v2Size(bytes, 0);
  if (AdtsFrame(bytes, audio)) return AdtsFacts(bytes);
  if (MpegAudioFrame(bytes, audio)) return Mp3Facts(bytes);
  return Problem(u"unknown format");
}

}  // namespace airtrove
