#include "media/mp4.h"

#include <algorithm>
#include <array>
#include <string>

#include "media/header_bytes.h"

namespace airtrove {
namespace {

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

// The descriptor of an elementary stream descriptor box whose tag is at at: its tag, and at
// moved to its content. False when it does not fit in bytes.
bool NextDescriptor(std::string_view bytes, size_t& at, uint32_t& tag) {
  if (at >= bytes.size()) return false;
  tag = Byte(bytes, at++);
  // The length: up to four bytes of seven bits, each but the last with its top bit set.
  for (int k = 0; k < 4; ++k) {
    if (at >= bytes.size()) return false;
    if ((Byte(bytes, at++) & 0x80) == 0) return true;
  }
  return true;
}

// The codec that an elementary stream descriptor box (esds) names by its object type.
Codec EsdsCodec(std::string_view esds) {
  size_t at = 4;  // version and flags
  uint32_t tag = 0;
  if (!NextDescriptor(esds, at, tag) || tag != 0x03 || esds.size() < at + 3) return Codec::unknown;
  // The ES descriptor: its id, flags, then the id of a stream it depends on, a URL and the id of
  // a clock reference stream, as the flags say.
  const uint32_t flags = Byte(esds, at + 2);
  at += 3;
  if (flags & 0x80) at += 2;
  if ((flags & 0x40) && at < esds.size()) at += 1 + Byte(esds, at);
  if (flags & 0x20) at += 2;
  // The decoder configuration: its object type first.
  if (!NextDescriptor(esds, at, tag) || tag != 0x04 || at >= esds.size()) return Codec::unknown;
  switch (Byte(esds, at)) {
    case 0x40:  // MPEG-4 audio
    case 0x66:  // MPEG-2 AAC Main, Low Complexity and Scalable Sampling Rate
    case 0x67:
    case 0x68:
      return Codec::aac;
    case 0x69:  // MPEG-2 audio (layer III at the sample rates of MPEG-2)
    case 0x6b:  // MPEG-1 audio
      return Codec::mp3;
    default:
      return Codec::unknown;
  }
}

// The codec of the first sample entry of a sample description box (stsd).
Codec SampleEntryCodec(std::string_view stsd) {
  // Version and flags, the entry count, then the entries as boxes.
  if (stsd.size() < 16) return Codec::unknown;
  std::optional<Box> entry = BoxAt(stsd, 8);
  if (!entry || entry->end > stsd.size()) return Codec::unknown;
  if (entry->type == ".mp3") return Codec::mp3;
  if (entry->type == "Opus") return Codec::opus;
  if (entry->type != "mp4a") return Codec::unknown;
  // An audio sample entry: 28 bytes of fields (reserved, data reference index, version, ...,
  // sample rate), 16 or 36 more in QuickTime's versions 1 and 2, then boxes; QuickTime puts the
  // esds box inside a "wave" box.
  std::string_view content = stsd.substr(entry->content, entry->end - entry->content);
  if (content.size() < 28) return Codec::unknown;
  const uint32_t version = BigEndian16(content, 8);
  const size_t fields = 28 + (version == 1 ? 16 : version == 2 ? 36 : 0);
  if (content.size() < fields) return Codec::unknown;
  Codec codec = Codec::unknown;
  auto visit = [&](std::string_view type, std::string_view box) {
    if (type == "esds") codec = EsdsCodec(box);
  };
  ForEachBox(content.substr(fields), [&](std::string_view type, std::string_view box) {
    visit(type, box);
    if (type == "wave") ForEachBox(box, visit);
  });
  return codec;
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
  uint32_t audioTimescale = 0;  // of its media header
  Codec audioCodec = Codec::unknown;
  uint32_t defaultSampleDuration = 0;  // of its fragments
  uint64_t fragmentTicks = 0;          // the durations of its samples in the fragments
};

void ReadTrack(std::string_view trak, Movie& movie) {
  uint32_t id = 0, timescale = 0;
  bool sound = false;
  Codec codec = Codec::unknown;
  ForEachBox(trak, [&](std::string_view type, std::string_view content) {
    if (type == "tkhd") id = Field32(content, 12, 20);
    if (type != "mdia") return;
    ForEachBox(content, [&](std::string_view mdiaType, std::string_view box) {
      if (mdiaType == "mdhd") timescale = Field32(box, 12, 20);
      if (mdiaType == "hdlr" && HasAt(box, 8, "soun")) sound = true;
      if (mdiaType != "minf") return;
      ForEachBox(box, [&](std::string_view minfType, std::string_view stbl) {
        if (minfType != "stbl") return;
        ForEachBox(stbl, [&](std::string_view stblType, std::string_view stsd) {
          if (stblType == "stsd") codec = SampleEntryCodec(stsd);
        });
      });
    });
  });
  if (movie.audioTrack != 0 && (movie.audioIsSound || !sound)) return;
  movie.audioTrack = id;
  movie.audioIsSound = sound;
  movie.audioTimescale = timescale;
  movie.audioCodec = codec;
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

}  // namespace

MediaFacts Mp4Facts(std::string_view bytes) {
  Movie movie;
  MediaFacts facts;
  bool mediaSeen = false;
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
    if (box->type == "moov") {
      ReadMovie(content, movie);
      facts.indexFirst = !mediaSeen;
    }
    if (box->type == "moof") ReadFragment(content, movie);
    if (box->type == "mdat") {
      mediaSeen = true;
      facts.audioBytes += content.size();
    }
    at = box->end;
  }
  if (!movie.found) return Problem(u"cut short");
  if (movie.timescale == 0) return Problem(u"damaged");
  facts.codec = movie.audioCodec;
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

std::optional<double> Mp4PlayingSeconds(const ReadAt& read) {
  constexpr uint64_t kMaxMovieBytes = uint64_t{64} << 20;
  for (uint64_t offset = 0;;) {
    std::optional<std::string> head = read(offset, 16);
    if (!head) return std::nullopt;
    std::optional<Box> box = BoxAt(*head, 0);
    if (!box || (offset == 0 && !IsTopLevelBox(box->type))) return std::nullopt;
    // A size of 0 is a last box that runs to the end of the file.
    const bool last = BigEndian32(*head, 0) == 0;
    if (box->type == "moov") {
      const uint64_t length = last ? kMaxMovieBytes : box->end - box->content;
      if (length > kMaxMovieBytes) return std::nullopt;
      std::optional<std::string> moov = read(offset + box->content, static_cast<size_t>(length));
      if (!moov || (!last && moov->size() < length)) return std::nullopt;
      Movie movie;
      ReadMovie(*moov, movie);
      const uint64_t duration = movie.duration > 0 ? movie.duration : movie.fragmentDuration;
      if (movie.timescale == 0 || duration == 0) return std::nullopt;
      return static_cast<double>(duration) / movie.timescale;
    }
    if (last) return std::nullopt;
    offset += box->end;
  }
}

}  // namespace airtrove
