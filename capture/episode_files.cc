#include "capture/episode_files.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

#include "log/log.h"
#include "platform/files.h"
#include "source/kinds.h"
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

void MakeEpisodeNames(Job& job, std::u16string_view todayStamp) {
  // The file name of the stream: the address's last part, without a query or fragment.
  std::u16string_view url = job.streamUrl;
  url = url.substr(0, url.find_first_of(u"?#"));
  size_t slash = url.rfind(u'/');
  std::u16string_view last = slash == std::u16string_view::npos ? url : url.substr(slash + 1);
  job.streamName.clear();
  for (char16_t c : last) {
    if (IsAsciiLetterOrDigit(c) && job.streamName.size() < kMaxStreamName) job.streamName += c;
  }
  std::u16string stem =
      job.settings.title + u".[" + std::u16string(todayStamp) + u"]." + job.streamName;
  job.captureFile = stem + u"." + CaptureExtension(job);
  job.wav0File = stem + u".0.wav";
  job.wavFile = stem + u".wav";
  job.episodeFile = stem + u".mp3";
}

std::u16string FindOldEpisode(const Job& job) {
  const std::u16string& title = job.settings.title;
  // The listing gives names without folder; a title holding "/" names a folder below the job's.
  const std::u16string titleFolder(SplitName(title).folder);
  const size_t streamAt = SplitName(title).file.size() + 12;  // after ".[", 8 digits, "]."
  std::u16string oldEpisode;
  for (const FoundFile& entry : FindFiles(job.PathOf(title + u".[????????].*.*"))) {
    if (entry.isDirectory || titleFolder + entry.name == job.episodeFile) continue;
    // A title holding wildcards can match shorter names; they have no stream part to compare.
    if (entry.name.size() < streamAt + 4 || !IsEpisodeName(entry.name)) continue;
    std::u16string_view streamPart =
        std::u16string_view(entry.name).substr(streamAt, entry.name.size() - 4 - streamAt);
    if (streamPart == job.streamName) oldEpisode = titleFolder + entry.name;
  }
  return oldEpisode;
}

bool IsEpisodeName(std::u16string_view name) {
  std::u16string folded = FoldCase(name);
  return folded.ends_with(u".MP3") || folded.ends_with(u".M4A");
}

std::u16string WithExtension(std::u16string_view name, std::u16string_view extension) {
  return std::u16string(name.substr(0, name.rfind(u'.') + 1)) + std::u16string(extension);
}

uint32_t FileChecksum(std::u16string_view path) { return ContentChecksum(path).value_or(0); }

Outcome CheckRepeat(const Job& job) {
  std::u16string oldEpisode = FindOldEpisode(job);
  if (oldEpisode.empty()) return Outcome::Done();
  LogText(u"Checking if this is the same as the old one " + oldEpisode);
  const std::u16string newPath = job.PathOf(job.episodeFile);
  const std::u16string oldPath = job.PathOf(oldEpisode);
  if (FullFileSize(newPath) != FullFileSize(oldPath)) return Outcome::Done();
  std::optional<uint32_t> newSum = ContentChecksum(newPath);
  std::optional<uint32_t> oldSum = ContentChecksum(oldPath);
  if (!newSum || !oldSum || *newSum != *oldSum) return Outcome::Done();

  platform::DeleteFile(ToNarrow(newPath));
  Outcome repeat = Outcome::Repeat();
  LogText(repeat.text);
  return repeat;
}

}  // namespace airtrove
