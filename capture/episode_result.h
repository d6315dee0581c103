// What a job made, as a person is told it: the log's line for a new episode or a repeat, and the
// length of an episode file.
#pragma once

#include <optional>
#include <string>

#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// The log's last line for a job that ended done or as a repeat: "New episode " and job.mp3File
/// (empty text when no stage named one); after the repeat, "No new episode: today's programme is
/// the same as " and the earlier episode (FindOldEpisode), or "the last one" when it is not found.
/// Empty text for a failure or an abort, which say how they ended themselves.
std::u16string ResultLine(const Job& job, const Outcome& outcome);

/// The seconds of audio of the episode file at path (UTF-8), from its headers and its frame
/// headers (FileFacts: an MP3 file's frames, an MP4 file's movie header, ...), never its audio;
/// nothing when the file is missing or damaged, or its format tells no length.
std::optional<double> EpisodeSeconds(const std::string& path);

}  // namespace airtrove
