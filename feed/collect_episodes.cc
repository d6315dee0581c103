#include "feed/collect_episodes.h"

#include <algorithm>

#include "log/log.h"
#include "platform/files.h"
#include "util/find_files.h"
#include "util/text.h"

namespace airtrove {
namespace {

// Feed order: ascending dateStamp, then fileName, both compared by UTF-16 code units.
void SortEpisodes(std::vector<EpisodeRecord>& records) {
  std::sort(records.begin(), records.end(), [](const EpisodeRecord& a, const EpisodeRecord& b) {
    return a.dateStamp != b.dateStamp ? a.dateStamp < b.dateStamp : a.fileName < b.fileName;
  });
}

}  // namespace

std::optional<EpisodeKind> EpisodeKindOf(std::string_view name) {
  for (const EpisodeKind& kind : kEpisodeKinds) {
    if (name.size() >= kind.extension.size() &&
        EqualsNoCase(name.substr(name.size() - kind.extension.size()), kind.extension)) {
      return kind;
    }
  }
  return std::nullopt;
}

std::optional<EpisodeKind> EpisodeKindOf(std::u16string_view name) {
  // The endings are lower-case ASCII.
  auto same = [](char16_t c, char lower) {
    return (c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c) == static_cast<char16_t>(lower);
  };
  for (const EpisodeKind& kind : kEpisodeKinds) {
    if (name.size() < kind.extension.size()) continue;
    std::u16string_view ending = name.substr(name.size() - kind.extension.size());
    if (std::equal(ending.begin(), ending.end(), kind.extension.begin(), same)) return kind;
  }
  return std::nullopt;
}

std::vector<EpisodeRecord> CollectEpisodes(const Job& job) {
  const std::u16string& title = job.settings.title;
  // The listing gives names without folder, so a title holding "/" spells only its last part.
  size_t titleLength = SplitName(title).file.size();
  std::vector<EpisodeRecord> records;
  for (FoundFile& found : FindFiles(job.PathOf(title + u".[????????].*.???"))) {
    if (found.isDirectory || !EpisodeKindOf(found.name)) continue;
    // Case folding maps each code unit to one code unit, so the listed name spells the title in
    // exactly titleLength units and the date follows ".[". Only a title holding wildcards can
    // match a shorter name; the bound keeps that from reading past its end.
    std::u16string dateStamp = found.name.substr(std::min(titleLength + 2, found.name.size()), 8);
    // The name's own bytes: a name that is not UTF-8 must still lead to its file.
    std::string path = job.DiskPathOf(found.diskName);
    uint64_t size = platform::RegularFileSize(path).value_or(0);
    if (size < kMinEpisodeSize) continue;
    LogText(found.name);
    records.push_back(
        {std::move(dateStamp), std::move(found.name), std::move(found.diskName), size});
  }
  SortEpisodes(records);
  return records;
}

}  // namespace airtrove
