// The names of one day's episode files, the previous episode of a stream, and the repeat check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// Sets job.streamName from the last "/"-separated part of job.streamUrl before any query
/// (ASCII letters and digits only, possibly empty, at most kMaxStreamName of them) and the four
/// episode file names from the stem title + ".[" + todayStamp + "]." + streamName: captureFile, the
/// capture, "." + its kind's CaptureExtension, wav0File ".0.wav", wavFile ".wav", episodeFile
/// ".mp3". An MP3 file's capture is the episode itself: captureFile is then episodeFile.
void MakeEpisodeNames(Job& job, std::u16string_view todayStamp);

/// The longest stream part of a name: with the title, the date and the longest suffix of a work
/// file (".mp3.part.if-range") it stays within the 255 bytes a name may have on every file system.
inline constexpr size_t kMaxStreamName = 100;

/// Whether a file's name is an episode's by its extension: ".mp3" or ".m4a", in any letter case.
bool IsEpisodeName(std::u16string_view name);

/// name with extension in the place of its own (the text after its last ".").
std::u16string WithExtension(std::u16string_view name, std::u16string_view extension);

/// The name of the earlier episode of the same title and stream in the job's folder: among the
/// files matching title + ".[????????].*" that are episodes (IsEpisodeName; letter case not
/// significant), other than episodeFile, whose stream part equals streamName exactly, the last in
/// ascending name order (the latest date), named relative to the job's folder. Empty when there is
/// none.
std::u16string FindOldEpisode(const Job& job);

/// The CRC-32 (zip's) of the whole content of a file, of any size; 0 when the file cannot be
/// opened or mapped (an empty file included).
uint32_t FileChecksum(std::u16string_view path);

/// Compares episodeFile with the earlier episode of the same stream. When there is one, logs
/// "Checking if this is the same as the old one " and its name; when both have the same full size
/// and the same checksum, deletes episodeFile and returns the logged repeat. Done otherwise: files
/// whose checksums cannot be computed are never taken for a repeat.
Outcome CheckRepeat(const Job& job);

}  // namespace airtrove
