/*
 * Sends a media file to its reader by the signatures at fixed offsets. Only when none fits does it
 * look for ADTS, then MPEG audio frame headers, after any ID3v2 tag. It also holds the shared
 * duration tolerance and bit rate rules.
 */
#include "media/media_facts.h"

#include <algorithm>
#include <cmath>

#include "media/adts.h"
#include "media/header_bytes.h"
#include "media/mp3.h"
#include "media/mp4.h"
#include "media/ogg.h"
#include "media/realmedia.h"
#include "media/transport_stream.h"
#include "media/wav.h"
#include "platform/files.h"

namespace airtrove {

bool DurationsAgree(double actual, double expected) {
  // For 1800 s the bound is max(18, 2) = 18 s; for 60 s the 2 s floor is the larger.
  return std::abs(actual - expected) <= std::max(std::abs(expected) * 0.01, 2.0);
}

double AverageKilobits(const MediaFacts& facts) {
  // The negated test also turns away -1, the seconds of a file that cannot tell, and NaN.
  if (!(facts.seconds > 0)) return 0;
  return static_cast<double>(facts.audioBytes) * 8 / 1000 / facts.seconds;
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
  // Transport stream packets are 188 bytes, each starting with 0x47; the second packet's sync byte
  // is also demanded once the file holds two packets.
  if (bytes.size() >= 188 && Byte(bytes, 0) == 0x47 &&
      (bytes.size() < 2 * 188 || Byte(bytes, 188) == 0x47)) {
    return TransportStreamFacts(bytes);
  }
  size_t audio = Id3v2TagLength(bytes, 0);
  if (AdtsFrame(bytes, audio)) return AdtsFacts(bytes);
  if (MpegAudioFrame(bytes, audio)) return Mp3Facts(bytes);
  return Problem(u"unknown format");
}

std::optional<double> PlayingSeconds(const ReadAt& read) {
  // Eight bytes are enough to reach an ftyp at offset 4; anything else goes to the MP3 reader.
  std::optional<std::string> head = read(0, 8);
  if (!head) return std::nullopt;
  if (HasAt(*head, 4, "ftyp")) return Mp4PlayingSeconds(read);
  return Mp3PlayingSeconds(read);
}

}  // namespace airtrove
