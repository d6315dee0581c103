// Captures that are downloads: an audio file published to listen again, and an HLS programme
// fetched segment by segment. Both write the capture's temporary name, which the step renames
// into place once the download is whole.
#pragma once

#include <string>
#include <string_view>

#include "job/job.h"
#include "job/outcome.h"
#include "media/mp3.h"

namespace airtrove {

/// Growth of a download that earns one progress line, as for a tool's capture.
inline constexpr uint32_t kDownloadProgressStep = 102400;

/// Downloads the audio file at url (HTTP or HTTPS, under the page download's rules) into partPath;
/// a live stream (an answer without a length, or an Icecast or Shoutcast server's) is recorded for
/// the run's length from its first byte, reconnected when it breaks off (each gap logged), and
/// fails at once without a length. A length also ends the download of a file at that time from its
/// first byte, whatever length the server announces. recorded tells whether the part is such a
/// recording (which may start and end inside a frame) rather than the whole file. A download that
/// gets less than 500 bytes a second for a minute fails.
/// Resumes what an earlier run left there: it asks for the rest (Range) on condition that the
/// file is unchanged (If-Range, with the validator kept in partPath + ".if-range"); a server that
/// answers with the whole file gets a fresh start. Logs "opening " + url, how it resumes, and the
/// size every 100 KiB ("107k"). Done only when the file holds exactly the server's
/// Content-Length; a download cut short keeps its part for the next run and fails with
/// "* the download of URL ended at N of M bytes". Failures are logged; an abort is not.
Outcome DownloadAudioFile(const RunContext& run, std::u16string_view url,
                          const std::string& partPath, bool& recorded);

/// Downloads the HLS programme at job.streamUrl into written (a name in the job's folder, emptied
/// first): its media playlist (from a master playlist, the variant of the highest bandwidth, or
/// its audio rendition when the variant names its audio apart), then its map and every segment in
/// order, each byte range asked for as a range, AES-128 segments decrypted with their key (each
/// key's address fetched once). Fails when the playlist is longer than 16 MB or has a line that
/// cannot be read, when it is encrypted by another method (named), when any segment cannot be
/// fetched whole or runs past what its duration can hold (a server that never ends it), and when
/// the audio received falls short of the segments' durations ("* the stream ended at 1:39 of
/// 30:00"). A live playlist (no end) is recorded by ffmpeg for the run's length, and fails
/// without one. Logs as DownloadAudioFile does. Failures are logged; an abort is not.
Outcome DownloadHls(const Job& job, const RunContext& run, const std::u16string& written);

/// Keeps only the whole MP3 or ADTS frames of the file at path (WholeFrames), and no more than the
/// run's length of them: a live recording starts inside a frame where the listener joined and may
/// hold a frame cut where the stream broke off, and a programme on demand is cut to the length
/// asked for. Fails when the file holds no whole frame: "* " + source + " is not audio that can be
/// recorded: it holds no MP3 frame".
Outcome KeepWholeFrames(const std::string& path, FrameFormat format, const RunContext& run,
                        std::u16string_view source);

}  // namespace airtrove
