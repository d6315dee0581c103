// An HLS programme fetched segment by segment into the capture's temporary name, which the
// capture step renames into place once it is whole; a live HLS stream is recorded by ffmpeg.
#pragma once

#include <string>
#include <string_view>

#include "job/job.h"
#include "job/outcome.h"

namespace airtrove {

/// Downloads the HLS programme at job.streamUrl into written (a name in the job's folder, emptied
/// first): its media playlist (from a master playlist, the variant of the highest bandwidth, or
/// its audio rendition when the variant names its audio apart), then its map and every segment in
/// order, each byte range asked for as a range, AES-128 segments decrypted with their key (each
/// key's address fetched once). Fails when the playlist is longer than 16 MB or has a line that
/// cannot be read, when it is encrypted by another method (named), when any segment cannot be
/// fetched whole or runs past what its duration can hold (a server that never ends it), and when
/// the audio received falls short of the segments' durations ("* the stream ended at 1:39 of
/// 30:00"). Segments and keys are taken relative to the playlist's address after its redirects.
/// A live playlist (no end) is not downloaded: liveUrl receives its address, for the capture to
/// record with LiveHlsCommand; it is left empty otherwise. Logs as DownloadAudioFile does.
/// Failures are logged; an abort is not.
Outcome DownloadHls(const Job& job, const RunContext& run, const std::u16string& written,
                    std::u16string& liveUrl);

/// The ffmpeg command that records the live HLS stream at url into written (a name in the job's
/// folder) for the run's length, into command. Fails, logged, without a length to record or
/// without ffmpeg.
Outcome LiveHlsCommand(const RunContext& run, std::u16string_view url,
                       const std::u16string& written, std::u16string& command);

/// What ffmpeg's live recording of url at path holds: fails, logged, when it is no audio that can
/// be recorded; otherwise logs how much was recorded, and a gap where the stream skipped a
/// stretch.
Outcome CheckLiveHlsRecording(const std::string& path, std::u16string_view url);

}  // namespace airtrove
