#include "capture/download_and_convert.h"

#include <string_view>

#include "app/job_folder.h"
#include "app/state.h"
#include "capture/episode_files.h"
#include "capture/run_tool.h"
#include "discovery/find_stream.h"
#include "log/log.h"
#include "platform/files.h"
#include "util/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

// Held from the start of a job's capture until ReleaseRunLock, the next job, or the end of the
// process: two runs of one job must never work on the same files.
platform::FileLock& RunLock() {
  static platform::FileLock lock;
  return lock;
}

std::u16string TakeRunLock() {
  std::u16string name = u"." + settings.title + u".lock";
  platform::FileLock::Result result = RunLock().TryLock(ToNarrow(name));
  if (result == platform::FileLock::Result::locked) return {};
  std::u16string error = result == platform::FileLock::Result::busy
                             ? u"* Another run of " + settings.title + u" is still in progress."
                             : u"* Failed to write " + name + u": " + LastErrorText();
  LogText(error);
  return error;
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
std::u16string StreamAddress() {
  std::u16string address;
  for (char16_t c : stream.streamUrl) {
    if (c == u'"') {
      address += u"%22";
    } else {
      address += c;
    }
  }
  return Quoted(address);
}

// The start position for "-ss": only digits, ":" and "." reach MPlayer's command line.
std::u16string StartPosition() {
  const std::u16string& start = stream.streamStart;
  bool isTime = !start.empty() && start.find_first_not_of(u"0123456789:.") == std::u16string::npos;
  if (isTime) return start;
  LogText(u"start=" + start + u" is not a time; starting at 0");
  return u"0";
}

std::u16string Program(const std::u16string& path) { return u"\"" + path + u"\""; }

void DeleteFile(const std::u16string& name) { platform::DeleteFile(ToNarrow(name)); }

void MakeEmpty(const std::u16string& name) { WriteTextFile(name, u""); }

enum class StepEnd { next, stop };

// Runs one step's tool; on a reported failure leaves marker (when there is one) empty in place of
// whatever the tool wrote. error receives the step's error text.
StepEnd RunStep(std::u16string_view heading, const std::u16string& commandLine, const ToolUse& use,
                const std::u16string& output, const std::u16string* marker, std::u16string& error) {
  LogText(heading);
  DeleteFile(output);
  ToolResult result = RunTool(commandLine, use, output);
  error = result.error;
  if (result.outcome == ToolOutcome::succeeded) return StepEnd::next;
  if (result.outcome == ToolOutcome::failed && marker != nullptr) MakeEmpty(*marker);
  return StepEnd::stop;
}

}  // namespace

std::u16string DownloadAndConvert() {
  stream.streamStart = SplitStreamQuery();
  return CaptureAndConvert();
}

void ReleaseRunLock() { RunLock().Unlock(); }

std::u16string CaptureAndConvert() {
  ReleaseRunLock();
  if (std::u16string error = EnterJobFolder(); !error.empty()) return error;
  if (std::u16string error = TakeRunLock(); !error.empty()) return error;
  MakeEpisodeNames();
  const StreamValues& s = stream;
  std::u16string error;

  if (!FileExists(s.wav0File) && !FileExists(s.mp3File)) {
    std::u16string command = Program(process.mplayerPath) + u" -slave -dumpfile " +
                             Quoted(NotAnOption(s.rmFile)) + u" -dumpstream " + StreamAddress() +
                             u" -bandwidth 100000";
    if (RunStep(u"\r\n\r\n------------\r\nDownloading rm...", command, kDownloadingRm, s.rmFile,
                nullptr, error) == StepEnd::stop) {
      return error;
    }
    MakeEmpty(s.wav0File);
  }

  if (!FileExists(s.wavFile) && !FileExists(s.mp3File)) {
    std::u16string command = Program(process.mplayerPath) + u" -slave -quiet " +
                             Quoted(NotAnOption(s.rmFile)) + u" -ao pcm:fast:file=" +
                             WavOption(s.wav0File) + u" -vc null -vo null";
    if (RunStep(u"\r\n\r\n------------\r\nConverting to wav...", command, kConvertingToWav,
                s.wav0File, &s.wav0File, error) == StepEnd::stop) {
      return error;
    }
    MakeEmpty(s.wavFile);
  }

  if (!FileExists(s.mp3File)) {
    std::u16string command = Program(process.mplayerPath) + u" -slave -quiet " +
                             Quoted(NotAnOption(s.wav0File)) + u" -ss " + StartPosition() +
                             u" -ao pcm:fast:file=" + WavOption(s.wavFile) + u" -vc null -vo null";
    if (RunStep(u"\r\n\r\n------------\r\nFinding start...", command, kFindingStart, s.wavFile,
                &s.wavFile, error) == StepEnd::stop) {
      return error;
    }
    MakeEmpty(s.mp3File);
  }

  if (!FileExists(s.mp3File) || FileSize(s.mp3File) < 8) {
    std::u16string command = Program(process.lamePath) + u" -h -V9 -c " +
                             Quoted(NotAnOption(s.wavFile)) + u" " + Quoted(NotAnOption(s.mp3File));
    if (RunStep(u"\r\n\r\n------------\r\nConverting to mp3", command, kConvertingToMp3, s.mp3File,
                &s.mp3File, error) == StepEnd::stop) {
      return error;
    }
    LogText(u"Finished converting to mp3.\r\n\r\n------------\r\n");
    DeleteFile(s.rmFile);
    DeleteFile(s.wav0File);
    DeleteFile(s.wavFile);
  }

  if (std::u16string repeat = CheckRepeat(); !repeat.empty()) return repeat;
  LogText(u"Finished download+conversion.\r\n\r\n------------\r\n");
  return {};
}

}  // namespace airtrove
