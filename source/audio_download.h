// An audio file published to listen again, downloaded and resumed, and live radio over HTTP,
// recorded for a length: both written to the capture's temporary name, which the capture step
// renames into place once it is whole.
#pragma once

#include <string>
#include <string_view>

#include "job/job.h"
#include "job/outcome.h"
#include "media/mp3.h"

namespace airtrove {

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

/// The capture of an audio file or a live stream (DownloadAudioFile) into written (a name in the
/// job's folder): a recording keeps its whole frames (KeepWholeFrames), and so does an episode
/// taken as received when a length cuts it. The capture must be audio that can be recorded: an
/// episode taken as received (MP3) frames to its end and as long as its Info header says; any
/// other a format that is known. A capture that is not is deleted, and the failure names the
/// cause ("* URL is not audio that can be recorded: damaged"). Failures are logged; an abort is
/// not.
Outcome CaptureAudioFile(const Job& job, const RunContext& run, const std::u16string& written);

/// Keeps only the whole MP3 or ADTS frames of the file at path (WholeFrames), and no more than the
/// run's length of them: a live recording starts inside a frame where the listener joined and may
/// hold a frame cut where the stream broke off, and a programme on demand is cut to the length
/// asked for. Fails when the file holds no whole frame: "* " + source + " is not audio that can be
/// recorded: it holds no MP3 frame".
Outcome KeepWholeFrames(const std::string& path, FrameFormat format, const RunContext& run,
                        std::u16string_view source);

}  // namespace airtrove
