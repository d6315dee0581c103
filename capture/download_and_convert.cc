#include "capture/download_and_convert.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "capture/download_capture.h"
#include "capture/episode_files.h"
#include "capture/run_tool.h"
#include "capture/tool_command.h"
#include "discovery/find_stream.h"
#include "discovery/source_links.h"
#include "log/log.h"
#include "media/media_facts.h"
#include "media/mp3.h"
#include "media/wav.h"
#include "platform/files.h"
#include "platform/output_file.h"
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
  return Failure(u"* Failed to write " + name + u": " + LastErrorText());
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
  return Program(run.mplayerPath) + u" -slave -dumpfile " + FileArgument(job.rmFile) +
         u" -dumpstream " + StreamAddress(job.streamUrl) + u" -bandwidth 100000";
}

std::u16string DecodeCommand(const Job& job, const RunContext& run) {
  return Program(run.mplayerPath) + u" -slave -quiet " + FileArgument(job.rmFile) +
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
         FileArgument(TemporaryName(job.mp3File));
}

// A capture that is not RealAudio holds the whole programme from its start: one decode to the
// WAV that LAME encodes.
std::u16string DecodeWholeCommand(const Job& job, const RunContext& run) {
  return Program(run.mplayerPath) + u" -slave -quiet " + FileArgument(job.rmFile) +
         u" -ao pcm:fast:file=" + WavOption(job.wavFile) + u" -vc null -vo null";
}

// The frames of a capture without a container: an MP3 or an AAC (ADTS) stream; nothing for any
// other.
std::optional<FrameFormat> FramesOf(const Job& job) {
  if (job.rmFile == job.mp3File) return FrameFormat::mp3;
  if (job.rmFile.ends_with(u".aac")) return FrameFormat::adts;
  return std::nullopt;
}

// What is wrong with an MP3 file kept as the episode: it must be frames to its end and as long as
// its Xing or Info header says, as LAME's output must. Empty when nothing is.
std::u16string Mp3Problem(const std::string& path) {
  platform::MappedFile file;
  if (!file.Open(path)) return u"it cannot be read: " + LastErrorText();
  MediaFacts facts =
      Mp3Facts({reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.size())});
  if (!facts.problem.empty()) return facts.problem;
  if (facts.announced < 0 || DurationsAgree(facts.seconds, facts.announced)) return {};
  return u"it holds " + ClockText(facts.seconds) + u" of the " + ClockText(facts.announced) +
         u" its header announces";
}

// The capture of an HLS stream or an audio file: a download into the capture's temporary name.
Outcome DownloadCapture(const Job& job, const RunContext& run, const std::u16string& written) {
  const std::string part = job.DiskPathOf(written);
  if (KindOfStream(job.streamUrl) == SourceKind::hls) return DownloadHls(job, run, written);
  bool recorded = false;
  if (Outcome download = DownloadAudioFile(run, job.streamUrl, part, recorded);
      !download.IsDone()) {
    return download;
  }
  // A recording starts inside the frame where it joined the stream and may hold one cut where the
  // stream broke off: only whole frames stay, and no more than the length asked for (to which an
  // MP3 file on demand is cut as well).
  const std::optional<FrameFormat> frames = FramesOf(job);
  const bool mp3Episode = job.rmFile == job.mp3File;
  if (frames && (recorded || (mp3Episode && run.lengthSeconds > 0))) {
    if (Outcome whole = KeepWholeFrames(part, *frames, run, job.streamUrl); !whole.IsDone()) {
      platform::DeleteFile(part);
      return whole;
    }
  }
  // A station's error page served as the file must not become an episode, nor a file cut short
  // or put together from two versions of it.
  std::u16string problem;
  if (mp3Episode) {
    problem = Mp3Problem(part);
  } else if (MediaFacts facts = FileFacts(part); facts.problem == u"unknown format") {
    // MPlayer decodes past a damaged stretch; the decode's check then says what it lacks.
    problem = facts.problem;
  }
  if (problem.empty()) return Outcome::Done();
  platform::DeleteFile(part);  // the next run downloads it afresh
  return Failure(u"* " + EscapedControls(job.streamUrl) + u" is not audio that can be recorded: " +
                 problem);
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
  double capture = SecondsOf(job, job.rmFile);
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
  return Shortfall(u"* lame to create ", job.mp3File, Mp3Facts(bytes), SecondsOf(job, job.wavFile));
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
  std::u16string (*command)(const Job& job, const RunContext& run);  // a tool's command line
  Outcome (*download)(const Job& job, const RunContext& run, const std::u16string& written);
  StepCheck check;               // after a tool's success; null when none
  bool cutToLength;              // the WAV that LAME encodes: cut to the run's length
  std::u16string_view finished;  // logged after the last step
};

constexpr std::u16string_view kFinishedConverting = u"Finished converting to mp3.";

// The tables below are read by column: heading, tool use, output, done marker, failure leaves a
// marker, via a temporary name, command, download, check, cut to length, finished line.
// clang-format off

// A RealAudio stream: captured by MPlayer, decoded whole, decoded again from the start position
// of its address, encoded.
constexpr std::array<Step, 4> kRealAudioSteps{{
    {{}, &kDownloadingRm, &Job::rmFile, &Job::wav0File, false, false,
     DumpCommand, nullptr, CheckCapture, false, {}},
    {u"Converting to wav...", &kConvertingToWav, &Job::wav0File, &Job::wavFile, true, false,
     DecodeCommand, nullptr, CheckDecode, false, {}},
    {u"Finding start...", &kFindingStart, &Job::wavFile, &Job::mp3File, true, false,
     TrimCommand, nullptr, CheckTrim, true, {}},
    {u"Converting to mp3", &kConvertingToMp3, &Job::mp3File, nullptr, true, true,
     EncodeCommand, nullptr, CheckEncode, false, kFinishedConverting},
}};

// An HLS stream or an audio file other than MP3: downloaded, decoded once, encoded.
constexpr std::array<Step, 3> kDecodedSteps{{
    {{}, nullptr, &Job::rmFile, &Job::wavFile, false, true,
     nullptr, DownloadCapture, nullptr, false, {}},
    {u"Converting to wav...", &kConvertingToWav, &Job::wavFile, &Job::mp3File, true, false,
     DecodeWholeCommand, nullptr, CheckDecode, true, {}},
    {u"Converting to mp3", &kConvertingToMp3, &Job::mp3File, nullptr, true, true,
     EncodeCommand, nullptr, CheckEncode, false, kFinishedConverting},
}};

// An MP3 file is the episode as it is: downloaded, checked, and nothing else.
constexpr std::array<Step, 1> kMp3Steps{{
    {{}, nullptr, &Job::mp3File, nullptr, false, true,
     nullptr, DownloadCapture, nullptr, false, {}},
}};

// clang-format on

std::span<const Step> StepsFor(const Job& job) {
  if (job.rmFile == job.mp3File) return kMp3Steps;
  if (KindOfStream(job.streamUrl) == SourceKind::realAudio) return kRealAudioSteps;
  return kDecodedSteps;
}

bool Exists(const Job& job, const std::u16string& name) { return FileExists(job.PathOf(name)); }

// A step is done when the marker it leaves exists, or the episode itself; the last step is done
// when the episode is more than a marker.
bool StepDone(const Job& job, const Step& step) {
  if (step.doneMarker == nullptr) return FullFileSize(job.PathOf(job.mp3File)) >= kMinEpisodeSize;
  return Exists(job, job.*step.doneMarker) || Exists(job, job.mp3File);
}

void DeleteJobFile(const Job& job, const std::u16string& name) {
  platform::DeleteFile(job.DiskPathOf(name));
}

void MakeEmpty(const Job& job, const std::u16string& name) { WriteTextFile(job.PathOf(name), u""); }

std::u16string Heading(const Job& job, const Step& step) {
  if (!step.heading.empty()) return std::u16string(step.heading);
  const std::u16string& capture = job.rmFile;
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
  ToolResult result = RunTool(run, job.folder, step.command(job, run), *step.use, written, output);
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
  if (step.output == &Job::rmFile && FileExists(job.PathOf(written)) &&
      FullFileSize(job.PathOf(written)) == 0) {
    DeleteJobFile(job, written);
    std::u16string refusal = Refusal(logState.lastToolOutput);
    LogText(refusal);
    outcome.text += u"\r\n" + refusal;
  }
  return outcome;
}

// Whether a name (in upper case) is that of a capture, which may be the only copy of a programme.
bool IsCaptureName(std::u16string_view name) {
  constexpr std::array kCaptures{u".RM", u".TS", u".M4A", u".AAC", u".OGG", u".OGA", u".OPUS"};
  return std::any_of(kCaptures.begin(), kCaptures.end(),
                     [&](std::u16string_view suffix) { return name.ends_with(suffix); });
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
        (name.ends_with(u".MP3") && size < kMinEpisodeSize) || (IsCaptureName(name) && size == 0);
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
  job.streamStart =
      KindOfStream(job.streamUrl) == SourceKind::realAudio ? SplitStreamQuery(job) : u"0";
  return CaptureAndConvert(job, run);
}

Outcome CaptureAndConvert(Job& job, const RunContext& run) {
  job.runLock.Unlock();
  if (std::u16string error = TitleError(job); !error.empty()) return Failure(error);
  if (std::u16string error = FolderError(job); !error.empty()) return Failure(error);
  if (Outcome lock = TakeRunLock(job); !lock.IsDone()) return lock;
  MakeEpisodeNames(job, run.todayStamp);

  const std::span<const Step> steps = StepsFor(job);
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
  }
  RemoveEarlierLeftovers(job, run);

  if (Outcome repeat = CheckRepeat(job); !repeat.IsDone()) return repeat;
  LogText(u"Finished download+conversion." + std::u16string(kSeparator));
  return Outcome::Done();
}

}  // namespace airtrove
