// The second stage: capture, decode, trim and encode the stream to an MP3 episode.
#pragma once

#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// Cuts the query off job.streamUrl into job.streamStart (SplitStreamQuery), then does
/// CaptureAndConvert.
Outcome DownloadAndConvert(Job& job, const RunContext& run);

/// Checks the job's folder, takes the job's run lock (held in job.runLock until the job ends),
/// names today's episode files and runs the steps that today's files do not mark as done:
/// "Downloading rm" (MPlayer dumps streamUrl), "Converting to wav", "Finding start" (MPlayer
/// decodes from streamStart on) and "Converting to mp3" (LAME); then drops the episode when it
/// repeats the last one (CheckRepeat). Every tool runs in the job's folder. Failures are logged,
/// an abort is not. Every failed decode or encode leaves its output as an empty marker, so that
/// the next run on the same day repeats that step from its kept input.
Outcome CaptureAndConvert(Job& job, const RunContext& run);

}  // namespace airtrove
