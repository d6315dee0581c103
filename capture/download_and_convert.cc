#include "capture/download_and_convert.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "capture/episode_files.h"
#include "capture/run_tool.h"
#include "log/log.h"
#include "media/media_facts.h"
#include "media/mp3.h"
#include "media/wav.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "platform/process.h"
#include "source/audio_download.h"
#include "source/hls_capture.h"
#include "source/kinds.h"
#include "source/tool_command.h"
#include "util/duration.h"
#include "util/files.h"
#include "util/find_files.h"
#include "util/text.h"

namespace airtrove {
namespace {

// The run lock's file: the title without letter case, since titles that differ only in case
// name the same episodes and feed for the catalogue and the repeat check.
std::u16string LockFileName(const std::u16string& title) {
  NameParts parts = SplitName(title);
  return std::u16string(parts.folder) + u"." + FoldCase(parts.file) + u".lock";
}

Outcome TakeRunLock(Job& job) {
  const std::u16string& title = job.settings.title;
  std::u16string name = LockFileName(title);
  platform::FileLock::Result result = job.runLock.TryLock(job.DiskPathOf(name));
  if (result == platform::FileLock::Result::locked) return Outcome::Done();
  if (result == platform::FileLock::Result::busy) {
    return Failure(u"* Another run of " + title + u" is still in progress.");
  }
  // The lock is a hidden file the user never made: the line after the failure names the folder,
  // which is the user's.
  return Failure(u"* Failed to write " + name + u": " + LastErrorText() +
                 u"\r\nAirtrove keeps the run's lock file " + name + u" in the folder " +
                 job.settings.directory +
                 u" beside the episodes and the feed: it must be a folder Airtrove can write in.");
}

// The quoted file name after "pcm:fast:file=". MPlayer splits that option at "," into drivers and
// at ":" into sub-options, so such a name goes in its counted form "%LENGTH%name", LENGTH in bytes,
// with each "," escaped for the driver split (which removes the backslash again).
std::u16string WavOption(std::u16string_view fileName) {
  std::u16string name = NotAnOption(fileName);
  if (name.find_first_of(u":,") == std::u16string::npos && name.front() != u'%')
    return Quoted(name);
  std::u16string counted = u"%" + IntToText(static_cast<int32_t>(ToNarrow(name).size())) + u"%";
  for (char16_t c : name) {
    if (c == u',') counted += u'\\';
    counted += c;
  }
  return Quoted(counted);
}

// Whether a start value from the network is a time that may reach MPlayer's command line: only
// digits, ":" and ".".
bool IsStartTime(const std::u16string& start) {
  return !start.empty() && start.find_first_not_of(u"0123456789:.") == std::u16string::npos;
}

// The start position for "-ss"; a value that is no time is said once, where it is replaced.
std::u16string StartPosition(const std::u16string& start) {
  if (IsStartTime(start)) return start;
  LogText(u"start=" + start + u" is not a time; starting at 0");
  return u"0";
}

std::u16string DumpCommand(const Job& job, const RunContext& run) {
  return Program(run.mplayerPath) + u" -slave -dumpfile " + FileArgument(job.captureFile) +
         u" -dumpstream " + StreamAddress(job.streamUrl) + u" -bandwidth 100000";
}

std::u16string DecodeCommand(const Job& job, const RunContext& run) {
  return Program(run.mplayerPath) + u" -slave -quiet " + FileArgument(job.captureFile) +
         u" -ao pcm:fast:file=" + WavOption(job.wav0File) + u" -vc null -vo null";
}

std::u16string TrimCommand(const Job& job, const RunContext& run) {
  return Program(run.mplayerPath) + u" -slave -quiet " + FileArgument(job.wav0File) + u" -ss " +
         StartPosition(job.streamStart) + u" -ao pcm:fast:file=" + WavOption(job.wavFile) +
         u" -vc null -vo null";
}

// The name a step's output is written under until it has passed its checks: not an episode
// name, so no catalogue, feed or later run takes a half-written episode for a finished one.
std::u16string TemporaryName(const std::u16string& name) { return name + u".part"; }

// LAME's bit-rate histogram is left out: it draws for a terminal and says nothing in a log.
std::u16string EncodeCommand(const Job& job, const RunContext& run) {
  return Program(run.lamePath) + u" -h -V9 -c --nohist " + FileArgument(job.wavFile) + u" " +
         FileArgument(TemporaryName(job.episodeFile));
}

// A capture that is not RealAudio holds the whole programme from its start: one decode to the
// WAV that LAME encodes.
std::u16string DecodeWholeCommand(const Job& job, const RunContext& run) {
  return Program(run.mplayerPath) + u" -slave -quiet " + FileArgument(job.captureFile) +
         u" -ao pcm:fast:file=" + WavOption(job.wavFile) + u" -vc null -vo null";
}

void DeleteJobFile(const Job& job, const std::u16string& name) {
  platform::DeleteFile(job.DiskPathOf(name));
}

// The capture of a source that Airtrove downloads, as its kind says: an audio file or a live
// stream, or an HLS programme; a live HLS stream is recorded by ffmpeg.
Outcome DownloadCapture(const Job& job, const RunContext& run, const std::u16string& written) {
  if (KindRow(job.kind).capture != CaptureBy::segments) {
    return CaptureAudioFile(job, run, written);
  }
  std::u16string liveUrl;
  if (Outcome got = DownloadHls(job, run, written, liveUrl); !got.IsDone() || liveUrl.empty()) {
    return got;
  }
  std::u16string command;
  if (Outcome made = LiveHlsCommand(run, liveUrl, written, command); !made.IsDone()) return made;
  DeleteJobFile(job, written);
  ToolResult result = RunTool(run, job.folder, command, kRecordingHls, written, job.captureFile);
  if (result.outcome == ToolOutcome::aborted) return Outcome::Aborted();
  if (result.outcome != ToolOutcome::succeeded) return Outcome::Failed(result.error);
  return CheckLiveHlsRecording(job.DiskPathOf(written), liveUrl);
}

// The seconds of audio a step's input or output holds, from its headers; -1 when unknown.
double SecondsOf(const Job& job, const std::u16string& name) {
  MediaFacts facts = FileFacts(job.DiskPathOf(name));
  return facts.problem.empty() ? facts.seconds : -1;
}

// The start position of "Finding start" in seconds: "1:05:00", "65", "3.5".
double StartSeconds(const std::u16string& start) {
  double seconds = 0;
  double field = 0;
  double fraction = 0;
  for (char16_t c : IsStartTime(start) ? start : u"0") {
    if (c == u':') {
      seconds = (seconds + field) * 60;
      field = 0;
      fraction = 0;
    } else if (c == u'.') {
      fraction = 0.1;
    } else if (fraction > 0) {
      field += (c - u'0') * fraction;
      fraction /= 10;
    } else {
      field = field * 10 + (c - u'0');
    }
  }
  return seconds + field;
}

// Cuts the audio of the WAV file written to the run's length, when one was given: its header's
// sizes made right and the rest cut off, to the sample, without decoding anything.
Outcome CutToLength(const Job& job, const RunContext& run, const std::u16string& written) {
  const std::string path = job.DiskPathOf(written);
  std::optional<WavData> data =
      WavDataOf(platform::ReadFileStart(path, kWavHeaderBytes).value_or(""));
  if (run.lengthSeconds <= 0 || !data) return Outcome::Done();  // the check tells what is wrong
  const uint64_t keep = static_cast<uint64_t>(run.lengthSeconds) * data->byteRate /
                        data->blockAlign * data->blockAlign;
  if (keep >= data->bytes) return Outcome::Done();
  const uint64_t end = data->offset + keep;
  auto littleEndian = [](uint64_t value) {
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
  };
  if (platform::CutFile(path, end) && platform::WriteFileAt(path, 4, littleEndian(end - 8)) &&
      platform::WriteFileAt(path, data->offset - 4, littleEndian(keep))) {
    return Outcome::Done();
  }
  return Failure(u"* Failed to write " + written + u": " + LastErrorText());
}

// What a check after a tool's success says: empty when the output holds what it should.
using StepCheck = std::u16string (*)(const Job& job, const RunContext& run,
                                     const std::u16string& written);

// The seconds a step's output should hold when its input holds seconds: as much, or the length
// asked for when that is less.
double KeptSeconds(const RunContext& run, double seconds) {
  if (seconds < 0 || run.lengthSeconds <= 0) return seconds;
  return std::min(seconds, static_cast<double>(run.lengthSeconds));
}

// A RealMedia capture must reach the length that its header announces: a station that closed
// the connection early leaves a shorter dump, and MPlayer still exits 0.
std::u16string CheckCapture(const Job& job, const RunContext&, const std::u16string& written) {
  MediaFacts facts = FileFacts(job.DiskPathOf(written));
  if (facts.announced < 0 || DurationsAgree(facts.seconds, facts.announced)) return {};
  return u"* the stream ended at " + ClockText(facts.seconds) + u" of " +
         ClockText(facts.announced);
}

// Says how a WAV or MP3 output falls short of what its step was given.
std::u16string Shortfall(std::u16string_view failure, const std::u16string& name,
                         const MediaFacts& facts, double expected) {
  if (!facts.problem.empty()) return std::u16string(failure) + name + u": " + facts.problem;
  if (expected < 0 || DurationsAgree(facts.seconds, expected)) return {};
  return std::u16string(failure) + name + u": it holds " + ClockText(facts.seconds) + u" of " +
         ClockText(expected);
}

MediaFacts WavFactsOf(const Job& job, const std::u16string& name) {
  const std::string path = job.DiskPathOf(name);
  return WavFacts(platform::ReadFileStart(path, kWavHeaderBytes).value_or(""),
                  platform::RegularFileSize(path).value_or(0));
}

// A decode holds as much as the capture it was made from.
std::u16string CheckDecode(const Job& job, const RunContext& run, const std::u16string& written) {
  // The whole decode of a RealAudio capture is trimmed to the length later.
  double capture = SecondsOf(job, job.captureFile);
  double expected = written == job.wav0File ? capture : KeptSeconds(run, capture);
  return Shortfall(u"* failed to create ", written, WavFactsOf(job, written), expected);
}

// The trimmed decode holds the whole decode from the start position on.
std::u16string CheckTrim(const Job& job, const RunContext& run, const std::u16string& written) {
  double whole = SecondsOf(job, job.wav0File);
  double expected =
      whole < 0 ? -1 : KeptSeconds(run, std::max(0.0, whole - StartSeconds(job.streamStart)));
  return Shortfall(u"* failed to create ", written, WavFactsOf(job, written), expected);
}

// The episode is MP3 to its last byte and as long as the WAV it was encoded from.
std::u16string CheckEncode(const Job& job, const RunContext&, const std::u16string& written) {
  platform::MappedFile file;
  std::string_view bytes;
  if (file.Open(job.DiskPathOf(written))) {
    bytes = {reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.size())};
  }
  return Shortfall(u"* lame to create ", job.episodeFile, Mp3Facts(bytes),
                   SecondsOf(job, job.wavFile));
}

// LAME's VBR level for audio of a station's bit rate (kbit/s): the level whose typical rate is
// well above the source's, so that an encoding of already encoded audio does not sound worse
// than the station (0 is LAME's best, 9 its least). Read by row: the source's rate from which a
// level is taken, and the level (typical rate).
int VbrLevel(double sourceKbps) {
  constexpr std::array<std::pair<double, int>, 6> kLevels{{
      {192, 0},  // about 245 kbit/s
      {160, 1},  // 225
      {128, 2},  // 190
      {96, 4},   // 165
      {64, 5},   // 130
      {48, 6},   // 115
  }};
  for (const auto& [from, level] : kLevels) {
    if (sourceKbps >= from) return level;
  }
  return 7;  // 100 kbit/s, for anything less
}

// The capture's average bit rate in kbit/s, from its size and the audio it holds; 0 when unknown.
double CaptureKbps(const Job& job) {
  const double seconds = SecondsOf(job, job.captureFile);
  if (seconds <= 0) return 0;
  return static_cast<double>(FullFileSize(job.PathOf(job.captureFile))) * 8 / seconds / 1000;
}

// " -endpos N" where a length is given: the decoder stops there, a programme on demand cut to it.
std::u16string EndPosition(const RunContext& run) {
  if (run.lengthSeconds <= 0) return {};
  return u" -endpos " + ToWide(std::to_string(run.lengthSeconds));
}

// MPlayer decodes the capture into its standard output, into LAME: its own messages, of warnings
// and worse only, go to its standard error, so that none is mixed into the audio.
std::u16string DecodeToEncoderCommand(const Job& job, const RunContext& run) {
  return Program(run.mplayerPath) + u" -slave -nolirc -msglevel all=2 " +
         FileArgument(job.captureFile) + EndPosition(run) + u" -ao pcm:fast:file=" +
         ToWide(platform::StandardOutputFileName()) + u" -vc null -vo null";
}

std::u16string VbrOptions(const Job& job) {
  return u" -h -V" + IntToText(VbrLevel(CaptureKbps(job))) + u" -c --nohist ";
}

// LAME encodes what the decoder sends it ("-").
std::u16string EncodeFromDecoderCommand(const Job& job, const RunContext& run) {
  return Program(run.lamePath) + VbrOptions(job) + u"- " +
         FileArgument(TemporaryName(job.episodeFile));
}

// LAME encodes the WAV of the capture.
std::u16string EncodeWavCommand(const Job& job, const RunContext& run) {
  return Program(run.lamePath) + VbrOptions(job) + FileArgument(job.wavFile) + u" " +
         FileArgument(TemporaryName(job.episodeFile));
}

// ffmpeg copies the capture's audio, unchanged, into the episode: an .m4a file with its index at
// the front (a player starts it before it is whole), or an .mp3 file; no more than the length.
std::u16string RemuxCommand(const Job& job, const RunContext& run) {
  std::u16string command = Program(run.ffmpegPath) +
                           u" -nostdin -hide_banner -loglevel warning -i " +
                           FileArgument(job.captureFile) + u" -map 0:a:0 -c:a copy";
  if (run.lengthSeconds > 0) command += u" -t " + ToWide(std::to_string(run.lengthSeconds));
  command += job.episodeFile.ends_with(u".m4a") ? u" -movflags +faststart -f mp4 " : u" -f mp3 ";
  return command + FileArgument(TemporaryName(job.episodeFile));
}

// The episode that ffmpeg made is a sound file as long as the capture (or the length asked for).
std::u16string CheckCopy(const Job& job, const RunContext& run, const std::u16string& written) {
  return Shortfall(u"* ffmpeg to create ", job.episodeFile, FileFacts(job.DiskPathOf(written)),
                   KeptSeconds(run, SecondsOf(job, job.captureFile)));
}

// The episode LAME made of the decoder's audio is MP3 to its last byte and as long as the capture
// (or the length asked for).
std::u16string CheckEncodeOfCapture(const Job& job, const RunContext& run,
                                    const std::u16string& written) {
  platform::MappedFile file;
  std::string_view bytes;
  if (file.Open(job.DiskPathOf(written))) {
    bytes = {reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.size())};
  }
  return Shortfall(u"* lame to create ", job.episodeFile, Mp3Facts(bytes),
                   KeptSeconds(run, SecondsOf(job, job.captureFile)));
}

// One step of the stage. Each step leaves the next step's output as an empty marker when it
// succeeds, so that a later run of the day knows where to resume; a failed decode or encode
// leaves its own output empty, so that the step runs again from its kept input.
struct Step {
  std::u16string_view heading;  // null for a capture: "Downloading " + its extension + "..."
  const ToolUse* use;           // null for a download
  std::u16string Job::*output;
  std::u16string Job::*doneMarker;  // null for the last step: its output is the episode
  bool failureLeavesMarker;
  bool viaTemporary;  // written as TemporaryName(output), renamed once it passed its checks
  /// A decoder whose output flows into the tool of command (RunPipeline); null for one tool.
  std::u16string (*decoder)(const Job& job, const RunContext& run);
  std::u16string (*command)(const Job& job, const RunContext& run);  // a tool's command line
  Outcome (*download)(const Job& job, const RunContext& run, const std::u16string& written);
  StepCheck check;               // after a tool's success; null when none
  bool cutToLength;              // the WAV that LAME encodes: cut to the run's length
  std::u16string_view finished;  // logged after the last step
};

constexpr std::u16string_view kFinishedConverting = u"Finished converting to mp3.";

// The tables below are read by column: heading, tool use, output, done marker, failure leaves a
// marker, via a temporary name, decoder, command, download, check, cut to length, finished line.
// clang-format off

// A RealAudio stream: captured by MPlayer, decoded whole, decoded again from the start position
// of its address, encoded.
constexpr std::array<Step, 4> kRealAudioSteps{{
    {{}, &kDownloadingRm, &Job::captureFile, &Job::wav0File, false, false,
     nullptr, DumpCommand, nullptr, CheckCapture, false, {}},
    {u"Converting to wav...", &kConvertingToWav, &Job::wav0File, &Job::wavFile, true, false,
     nullptr, DecodeCommand, nullptr, CheckDecode, false, {}},
    {u"Finding start...", &kFindingStart, &Job::wavFile, &Job::episodeFile, true, false,
     nullptr, TrimCommand, nullptr, CheckTrim, true, {}},
    {u"Converting to mp3", &kConvertingToMp3, &Job::episodeFile, nullptr, true, true,
     nullptr, EncodeCommand, nullptr, CheckEncode, false, kFinishedConverting},
}};

// The capture of every other kind: a download (or ffmpeg's recording of a live HLS stream), kept
// under its temporary name until it is whole.
constexpr Step kDownloadStep{{}, nullptr, &Job::captureFile, nullptr, false, true,
                             nullptr, nullptr, DownloadCapture, nullptr, false, {}};

// The station's audio put into the episode's file unchanged, by ffmpeg.
constexpr Step kRemuxStep{u"Copying the station's audio into the episode...", &kCopyingAudio,
                          &Job::episodeFile, nullptr, false, true,
                          nullptr, RemuxCommand, nullptr, CheckCopy, false,
                          u"Finished copying the audio."};

// Decoded by MPlayer straight into LAME: no decoded audio on the disk.
constexpr Step kEncodeStep{u"Converting to mp3", &kConvertingToMp3, &Job::episodeFile, nullptr,
                           false, true,
                           DecodeToEncoderCommand, EncodeFromDecoderCommand, nullptr,
                           CheckEncodeOfCapture, false, kFinishedConverting};

// Where tools cannot be joined by a pipe: decoded into a WAV file that LAME encodes.
constexpr std::array<Step, 2> kEncodeViaWavSteps{{
    {u"Converting to wav...", &kConvertingToWav, &Job::wavFile, nullptr, false, false,
     nullptr, DecodeWholeCommand, nullptr, CheckDecode, true, {}},
    {u"Converting to mp3", &kConvertingToMp3, &Job::episodeFile, nullptr, false, true,
     nullptr, EncodeWavCommand, nullptr, CheckEncode, false, kFinishedConverting},
}};

// clang-format on

bool Exists(const Job& job, const std::u16string& name) { return FileExists(job.PathOf(name)); }

// A step is done when the marker it leaves exists, or the episode itself; the last step is done
// when the episode is more than a marker.
bool StepDone(const Job& job, const Step& step) {
  if (step.doneMarker == nullptr)
    return FullFileSize(job.PathOf(job.episodeFile)) >= kMinEpisodeSize;
  return Exists(job, job.*step.doneMarker) || Exists(job, job.episodeFile);
}

void MakeEmpty(const Job& job, const std::u16string& name) { WriteTextFile(job.PathOf(name), u""); }

std::u16string Heading(const Job& job, const Step& step) {
  if (!step.heading.empty()) return std::u16string(step.heading);
  const std::u16string& capture = job.captureFile;
  return u"Downloading " + capture.substr(capture.rfind(u'.') + 1) + u"...";
}

// Why MPlayer captured nothing, from what it said: a refused session leaves an empty capture
// and exit code 0.
std::u16string Refusal(std::u16string_view said) {
  constexpr std::u16string_view kResponds = u"server responds: '";
  if (size_t at = said.find(kResponds); at != std::u16string_view::npos) {
    std::u16string_view answer = said.substr(at + kResponds.size());
    return u"The server refused the stream: " +
           std::u16string(answer.substr(0, answer.find(u'\''))) + u".";
  }
  if (said.find(u"unsupported RTSP server") != std::u16string_view::npos) {
    return u"The server is no RealAudio server that MPlayer can record from.";
  }
  return u"The server sent nothing; MPlayer's lines above may say why.";
}

// Gives a step's output its name once it has passed its checks.
Outcome MoveIntoPlace(const Job& job, const std::u16string& written, const std::u16string& output) {
  if (written == output || platform::RenameFile(job.DiskPathOf(written), job.DiskPathOf(output))) {
    return Outcome::Done();
  }
  return Failure(u"* Failed to write " + output + u": " + LastErrorText());
}

Outcome RunStep(const Job& job, const RunContext& run, const Step& step) {
  LogText(std::u16string(kSeparator) + Heading(job, step));
  const std::u16string& output = job.*step.output;
  const std::u16string written = step.viaTemporary ? TemporaryName(output) : output;
  if (step.use == nullptr) {
    // A download that fails keeps its part, which the next run resumes.
    Outcome download = step.download(job, run, written);
    return download.IsDone() ? MoveIntoPlace(job, written, output) : download;
  }

  DeleteJobFile(job, written);
  ToolResult result =
      step.decoder != nullptr
          ? RunPipeline(run, job.folder, step.decoder(job, run), Tool::mplayer,
                        step.command(job, run), *step.use, written, output)
          : RunTool(run, job.folder, step.command(job, run), *step.use, written, output);
  switch (result.outcome) {
    case ToolOutcome::aborted:
      // What the tool left stays for the next run, which deletes it before running the step.
      return Outcome::Aborted();
    case ToolOutcome::launchFailed:
      return Outcome::Failed(std::move(result.error));  // nothing was written
    case ToolOutcome::failed:
    case ToolOutcome::succeeded:
      break;
  }
  Outcome outcome = Outcome::Failed(std::move(result.error));
  if (result.outcome == ToolOutcome::succeeded && step.cutToLength) {
    outcome = CutToLength(job, run, written);
  }
  if (result.outcome == ToolOutcome::succeeded && (!step.cutToLength || outcome.IsDone())) {
    std::u16string shortfall = step.check != nullptr ? step.check(job, run, written) : u"";
    outcome = shortfall.empty() ? MoveIntoPlace(job, written, output) : Failure(shortfall);
  }
  if (outcome.IsDone()) return outcome;
  if (written != output) DeleteJobFile(job, written);
  if (step.failureLeavesMarker) MakeEmpty(job, output);
  // An empty capture is no capture: it goes, and the failure says why the server sent nothing.
  if (step.output == &Job::captureFile && FileExists(job.PathOf(written)) &&
      FullFileSize(job.PathOf(written)) == 0) {
    DeleteJobFile(job, written);
    std::u16string refusal = Refusal(logState.lastToolOutput);
    LogText(refusal);
    outcome.text += u"\r\n" + refusal;
  }
  return outcome;
}

// Runs the steps that today's files do not mark as done (RealAudio's): each step leaves the next
// one's output as an empty marker, and the last one's output is the episode.
Outcome RunMarkedSteps(Job& job, const RunContext& run, std::span<const Step> steps) {
  for (const Step& step : steps) {
    if (StepDone(job, step)) continue;
    if (Outcome outcome = RunStep(job, run, step); !outcome.IsDone()) return outcome;
    if (step.doneMarker != nullptr) {
      MakeEmpty(job, job.*step.doneMarker);
      continue;
    }
    if (!step.finished.empty()) LogText(std::u16string(step.finished) + std::u16string(kSeparator));
    // The work files of the episode go: the outputs of the steps before the last.
    for (const Step& earlier : steps.first(steps.size() - 1))
      DeleteJobFile(job, job.*earlier.output);
    job.episodeMade = true;
  }
  return Outcome::Done();
}

// Today's episode of a kind whose episode may have more than one format, when it is there (more
// than a marker): its name; empty when it is not.
std::u16string TodaysEpisode(const Job& job, const RunContext& run) {
  for (std::u16string_view extension : EpisodeExtensions(job, run)) {
    std::u16string name = WithExtension(job.episodeFile, extension);
    if (FullFileSize(job.PathOf(name)) >= kMinEpisodeSize) return name;
  }
  return {};
}

// Every kind but RealAudio: its capture (kept while its episode is not made, so that a failed
// run is resumed from it), then its episode as its audio says: the capture itself, the station's
// audio copied into the episode's file by ffmpeg, or encoded by LAME.
Outcome CaptureAndMake(Job& job, const RunContext& run) {
  if (std::u16string today = TodaysEpisode(job, run); !today.empty()) {
    job.episodeFile = std::move(today);
    return Outcome::Done();
  }
  if (!Exists(job, job.captureFile)) {
    if (Outcome captured = RunStep(job, run, kDownloadStep); !captured.IsDone()) return captured;
  }
  const MediaFacts capture = FileFacts(job.DiskPathOf(job.captureFile));
  const EpisodeFormat format = EpisodeFormatOf(job, run, capture.codec, capture.indexFirst);
  job.episodeFile = WithExtension(job.episodeFile, format.extension);
  if (format.wantsFfmpeg) {
    LogText(
        u"ffmpeg keeps the station's audio in the episode, and it is not installed: the "
        u"episode is encoded to MP3 instead (" +
        ToWide(platform::ToolInstallAdvice("ffmpeg")) + u")");
  }
  std::span<const Step> steps;
  switch (format.making) {
    case Making::asReceived:
    case Making::realAudio:
      break;
    case Making::remux:
      steps = std::span(&kRemuxStep, 1);
      break;
    case Making::encode:
      steps = platform::StandardOutputFileName().empty() ? std::span<const Step>(kEncodeViaWavSteps)
                                                         : std::span<const Step>(&kEncodeStep, 1);
      break;
  }
  for (const Step& step : steps) {
    if (Outcome outcome = RunStep(job, run, step); !outcome.IsDone()) return outcome;
    if (!step.finished.empty()) LogText(std::u16string(step.finished) + std::u16string(kSeparator));
  }
  // The work files of the episode go: the capture, and a WAV file it was decoded into.
  if (job.captureFile != job.episodeFile) DeleteJobFile(job, job.captureFile);
  DeleteJobFile(job, job.wavFile);
  job.episodeMade = true;
  return Outcome::Done();
}

// Whether a name is that of a capture, which may be the only copy of a programme.
bool IsCaptureName(std::u16string_view name) {
  size_t dot = name.rfind(u'.');
  return dot != std::u16string_view::npos && IsCaptureExtension(ToNarrow(name.substr(dot + 1)));
}

// Once today's episode is complete: the work files of earlier days of this job go, since they
// can be made again (WAV files, markers, unfinished outputs and downloads, empty captures). An
// earlier day's capture is kept, as it may be the only copy of that programme, and named in the
// log.
void RemoveEarlierLeftovers(const Job& job, const RunContext& run) {
  const std::u16string& title = job.settings.title;
  const std::u16string titleFolder(SplitName(title).folder);
  const size_t dateAt = SplitName(title).file.size() + 2;  // after the title and ".["
  const std::string folder = job.DiskPathOf(titleFolder);
  for (const FoundFile& found : FindFiles(job.PathOf(title + u".[????????].*"))) {
    if (found.isDirectory || found.name.size() < dateAt + 8 ||
        found.name.compare(dateAt, 8, run.todayStamp) == 0) {
      continue;
    }
    const std::u16string name = FoldCase(found.name);
    const std::string path = folder + found.diskName;
    uint64_t size = platform::RegularFileSize(path).value_or(0);
    bool leftover =
        name.ends_with(u".WAV") || name.ends_with(u".PART") || name.ends_with(u".PART.IF-RANGE") ||
        (IsEpisodeName(name) && size < kMinEpisodeSize) || (IsCaptureName(name) && size == 0);
    if (leftover) {
      platform::DeleteFile(path);
    } else if (IsCaptureName(name)) {
      LogText(u"Kept the capture of an earlier day: " + titleFolder + found.name);
    }
  }
}

}  // namespace

Outcome DownloadAndConvert(Job& job, const RunContext& run) {
  // Only a RealAudio address carries a start time; others keep their query, which may be what
  // lets the server give out the file.
  job.streamStart = KindRow(job.kind).startApplies ? SplitStreamQuery(job) : u"0";
  return CaptureAndConvert(job, run);
}

Outcome CaptureAndConvert(Job& job, const RunContext& run) {
  job.runLock.Unlock();
  job.episodeMade = false;
  if (std::u16string error = TitleError(job); !error.empty()) return Failure(error);
  if (std::u16string error = FolderError(job); !error.empty()) return Failure(error);
  if (Outcome lock = TakeRunLock(job); !lock.IsDone()) return lock;
  MakeEpisodeNames(job, run.todayStamp);

  Outcome made = job.kind == SourceKind::realAudio ? RunMarkedSteps(job, run, kRealAudioSteps)
                                                   : CaptureAndMake(job, run);
  if (!made.IsDone()) return made;
  RemoveEarlierLeftovers(job, run);

  if (Outcome repeat = CheckRepeat(job); !repeat.IsDone()) return repeat;
  LogText(u"Finished download+conversion." + std::u16string(kSeparator));
  return Outcome::Done();
}

}  // namespace airtrove
