// The process-wide values of one program run, grouped so that a test can reset them.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace airtrove {

/// The five settings of a podcast job. Used exactly as received: nothing is trimmed or checked.
struct JobSettings {
  std::u16string webpage;     // page that names the current episode
  std::u16string afterText;   // the link is sought after this marker (or in the link holding it)
  std::u16string beforeText;  // the link must lie before this marker
  std::u16string title;       // stem of the episode and feed names, caption of the log
  std::u16string directory;   // folder that receives the episodes and the feed
};

/// Values made once at start-up.
struct ProcessValues {
  std::u16string mplayerPath;  // absolute path of the MPlayer program
  std::u16string lamePath;     // absolute path of the LAME program
  std::u16string todayStamp;   // local date at start-up, YYYYMMDD
  std::u16string startFolder;  // absolute path of the folder the program was started in
  /// The one abort signal: set by closing the log window, by SIGINT/SIGTERM/SIGHUP, and by the
  /// setup dialog while a test runs; cleared only by the Test command.
  std::atomic<bool> abortEvent{false};
};

/// Values handed from stage to stage within one job.
struct StreamValues {
  std::u16string linkUrl;      // the .ram link found on the page
  std::u16string streamUrl;    // the rtsp:// address (its query cut off by SplitStreamQuery)
  std::u16string streamStart;  // the last "start=" value of the address, "0" when none
  std::u16string streamName;   // the stream's file name reduced to ASCII letters and digits
  std::u16string rmFile;       // episode files, relative to the job's folder
  std::u16string wav0File;
  std::u16string wavFile;
  std::u16string mp3File;
};

extern JobSettings settings;
extern ProcessValues process;
extern StreamValues stream;

/// True when the abort signal is set.
inline bool AbortRequested() { return process.abortEvent.load(); }

/// Puts settings and stream values back to their state at start (empty, no abort).
void ResetStateForTesting();

}  // namespace airtrove

namespace airtrove {

/// The error text of a stage that saw the abort signal; returned without being logged.
inline constexpr std::u16string_view kAborted = u"* aborted";

/// The error text of a new episode identical to the previous one: the job ends, but not as a
/// failure.
inline constexpr std::u16string_view kAlreadyDownloaded =
    u"* This file has already been downloaded.";

}  // namespace airtrove
