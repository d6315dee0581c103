#include "capture/run_tool.h"

#include "log/log.h"
#include "platform/process.h"
#include "util/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

struct ToolTexts {
  std::u16string_view launchFailed;
  std::u16string_view exitCode;
  std::u16string_view noOutput;
};

constexpr ToolTexts kMplayerTexts{u"* Failed to launch mplayer - ", u"* mplayer exit code ",
                                  u"* failed to create "};
constexpr ToolTexts kLameTexts{u"* Failed to launch lame - ", u"* lame exit code ",
                               u"* lame to create "};

ToolResult Failed(const std::u16string& error) {
  LogText(error);
  return {ToolOutcome::failed, error};
}

bool OutputMissing(const ToolUse& use, const std::u16string& outputPath) {
  if (!FileExists(outputPath)) return true;
  // The full size, so that a capture of exactly 4 GiB does not pass for an empty one.
  return use.emptyOutputFails && FullFileSize(outputPath) == 0;
}

}  // namespace

ToolResult RunTool(const RunContext& run, std::u16string_view folder,
                   std::u16string_view commandLine, const ToolUse& use,
                   std::u16string_view outputFile) {
  const ToolTexts& texts = use.tool == Tool::mplayer ? kMplayerTexts : kLameTexts;
  const std::u16string outputPath = std::u16string(folder) + u"/" + std::u16string(outputFile);
  LogText(commandLine);

  platform::ChildProcess child;
  if (!child.Start(ToNarrow(commandLine), &logState.childOutput, ToNarrow(folder))) {
    std::u16string error = std::u16string(texts.launchFailed) + LastErrorText();
    LogText(error);
    return {ToolOutcome::launchFailed, std::move(error)};
  }
  child.LowerPriority();

  uint32_t lastReported = 0;
  while (!child.Wait(use.pollInterval)) {
    PumpMessages();
    // Repeated on every pass until the child has gone.
    if (run.AbortRequested()) child.Terminate();
    uint32_t size = FileSize(outputPath);
    if (size > lastReported + use.progressStep) {
      LogText(IntToText(static_cast<int32_t>(size / 1024)) + u"k");
      lastReported = size;
    }
  }
  uint32_t exitCode = child.Finish();

  if (run.AbortRequested()) return {ToolOutcome::aborted, std::u16string(kAborted)};

  // Both checks only look; the use decides which failure is reported when both fail.
  std::u16string exitError;
  if (exitCode != 0) {
    // Passed as a signed number: a code with its top bit set reads as negative.
    exitError = std::u16string(texts.exitCode) + IntToText(static_cast<int32_t>(exitCode));
  }
  std::u16string outputError;
  if (OutputMissing(use, outputPath))
    outputError = std::u16string(texts.noOutput) + std::u16string(outputFile);
  const std::u16string& first = use.outputCheckedFirst ? outputError : exitError;
  const std::u16string& second = use.outputCheckedFirst ? exitError : outputError;
  if (!first.empty()) return Failed(first);
  if (!second.empty()) return Failed(second);
  return {ToolOutcome::succeeded, {}};
}

}  // namespace airtrove
