#include "media/mp3.h"

#include <algorithm>
#include <string>

#include "media/adts.h"
#include "media/header_bytes.h"

namespace airtrove {
namespace {

// What the first frame of an MP3 may say of the whole file.
struct VbrHeader {
  bool vbri = false;    // Fraunhofer's VBRI header rather than a Xing or Info header
  int64_t frames = -1;  // the frame count it gives; -1 when it gives none
  int64_t trimmed = 0;  // the encoder delay and padding of a LAME tag after it, in samples
};

// The encoder delay and padding that a LAME tag at bytes[at] gives, in samples; 0 without one.
int64_t LameDelayAndPadding(std::string_view bytes, size_t at) {
  if (at + 24 > bytes.size()) return 0;
  std::string_view encoder = bytes.substr(at, 4);
  if (encoder != "LAME" && encoder != "Lavf" && encoder != "Lavc") return 0;
  uint32_t packed = Byte(bytes, at + 21) << 16 | Byte(bytes, at + 22) << 8 | Byte(bytes, at + 23);
  return int64_t{packed >> 12} + int64_t{packed & 0xFFF};
}

// The Xing, Info or VBRI header of the layer III frame whose header is at at, read no further
// than the end of bytes; nothing when the frame carries none.
std::optional<VbrHeader> VbrHeaderOf(std::string_view bytes, size_t at, const AudioFrame& frame) {
  // The Xing or Info header follows the frame header and the layer III side information.
  size_t xing = at + 4 + (frame.mpeg1 ? (frame.mono ? 17 : 32) : (frame.mono ? 9 : 17));
  if (bytes.size() >= xing + 8 && (HasAt(bytes, xing, "Xing") || HasAt(bytes, xing, "Info"))) {
    VbrHeader header;
    uint32_t flags = BigEndian32(bytes, xing + 4);
    if ((flags & 1) == 0 || bytes.size() < xing + 12) return header;
    header.frames = BigEndian32(bytes, xing + 8);
    // The LAME tag follows the optional byte count, table of contents and quality.
    size_t lame =
        xing + 12 + ((flags & 2) ? 4 : 0) + ((flags & 4) ? 100 : 0) + ((flags & 8) ? 4 : 0);
    header.trimmed = LameDelayAndPadding(bytes, lame);
    return header;
  }
  // The VBRI header of the Fraunhofer encoder: 32 bytes after the frame header.
  size_t vbri = at + 4 + 32;
  if (bytes.size() >= vbri + 18 && HasAt(bytes, vbri, "VBRI")) {
    VbrHeader header;
    header.vbri = true;
    header.frames = BigEndian32(bytes, vbri + 14);
    return header;
  }
  return std::nullopt;
}

// The frame count of a Xing or Info frame (LAME's header of an MP3 file, in its first frame):
// -1 when it gives none, nothing when the frame is no such header.
std::optional<int64_t> XingFrames(std::string_view frame, const AudioFrame& header) {
  std::optional<VbrHeader> vbr = VbrHeaderOf(frame, 0, header);
  if (!vbr || vbr->vbri) return std::nullopt;
  return vbr->frames;
}

// The seconds of the frames from the first byte of each piece read from offset on, a megabyte at
// a time; nothing when there is no frame or bytes that are no frame follow the frames.
std::optional<double> CountedSeconds(const ReadAt& read, uint64_t offset) {
  constexpr size_t kPiece = size_t{1} << 20;
  uint64_t frames = 0;
  double seconds = 0;
  for (;;) {
    std::optional<std::string> piece = read(offset, kPiece);
    if (!piece) return std::nullopt;
    FrameWalk walk = WalkFrames(*piece, 0, MpegAudioFrame);
    frames += walk.frames;
    seconds += walk.seconds;
    if (piece->size() < kPiece) {
      if (walk.end == WalkEnd::damaged) return std::nullopt;
      break;
    }
    // The next piece starts where this walk stopped: at a frame cut by the end of the piece, or
    // at bytes that may be the tags that end the file.
    if (walk.stop == 0) return std::nullopt;
    offset += walk.stop;
  }
  if (frames == 0) return std::nullopt;
  return seconds;
}

}  // namespace

size_t Id3v2TagLength(std::string_view bytes, size_t at) {
  if (bytes.size() - std::min(at, bytes.size()) < 10 || !HasAt(bytes, at, "ID3") ||
      Byte(bytes, at + 3) == 0xff || Byte(bytes, at + 4) == 0xff) {
    return 0;
  }
  // The size is "synchsafe": seven bits a byte.
  size_t size = 0;
  for (size_t k = 6; k < 10; ++k) {
    if (Byte(bytes, at + k) & 0x80) return 0;
    size = size << 7 | Byte(bytes, at + k);
  }
  bool footer = Byte(bytes, at + 5) & 0x10;
  return 10 + size + (footer ? 10 : 0);
}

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

std::optional<AudioFrame> MpegAudioFrame(std::string_view bytes, size_t at) {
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
  AudioFrame frame;
  frame.rate = rate;
  frame.mono = (Byte(bytes, at + 3) >> 6) == 3;
  frame.mpeg1 = mpeg1;
  frame.layer = 4 - layer;
  frame.codec = Codec::mp3;
  if (layer == 3) {
    frame.samples = 384;
    frame.length = (12 * bitrate / rate + padding) * 4;
  } else {
    frame.samples = layer == 2 || mpeg1 ? 1152 : 576;
    frame.length = frame.samples / 8 * bitrate / rate + padding;
  }
  return frame;
}

FrameWalk WalkFrames(std::string_view bytes, size_t at, FrameReader read) {
  FrameWalk walk;
  while (at < bytes.size()) {
    if (size_t tag = Id3v2TagLength(bytes, at); tag > 0) {
      at += tag;
      continue;
    }
    std::optional<AudioFrame> frame = read(bytes, at);
    if (!frame) {
      // A header cut off by the end of the file is a cut frame.
      if (!OnlyTagsFrom(bytes, at)) {
        walk.end = bytes.size() - at < 7 ? WalkEnd::cut : WalkEnd::damaged;
      }
      walk.stop = at;
      return walk;
    }
    if (frame->length > bytes.size() - at) {
      walk.end = WalkEnd::cut;
      walk.stop = at;
      return walk;
    }
    ++walk.frames;
    walk.seconds += static_cast<double>(frame->samples) / frame->rate;
    walk.bytes += frame->length;
    at += frame->length;
  }
  walk.stop = at;
  return walk;
}

std::optional<double> AnnouncedSeconds(std::string_view bytes) {
  for (size_t at = 0; at + 4 <= bytes.size(); ++at) {
    if (Byte(bytes, at) != 0xff) continue;
    std::optional<AudioFrame> frame = MpegAudioFrame(bytes, at);
    if (!frame || frame->layer != 3) continue;
    std::optional<VbrHeader> header = VbrHeaderOf(bytes, at, *frame);
    if (!header || header->frames < 0) continue;
    int64_t samples = header->frames * frame->samples;
    if (header->trimmed < samples) samples -= header->trimmed;
    return static_cast<double>(samples) / frame->rate;
  }
  return std::nullopt;
}

MediaFacts Mp3Facts(std::string_view bytes) {
  size_t at = Id3v2TagLength(bytes, 0);
  std::optional<AudioFrame> first = MpegAudioFrame(bytes, at);
  if (!first) return Problem(u"not an MP3 file");
  MediaFacts facts;
  facts.codec = Codec::mp3;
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
  facts.audioBytes = walk.bytes;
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

std::optional<double> Mp3PlayingSeconds(const ReadAt& read) {
  uint64_t offset = 0;
  for (int tags = 0; tags < 4; ++tags) {
    std::optional<std::string> head = read(offset, 10);
    if (!head) return std::nullopt;
    size_t tag = Id3v2TagLength(*head);
    if (tag == 0) break;
    offset += tag;
  }
  // LAME's Info frame comes first: a few kilobytes are enough unless something precedes it.
  for (size_t count : {size_t{4096}, kMp3HeadBytes}) {
    std::optional<std::string> bytes = read(offset, count);
    if (!bytes) return std::nullopt;
    if (std::optional<double> seconds = AnnouncedSeconds(*bytes)) return seconds;
    if (bytes->size() < count) break;
  }
  return CountedSeconds(read, offset);
}

bool LooksLikeMp3(std::string_view start) {
  return HasAt(start, 0, "ID3") || MpegAudioFrame(start, 0).has_value();
}

std::vector<ByteRange> WholeFrames(std::string_view bytes, FrameFormat format, double maxSeconds) {
  const FrameReader read = format == FrameFormat::mp3 ? MpegAudioFrame : AdtsFrame;
  std::vector<ByteRange> ranges;
  double seconds = 0;
  size_t at = Id3v2TagLength(bytes, 0);
  if (at > 0) ranges.push_back({0, at});  // the tags of the programme stay
  // A Xing or Info frame counts the frames of the whole file: it would lie about a cut one.
  if (std::optional<AudioFrame> first = MpegAudioFrame(bytes, at);
      format == FrameFormat::mp3 && first && first->length <= bytes.size() - at &&
      XingFrames(bytes.substr(at, first->length), *first)) {
    at += first->length;
  }
  // A frame counts where it fits in the file and the next one follows it, or the file ends with
  // it: a header found by chance inside audio rarely has a successor.
  auto whole = [&](size_t start) -> std::optional<AudioFrame> {
    std::optional<AudioFrame> frame = read(bytes, start);
    if (!frame || frame->length > bytes.size() - start) return std::nullopt;
    size_t next = start + frame->length;
    if (next != bytes.size() && !read(bytes, next)) return std::nullopt;
    return frame;
  };
  while (at < bytes.size()) {
    std::optional<AudioFrame> frame = whole(at);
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

}  // namespace airtrove
