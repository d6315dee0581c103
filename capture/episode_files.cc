#include "capture/episode_files.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "app/state.h"
#include "log/log.h"
#include "platform/files.h"
#include "util/files.h"
#include "util/find_files.h"
#include "util/text.h"

namespace airtrove {
namespace {

bool IsAsciiLetterOrDigit(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The checksum, or nothing when the file cannot be mapped.
std::optional<uint32_t> ContentChecksum(std::u16string_view fileName) {
  platform::MappedFile file;
  if (!file.Open(ToNarrow(fileName))) return std::nullopt;
  uLong crc = crc32(0L, Z_NULL, 0);
  const unsigned char* data = file.data();
  uint64_t left = file.size();
  // zlib takes a 32-bit length: a file of 4 GiB or more goes in chunks.
  constexpr uint64_t kChunk = 1u << 30;
  while (left > 0) {
    uInt length = static_cast<uInt>(std::min(left, kChunk));
    crc = crc32(crc, data, length);
    data += length;
    left -= length;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace

void MakeEpisodeNames() {
  std::u16string_view url = stream.streamUrl;
  size_t slash = url.rfind(u'/');
  std::u16string_view last = slash == std::u16string_view::npos ? url : url.substr(slash + 1);
  stream.streamName.clear();
  for (char16_t c : last) {
    if (IsAsciiLetterOrDigit(c)) stream.streamName += c;
  }
  std::u16string stem = settings.title + u".[" + process.todayStamp + u"]." + stream.streamName;
  stream.rmFile = stem + u".rm";
  stream.wav0File = stem + u".0.wav";
  stream.wavFile = stem + u".wav";
  stream.mp3File = stem + u".mp3";
}

std::u16string FindOldEpisode() {
  const size_t streamAt = settings.title.size() + 12;  // after title, ".[", eight digits, "]."
  std::u16string oldEpisode;
  for (const FoundFile& entry : FindFiles(settings.title + u".[????????].*.mp3")) {
    if (entry.isDirectory || entry.name == stream.mp3File) continue;
    // A title holding wildcards can match shorter names; they have no stream part to compare.
    if (entry.name.size() < streamAt + 4) continue;
    std::u16string_view streamPart =
        std::u16string_view(entry.name).substr(streamAt, entry.name.size() - 4 - streamAt);
    if (streamPart == stream.streamName) oldEpisode = entry.name;
  }
  return oldEpisode;
}

uint32_t FileChecksum(std::u16string_view fileName) {
  return ContentChecksum(fileName).value_or(0);
}

std::u16string CheckRepeat() {
  std::u16string oldEpisode = FindOldEpisode();
  if (oldEpisode.empty()) return {};
  LogText(u"Checking if this is the same as the old one " + oldEpisode);
  if (FullFileSize(stream.mp3File) != FullFileSize(oldEpisode)) return {};
  std::optional<uint32_t> newSum = ContentChecksum(stream.mp3File);
  std::optional<uint32_t> oldSum = ContentChecksum(oldEpisode);
  if (!newSum || !oldSum || *newSum != *oldSum) return {};

  std::u16string error(kAlreadyDownloaded);
  platform::DeleteFile(ToNarrow(stream.mp3File));
  LogText(error);
  return error;
}

}  // namespace airtrove
