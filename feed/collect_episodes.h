// The episode catalogue: the episode files of the job's folder in feed order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/job.h"

namespace airtrove {

/// One episode file of the job's folder.
struct EpisodeRecord {
  std::u16string dateStamp;  // the 8 characters after the title and ".[": YYYYMMDD when well made
  std::u16string fileName;   // the name as listed, without folder, ending in ".mp3" in any case
  std::string diskName;      // the same name's bytes as they are on disk
  uint64_t size = 0;         // the file's full size
};

/// The files of the job's folder that match title + ".[????????].*.mp3" without letter case,
/// folders and markers (files under kMinEpisodeSize bytes) passed over, the current run's
/// episodeFile included (so the episode just captured is in the feed at once). Logs each name as
/// listed (ascending name order without case), and returns the records sorted by dateStamp, then by
/// fileName (both by UTF-16 code units). Never fails: a folder that cannot be read gives an empty
/// catalogue and no log line.
std::vector<EpisodeRecord> CollectEpisodes(const Job& job);

}  // namespace airtrove
