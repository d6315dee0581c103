// The job that the stages work on, and the values of the program run around it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

namespace airtrove {

/// The kinds of source a programme comes from (their table: source/kinds.h).
enum class SourceKind {
  realAudio,   // a .ram file's rtsp:// stream, which MPlayer captures
  hls,         // an HLS programme: a playlist of segments with an end
  audioFile,   // an audio file to listen again
  playlist,    // a .m3u or .pls file whose first entry names the source
  liveStream,  // live radio over HTTP (Icecast, Shoutcast), recorded for a length
  liveHls,     // a live HLS playlist (no end), recorded for a length
};

/// The five settings of a podcast job. Used exactly as received: nothing is trimmed or checked.
struct JobSettings {
  std::u16string webpage;     // page that names the current episode
  std::u16string afterText;   // the link is sought after this marker (or in the link holding it)
  std::u16string beforeText;  // the link must lie before this marker
  std::u16string title;       // stem of the episode and feed names, caption of the log
  std::u16string directory;   // folder that receives the episodes and the feed
};

/// A file of the episode pattern smaller than this is a marker of unfinished work (a step's
/// empty output), not an episode.
inline constexpr uint64_t kMinEpisodeSize = 8;

/// What a program run knows before any job starts, and its one abort signal. Made once at
/// start-up; only abortEvent changes afterwards, and lengthSeconds and mp3Only when the setup
/// dialog starts a test.
struct RunContext {
  std::u16string mplayerPath;  // absolute path of the MPlayer program
  std::u16string lamePath;     // absolute path of the LAME program
  std::u16string ffmpegPath;   // absolute path of ffmpeg (live HLS), empty when not installed
  std::u16string todayStamp;   // local date at start-up, YYYYMMDD
  std::u16string startFolder;  // absolute path of the folder the program was started in
  /// The length to record (--length): how long a live stream is recorded from its first byte, and
  /// where a programme on demand is cut; 0 when none was given.
  int64_t lengthSeconds = 0;
  /// Every episode an MP3 file (--mp3), for players that play nothing else: the station's other
  /// audio is encoded, not kept.
  bool mp3Only = false;
  /// Set by closing the log window, by SIGINT/SIGTERM/SIGHUP, and by the setup dialog while a
  /// test runs; cleared only when a test starts.
  std::atomic<bool> abortEvent{false};

  bool AbortRequested() const { return abortEvent.load(); }
};

/// One job from its settings to its feed: the settings, the job's folder, and the values that
/// one stage hands to the next. The stages take it as a parameter; nothing of it is global.
struct Job {
  JobSettings settings;
  std::u16string folder;  // the directory setting made absolute once, when the job is made

  /// The link found on the page to the programme (a .ram file, an HLS stream, an audio file, a
  /// playlist), or the page address itself when it is the stream's.
  std::u16string linkUrl;
  /// The stream's address (an rtsp:// one's query cut off by SplitStreamQuery).
  std::u16string streamUrl;
  SourceKind kind = SourceKind::realAudio;  // what streamUrl is, found with it
  /// The audio type of an audio file or live stream by its extension ("mp3"): its address's, the
  /// final address's after redirects, or its content type's; empty otherwise or when unknown.
  std::string audioType;
  std::u16string streamStart;  // the last "start=" value of the address, "0" when none
  std::u16string streamName;   // the stream's file name reduced to ASCII letters and digits
  /// Today's files, relative to folder: the capture of the stream, the WAV files of a decode
  /// (the whole one, then from the start), and the episode.
  std::u16string captureFile;
  std::u16string wav0File;
  std::u16string wavFile;
  std::u16string episodeFile;
  /// Whether this run made the episode; false when today's was there already.
  bool episodeMade = false;

  /// Held from the start of the capture until the job ends, so that two runs of one job never
  /// work on the same files.
  platform::FileLock runLock;

  /// The absolute path of a file of the job's folder.
  std::u16string PathOf(std::u16string_view name) const;
  /// The same path as the system takes it (UTF-8).
  std::string DiskPathOf(std::u16string_view name) const;
  /// The path of a file named by its bytes on disk, which need not be UTF-8.
  std::string DiskPathOf(std::string_view nameBytes) const;
};

/// A name relative to the job's folder, split after its last "/": a title holding "/" names a
/// folder below the job's, and a folder listing gives only the file part.
struct NameParts {
  std::u16string_view folder;  // empty, or ending in "/"
  std::u16string_view file;
};
NameParts SplitName(std::u16string_view name);

/// Whether a title names a file in the job's folder (or a folder below it): false when a part of
/// it between "/" or "\\" is "..", which would lead out of the folder.
bool TitleStaysInFolder(std::u16string_view title);

/// Empty when the title stays in the job's folder; otherwise the text "* The title " + title +
/// " names a file outside " + directory + ...", for the caller to log.
std::u16string TitleError(const Job& job);

/// Empty when the job's folder is a folder; otherwise the text "* Failed to open folder " +
/// directory + ": " + the system's reason, for the caller to log.
std::u16string FolderError(const Job& job);

/// A job for settings: the directory setting as given when it is absolute, otherwise the
/// folder the program was started in, "/" and the setting.
Job MakeJob(JobSettings settings, std::u16string_view startFolder);

}  // namespace airtrove
