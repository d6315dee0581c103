// The episode catalogue: the episode files of the job's folder in feed order.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.h"

namespace airtrove {

/// A kind of episode file: the ending of its name, in any letter case, and the media type that
/// the feed's enclosure and the server give it.
struct EpisodeKind {
  std::string_view extension;  // ".mp3"
  std::string_view mediaType;  // "audio/mpeg"
};

/// The kinds of episode: MP3, and AAC in MP4 as a station's AAC is kept.
inline constexpr std::array<EpisodeKind, 2> kEpisodeKinds{{
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
}};

/// The kind of episode file that a name (its bytes, or UTF-16) ends as, in any letter case;
/// nothing for any other name.
std::optional<EpisodeKind> EpisodeKindOf(std::string_view name);
std::optional<EpisodeKind> EpisodeKindOf(std::u16string_view name);

/// One episode file of the job's folder.
struct EpisodeRecord {
  std::u16string dateStamp;  // the 8 characters after the title and ".[": YYYYMMDD when well made
  std::u16string fileName;   // the name as listed, without folder, ending as an EpisodeKind
  std::string diskName;      // the same name's bytes as they are on disk
  uint64_t size = 0;         // the file's full size
};

/// The files of the job's folder that match title + ".[????????].*" and an EpisodeKind's ending
/// (".mp3", ".m4a") without letter case,
/// folders and markers (files under kMinEpisodeSize bytes) passed over, the current run's
/// episodeFile included (so the episode just captured is in the feed at once). Logs each name as
/// listed (ascending name order without case), and returns the records sorted by dateStamp, then by
/// fileName (both by UTF-16 code units). Never fails: a folder that cannot be read gives an empty
/// catalogue and no log line.
std::vector<EpisodeRecord> CollectEpisodes(const Job& job);

}  // namespace airtrove
