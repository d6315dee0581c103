#include "capture/run_tool.h"

#include <array>
#include <chrono>
#include <optional>
#include <span>

#include "log/log.h"
#include "media/wav.h"
#include "platform/files.h"
#include "platform/process.h"
#include "util/duration.h"
#include "util/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

struct ToolTexts {
  std::u16string_view name;
  std::u16string_view launchFailed;
  std::u16string_view exitCode;
  std::u16string_view noOutput;
};

constexpr ToolTexts kMplayerTexts{u"mplayer", u"* Failed to launch mplayer - ",
                                  u"* mplayer exit code ", u"* failed to create "};
constexpr ToolTexts kLameTexts{u"lame", u"* Failed to launch lame - ", u"* lame exit code ",
                               u"* lame to create "};
constexpr ToolTexts kFfmpegTexts{u"ffmpeg", u"* Failed to launch ffmpeg - ", u"* ffmpeg exit code ",
                                 u"* ffmpeg to create "};

const ToolTexts& TextsOf(Tool tool) {
  switch (tool) {
    case Tool::mplayer:
      return kMplayerTexts;
    case Tool::lame:
      return kLameTexts;
    case Tool::ffmpeg:
      return kFfmpegTexts;
  }
  return kMplayerTexts;
}

ToolResult Failed(const std::u16string& error) {
  LogText(error);
  return {ToolOutcome::failed, error};
}

// Nothing when the output passes use's check, otherwise its cause ("" when there is no more to
// say than that it is missing).
std::optional<std::u16string> OutputProblem(const ToolUse& use, const std::u16string& outputPath) {
  if (!FileExists(outputPath)) return u"";
  // The full size, so that a capture of exactly 4 GiB does not pass for an empty one.
  uint64_t size = FullFileSize(outputPath);
  switch (use.output) {
    case OutputCheck::exists:
      return std::nullopt;
    case OutputCheck::notEmpty:
      return size > 0 ? std::nullopt : std::optional<std::u16string>(u"");
    case OutputCheck::episode:
      return size >= kMinEpisodeSize ? std::nullopt : std::optional<std::u16string>(u"");
    case OutputCheck::wav: {
      std::optional<std::string> header =
          platform::ReadFileStart(ToNarrow(outputPath), kWavHeaderBytes);
      return WavProblem(header.value_or(""), size);
    }
  }
  return std::nullopt;
}

// A tool that ran out of room usually says nothing of it (MPlayer and LAME both exit 0 on a full
// disk): below this much free space, a failed output is put down to a full file system.
constexpr uint64_t kFullBelow = 64 * 1024;

bool FolderFull(std::u16string_view folder) {
  return platform::FileSystemFull(ToNarrow(folder), kFullBelow).value_or(false);
}

}  // namespace

namespace {

// A tool of a run, started or about to be.
struct Running {
  const ToolTexts* texts;
  platform::ChildProcess child;
};

// Logs commandLine and starts it in folder at nice 5; the logged launch failure when it cannot.
std::optional<ToolResult> Launch(std::u16string_view commandLine, std::u16string_view folder,
                                 Running& tool, const platform::ChildStreams& streams = {}) {
  // An address from a playlist may hold a control character: it is logged escaped.
  LogText(EscapedControls(commandLine));
  if (!tool.child.Start(ToNarrow(commandLine), &logState.childOutput, ToNarrow(folder), streams)) {
    std::u16string error = std::u16string(tool.texts->launchFailed) + LastErrorText();
    LogText(error);
    return ToolResult{ToolOutcome::launchFailed, std::move(error)};
  }
  tool.child.LowerPriority();
  return std::nullopt;
}

// Waits until every tool has ended, pumping messages, logging the growth of outputPath as use
// says, and ending them all on an abort or once the output has stalled. True when it stalled.
bool WaitForTools(const RunContext& run, std::span<Running> tools, const ToolUse& use,
                  const std::u16string& outputPath) {
  uint32_t lastReported = 0;
  // The output's size when it last grew, and when that was.
  uint64_t grownTo = 0;
  auto grownAt = std::chrono::steady_clock::now();
  bool stalled = false;
  for (Running& tool : tools) {
    while (!tool.child.Wait(use.pollInterval)) {
      PumpMessages();
      // Repeated on every pass until the tools have gone.
      if (run.AbortRequested() || stalled) {
        for (Running& each : tools) each.child.Terminate();
      }
      uint32_t size = FileSize(outputPath);
      if (size > lastReported + use.progressStep) {
        LogText(IntToText(static_cast<int32_t>(size / 1024)) + u"k");
        lastReported = size;
      }
      if (use.stallSeconds == 0) continue;
      auto now = std::chrono::steady_clock::now();
      if (uint64_t full = FullFileSize(outputPath); full != grownTo) {
        grownTo = full;
        grownAt = now;
      } else if (now - grownAt >= std::chrono::seconds(use.stallSeconds)) {
        stalled = true;
      }
    }
  }
  return stalled;
}

// Judges a tool that has ended by its exit code and its output, in the order use gives.
ToolResult Judge(const Running& tool, uint32_t exitCode, std::u16string_view folder,
                 const ToolUse& use, const std::u16string& outputPath,
                 std::u16string_view outputName) {
  std::u16string exitError;
  if (exitCode != 0) {
    // Passed as a signed number: a code with its top bit set reads as negative.
    exitError = std::u16string(tool.texts->exitCode) + IntToText(static_cast<int32_t>(exitCode));
  }
  std::u16string outputError;
  std::optional<std::u16string> problem = OutputProblem(use, outputPath);
  if (problem) outputError = std::u16string(tool.texts->noOutput) + std::u16string(outputName);
  // The use's first check that fails is reported.
  bool outputReported = use.outputCheckedFirst ? !outputError.empty() : exitError.empty();
  const std::u16string& failure = outputReported ? outputError : exitError;
  if (failure.empty()) return {ToolOutcome::succeeded, {}};
  // The cause, where one is known: a full file system above all, which the tools report only
  // in their own output, if at all.
  std::u16string cause = FolderFull(folder) ? ToWide(platform::DiskFullMessage())
                         : outputReported   ? problem.value_or(u"")
                                            : u"";
  return Failed(cause.empty() ? failure : failure + u": " + cause);
}

}  // namespace

ToolResult RunTool(const RunContext& run, std::u16string_view folder,
                   std::u16string_view commandLine, const ToolUse& use,
                   std::u16string_view outputFile, std::u16string_view outputName) {
  const std::u16string outputPath = std::u16string(folder) + u"/" + std::u16string(outputFile);
  ForgetToolOutput();
  std::array<Running, 1> tools{{{&TextsOf(use.tool), {}}}};
  if (std::optional<ToolResult> failed = Launch(commandLine, folder, tools[0])) return *failed;
  const bool stalled = WaitForTools(run, tools, use, outputPath);
  const uint32_t exitCode = tools[0].child.Finish();
  FlushChildOutput();

  if (run.AbortRequested()) return {ToolOutcome::aborted, std::u16string(kAborted)};
  if (stalled) {
    return Failed(u"* the stream stalled: " + std::u16string(tools[0].texts->name) +
                  u" captured nothing for " + ClockText(use.stallSeconds));
  }
  return Judge(tools[0], exitCode, folder, use, outputPath,
               outputName.empty() ? outputFile : outputName);
}

ToolResult RunPipeline(const RunContext& run, std::u16string_view folder,
                       std::u16string_view decoderCommand, Tool decoder,
                       std::u16string_view encoderCommand, const ToolUse& use,
                       std::u16string_view outputFile, std::u16string_view outputName) {
  const std::u16string outputPath = std::u16string(folder) + u"/" + std::u16string(outputFile);
  ForgetToolOutput();
  std::array<Running, 2> tools{{{&TextsOf(decoder), {}}, {&TextsOf(use.tool), {}}}};
  {
    // The pipe's ends belong to the tools alone once they have started: the encoder sees the end
    // of the audio when the decoder ends.
    platform::Pipe audio;
    if (!audio.Open()) {
      return Failed(std::u16string(tools[0].texts->launchFailed) + LastErrorText());
    }
    if (std::optional<ToolResult> failed =
            Launch(decoderCommand, folder, tools[0], {.output = &audio})) {
      return *failed;
    }
    if (std::optional<ToolResult> failed =
            Launch(encoderCommand, folder, tools[1], {.input = &audio})) {
      tools[0].child.Terminate();
      tools[0].child.Finish();
      return *failed;
    }
  }
  WaitForTools(run, tools, use, outputPath);
  const uint32_t decoderExit = tools[0].child.Finish();
  const uint32_t encoderExit = tools[1].child.Finish();
  FlushChildOutput();

  if (run.AbortRequested()) return {ToolOutcome::aborted, std::u16string(kAborted)};
  if (decoderExit != 0) {
    return Failed(std::u16string(tools[0].texts->exitCode) +
                  IntToText(static_cast<int32_t>(decoderExit)));
  }
  return Judge(tools[1], encoderExit, folder, use, outputPath,
               outputName.empty() ? outputFile : outputName);
}

}  // namespace airtrove
