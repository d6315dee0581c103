#include "capture/download_and_convert.h"

#include <array>
#include <string_view>

#include "capture/episode_files.h"
#include "capture/run_tool.h"
#include "discovery/find_stream.h"
#include "log/log.h"
#include "platform/files.h"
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

// One piece of a command line in quotes, split back to exactly text by the C runtime's rules: a
// quote is written \" and the backslashes right before a quote (inner or closing) are doubled.
std::u16string Quoted(std::u16string_view text) {
  std::u16string piece = u"\"";
  size_t backslashes = 0;
  for (char16_t c : text) {
    if (c == u'\\') {
      ++backslashes;
      piece += c;
      continue;
    }
    if (c == u'"') piece.append(backslashes + 1, u'\\');
    backslashes = 0;
    piece += c;
  }
  piece.append(backslashes, u'\\');
  return piece + u"\"";
}

// A file name that no tool can take for an option.
std::u16string NotAnOption(std::u16string_view name) {
  if (!name.empty() && name.front() == u'-') return u"./" + std::u16string(name);
  return std::u16string(name);
}

std::u16string FileArgument(std::u16string_view name) { return Quoted(NotAnOption(name)); }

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

// The stream address with no quote left in it, so that it stays one argument.
std::u16string StreamAddress(std::u16string_view streamUrl) {
  std::u16string address;
  for (char16_t c : streamUrl) {
    if (c == u'"') {
      address += u"%22";
    } else {
      address += c;
    }
  }
  return Quoted(address);
}

// The start position for "-ss": only digits, ":" and "." reach MPlayer's command line.
std::u16string StartPosition(const std::u16string& start) {
  bool isTime = !start.empty() && start.find_first_not_of(u"0123456789:.") == std::u16string::npos;
  if (isTime) return start;
  LogText(u"start=" + start + u" is not a time; starting at 0");
  return u"0";
}

std::u16string Program(const std::u16string& path) { return u"\"" + path + u"\""; }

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

// The name LAME writes the episode under until it has passed its checks: not an episode name, so
// no catalogue, feed or later run takes a half-written episode for a finished one.
std::u16string TemporaryName(const std::u16string& name) { return name + u".part"; }

std::u16string EncodeCommand(const Job& job, const RunContext& run) {
  return Program(run.lamePath) + u" -h -V9 -c " + FileArgument(job.wavFile) + u" " +
         FileArgument(TemporaryName(job.mp3File));
}

// One step of the stage. Each step leaves the next step's output as an empty marker when it
// succeeds, so that a later run of the day knows where to resume; a failed decode or encode
// leaves its own output empty, so that the step runs again from its kept input.
struct Step {
  std::u16string_view heading;
  const ToolUse* use;
  std::u16string Job::*output;
  std::u16string Job::*doneMarker;  // null for the encode: its output is the episode
  bool failureLeavesMarker;
  bool viaTemporary;  // the tool writes TemporaryName(output), renamed once it passed its checks
  std::u16string (*command)(const Job& job, const RunContext& run);
};

constexpr std::array<Step, 4> kSteps{{
    {u"Downloading rm...", &kDownloadingRm, &Job::rmFile, &Job::wav0File, false, false,
     DumpCommand},
    {u"Converting to wav...", &kConvertingToWav, &Job::wav0File, &Job::wavFile, true, false,
     DecodeCommand},
    {u"Finding start...", &kFindingStart, &Job::wavFile, &Job::mp3File, true, false, TrimCommand},
    {u"Converting to mp3", &kConvertingToMp3, &Job::mp3File, nullptr, true, true, EncodeCommand},
}};

bool Exists(const Job& job, const std::u16string& name) { return FileExists(job.PathOf(name)); }

// A step is done when the marker it leaves exists, or the episode itself; the encode is done
// when the episode is more than a marker.
bool StepDone(const Job& job, const Step& step) {
  if (step.doneMarker == nullptr) return FullFileSize(job.PathOf(job.mp3File)) >= kMinEpisodeSize;
  return Exists(job, job.*step.doneMarker) || Exists(job, job.mp3File);
}

void DeleteJobFile(const Job& job, const std::u16string& name) {
  platform::DeleteFile(job.DiskPathOf(name));
}

void MakeEmpty(const Job& job, const std::u16string& name) { WriteTextFile(job.PathOf(name), u""); }

Outcome RunStep(const Job& job, const RunContext& run, const Step& step) {
  LogText(std::u16string(kSeparator) + std::u16string(step.heading));
  const std::u16string& output = job.*step.output;
  const std::u16string written = step.viaTemporary ? TemporaryName(output) : output;
  DeleteJobFile(job, written);
  ToolResult result = RunTool(run, job.folder, step.command(job, run), *step.use, written, output);
  switch (result.outcome) {
    case ToolOutcome::succeeded:
      if (written == output ||
          platform::RenameFile(job.DiskPathOf(written), job.DiskPathOf(output))) {
        return Outcome::Done();
      }
      result.error = u"* Failed to write " + output + u": " + LastErrorText();
      LogText(result.error);
      break;
    case ToolOutcome::aborted:
      // What the tool left stays for the next run, which deletes it before running the step.
      return Outcome::Aborted();
    case ToolOutcome::failed:
    case ToolOutcome::launchFailed:
      break;
  }
  if (written != output) DeleteJobFile(job, written);
  if (result.outcome != ToolOutcome::launchFailed && step.failureLeavesMarker) {
    MakeEmpty(job, output);
  }
  return Outcome::Failed(std::move(result.error));
}

// Once today's episode is complete: the work files of earlier days of this job go, since they
// can be made again (WAV files, markers, LAME's unfinished output, empty captures). An earlier
// day's capture is kept, as it may be the only copy of that programme, and named in the log.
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
    bool leftover = name.ends_with(u".WAV") || name.ends_with(u".MP3.PART") ||
                    (name.ends_with(u".MP3") && size < kMinEpisodeSize) ||
                    (name.ends_with(u".RM") && size == 0);
    if (leftover) {
      platform::DeleteFile(path);
    } else if (name.ends_with(u".RM")) {
      LogText(u"Kept the capture of an earlier day: " + titleFolder + found.name);
    }
  }
}

}  // namespace

Outcome DownloadAndConvert(Job& job, const RunContext& run) {
  job.streamStart = SplitStreamQuery(job);
  return CaptureAndConvert(job, run);
}

Outcome CaptureAndConvert(Job& job, const RunContext& run) {
  job.runLock.Unlock();
  if (std::u16string error = FolderError(job); !error.empty()) return Failure(error);
  if (Outcome lock = TakeRunLock(job); !lock.IsDone()) return lock;
  MakeEpisodeNames(job, run.todayStamp);

  for (const Step& step : kSteps) {
    if (StepDone(job, step)) continue;
    if (Outcome outcome = RunStep(job, run, step); !outcome.IsDone()) return outcome;
    if (step.doneMarker != nullptr) {
      MakeEmpty(job, job.*step.doneMarker);
      continue;
    }
    LogText(u"Finished converting to mp3." + std::u16string(kSeparator));
    DeleteJobFile(job, job.rmFile);
    DeleteJobFile(job, job.wav0File);
    DeleteJobFile(job, job.wavFile);
  }
  RemoveEarlierLeftovers(job, run);

  if (Outcome repeat = CheckRepeat(job); !repeat.IsDone()) return repeat;
  LogText(u"Finished download+conversion." + std::u16string(kSeparator));
  return Outcome::Done();
}

}  // namespace airtrove
