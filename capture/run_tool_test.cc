// RunTool with the fake tool as a real child process.
#include "capture/run_tool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "log/log.h"
#include "platform/process.h"
#include "tests/capture_fixture.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using RunToolTest = CaptureTest;

// The tool's path is quoted so that a path with spaces stays the first token, the program RunTool
// starts.
std::u16string CommandFor(const std::u16string& tool, const std::string& arguments) {
  return u"\"" + tool + u"\" " + ToWide(arguments);
}

TEST_F(RunToolTest, ReportsEachGrowthBeyondTheStepInWholeKiB) {
  // 110,000 is the first size beyond 102,400; the next report needs more than 212,400.
  Script("mplayer",
         "dump write 50000\ndump sleep 300\ndump write 110000\ndump sleep 300\n"
         "dump write 150000\ndump sleep 300\ndump write 250000\ndump sleep 300\n");
  ToolResult result =
      RunTool(run, job.folder, CommandFor(run.mplayerPath, "-slave -dumpfile \"out.rm\""),
              kDownloadingRm, u"out.rm");
  EXPECT_EQ(result.outcome, ToolOutcome::succeeded);
  EXPECT_EQ(result.error, u"");
  // Each report is the size divided by 1024, rounded down: 110000 gives 107.4 and 250000 gives
  // 244.1, so "107k" and "244k".
  EXPECT_THAT(ProgressLines(), ElementsAre("107k", "244k"));
}

TEST_F(RunToolTest, ACaptureThatStallsIsStoppedAndFails) {
  // Connected and then silent: the tool wrote some, then nothing more and never ends.
  Script("mplayer", "dump write 5000\ndump hang\n");
  ToolUse use = kDownloadingRm;
  // One second instead of a minute keeps the test short; the message prints it as minutes and
  // seconds, "0:01".
  use.stallSeconds = 1;
  ToolResult result = RunTool(
      run, job.folder, CommandFor(run.mplayerPath, "-slave -dumpfile \"out.rm\""), use, u"out.rm");
  EXPECT_EQ(result.outcome, ToolOutcome::failed);
  EXPECT_EQ(result.error, u"* the stream stalled: mplayer captured nothing for 0:01");
  EXPECT_TRUE(Logged(ToNarrow(result.error)));
  // The fake tool writes its process id beside itself, so the test can prove the stalled tool was
  // killed and not left hanging.
  EXPECT_FALSE(ProcessAlive(std::stoi(ReadFile(ToolPath("mplayer") + ".pid"))));
}

TEST_F(RunToolTest, APipelineCarriesTheDecodersOutputIntoTheEncoder) {
  // Without a standard-output file name the decoder cannot write into the pipe, so there is
  // nothing to test.
  if (platform::StandardOutputFileName().empty()) GTEST_SKIP() << "no pipes between tools here";
  // The decoder's PCM file is the standard-output name, which RunPipeline connects to the
  // encoder's standard input.
  const std::u16string decode =
      CommandFor(run.mplayerPath, "-ao pcm:fast:file=" + platform::StandardOutputFileName());
  const std::u16string encode = CommandFor(run.lamePath, "-h - \"out.mp3\"");
  struct Row {
    const char* name;
    const char* decoder;
    const char* encoder;
    const char* received;  // what the encoder says it read
    ToolOutcome outcome;
    const char* error;
  };
  // The second row fails on the decoder's exit code before the encoder is judged. The third has a
  // working decoder, but the encoder's missing output fails the episode check and gives the LAME
  // wording.
  const std::array rows{
      Row{"both succeed", "wav flood 300000\n", "lame stdin\nlame write 2304\n", "stdin 300000",
          ToolOutcome::succeeded, ""},
      Row{"the decoder fails", "wav flood 1000\nwav exit 3\n", "lame stdin\nlame write 2304\n",
          "stdin 1000", ToolOutcome::failed, "* mplayer exit code 3"},
      Row{"the encoder writes nothing", "wav flood 1000\n", "lame stdin\n", "stdin 1000",
          ToolOutcome::failed, "* lame to create out.mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Script("mplayer", row.decoder);
    Script("lame", row.encoder);
    // A previous row's out.mp3 would otherwise pass this row's output check.
    std::remove(InFolder("out.mp3").c_str());
    // Cleared so that the first two entries are this row's two command lines.
    entries.clear();
    ToolResult result =
        RunPipeline(run, job.folder, decode, Tool::mplayer, encode, kConvertingToMp3, u"out.mp3");
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(ToNarrow(result.error), row.error);
    // Both commands are logged, and all the decoder wrote reached the encoder.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], ToNarrow(decode));
    EXPECT_EQ(entries[1], ToNarrow(encode));
    // The fake encoder logs how many bytes it read from standard input, so the count proves every
    // decoded byte crossed the pipe.
    EXPECT_TRUE(Logged(row.received));
  }
}

// Neither tool ever ends on its own, so only the abort can end this pipeline.
TEST_F(RunToolTest, AnAbortEndsBothToolsOfAPipeline) {
  if (platform::StandardOutputFileName().empty()) GTEST_SKIP() << "no pipes between tools here";
  Script("mplayer", "wav flood forever\n");
  Script("lame", "lame hang\n");
  // The first entry, the decoder's command line, sets the abort, so both tools are killed almost
  // as soon as they start.
  logState.observer = [this](std::u16string_view text) {
    entries.push_back(ToNarrow(text));
    run.abortEvent = true;
  };
  ToolResult result = RunPipeline(
      run, job.folder,
      CommandFor(run.mplayerPath, "-ao pcm:fast:file=" + platform::StandardOutputFileName()),
      Tool::mplayer, CommandFor(run.lamePath, "- \"out.mp3\""), kConvertingToMp3, u"out.mp3");
  EXPECT_EQ(result.outcome, ToolOutcome::aborted);
  EXPECT_FALSE(ProcessAlive(std::stoi(ReadFile(ToolPath("mplayer") + ".pid"))));
  EXPECT_FALSE(ProcessAlive(std::stoi(ReadFile(ToolPath("lame") + ".pid"))));
}

TEST_F(RunToolTest, LogsTheCommandAndTheToolsOutputAndRunsItAtLowerPriority) {
  // The sleep keeps the tool running long enough that its output reaches the log while it runs,
  // and "lame nice" records the priority the tool sees.
  Script("lame", "lame print hello from lame\nlame sleep 300\nlame nice\nlame write 10\n");
  std::u16string command = CommandFor(run.lamePath, "-h \"in.wav\" \"out.mp3\"");
  ToolResult result = RunTool(run, job.folder, command, kConvertingToMp3, u"out.mp3");
  EXPECT_EQ(result.outcome, ToolOutcome::succeeded);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front(), ToNarrow(command));
  EXPECT_TRUE(Logged("hello from lame"));
  // The fake writes the niceness it was started with into this file.
  EXPECT_EQ(ReadFile(ToolPath("lame") + ".nice"), std::string(kToolPriority) + "\n");
  // The fake records its arguments separated by tabs, so this shows the quotes were removed when
  // the command line was split.
  EXPECT_THAT(Runs("lame"), ElementsAre("lame\t-h\tin.wav\tout.mp3"));
}

TEST_F(RunToolTest, FirstFailingCheckOfTheUseDecides) {
  struct Row {
    const char* name;
    const ToolUse* use;
    const char* script;
    ToolOutcome outcome;
    const char* error;
  };
  // The fake sees "-dumpfile" for the capture, "pcm:fast:file=" for a decode, else LAME.
  const std::array<Row, 18> rows{{
      {"capture exit code beats missing output", &kDownloadingRm, "dump exit 3",
       ToolOutcome::failed, "* mplayer exit code 3"},
      {"capture with output and exit code", &kDownloadingRm, "dump write 10\ndump exit 3",
       ToolOutcome::failed, "* mplayer exit code 3"},
      {"capture without output", &kDownloadingRm, "dump exit 0", ToolOutcome::failed,
       "* failed to create out"},
      {"empty capture", &kDownloadingRm, "dump write 0", ToolOutcome::failed,
       "* failed to create out"},
      {"capture ended by a signal", &kDownloadingRm, "dump write 10\ndump kill 9",
       ToolOutcome::failed, "* mplayer exit code 137"},
      {"capture succeeds", &kDownloadingRm, "dump write 1", ToolOutcome::succeeded, ""},
      {"decode: missing output beats exit code", &kConvertingToWav, "wav exit 3",
       ToolOutcome::failed, "* failed to create out"},
      {"decode with output and exit code", &kConvertingToWav, "wav write 100\nwav exit 4",
       ToolOutcome::failed, "* mplayer exit code 4"},
      {"decode of no audio is a decode", &kConvertingToWav, "wav write 44", ToolOutcome::succeeded,
       ""},
      {"empty decode", &kConvertingToWav, "wav write 0", ToolOutcome::failed,
       "* failed to create out: not a WAV file"},
      {"decode whose header claims more than the file holds", &kConvertingToWav, "wav short 5000",
       ToolOutcome::failed, "* failed to create out: cut short"},
      {"start: missing output beats signal", &kFindingStart, "wav kill 15", ToolOutcome::failed,
       "* failed to create out"},
      {"encode exit code beats missing output", &kConvertingToMp3, "lame exit 2",
       ToolOutcome::failed, "* lame exit code 2"},
      {"encode without output", &kConvertingToMp3, "lame exit 0", ToolOutcome::failed,
       "* lame to create out"},
      {"encode with output and exit code", &kConvertingToMp3, "lame write 10\nlame exit 255",
       ToolOutcome::failed, "* lame exit code 255"},
      {"empty encode", &kConvertingToMp3, "lame write 0", ToolOutcome::failed,
       "* lame to create out"},
      {"encode too short for an episode", &kConvertingToMp3, "lame write 7", ToolOutcome::failed,
       "* lame to create out"},
      {"encode succeeds", &kConvertingToMp3, "lame write 8", ToolOutcome::succeeded, ""},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    entries.clear();
    // Removed so that the output a previous row left cannot pass this row's check.
    std::remove((folder / "out").c_str());
    bool lame = row.use->tool == Tool::lame;
    Script(lame ? "lame" : "mplayer", row.script);
    // The arguments tell the fake which of its modes to run: capture, decode or encode.
    std::string arguments = row.use == &kDownloadingRm ? "-dumpfile out"
                            : lame                     ? "-h in.wav out"
                                                       : "in.rm -ao pcm:fast:file=\"out\"";
    ToolResult result =
        RunTool(run, job.folder, CommandFor(lame ? run.lamePath : run.mplayerPath, arguments),
                *row.use, u"out");
    EXPECT_EQ(result.outcome, row.outcome);
    EXPECT_EQ(ToNarrow(result.error), row.error);
    // Each failure is logged as the run's last entry; a success logs no error line.
    if (row.outcome == ToolOutcome::failed) {
      ASSERT_FALSE(entries.empty());
      EXPECT_EQ(entries.back(), row.error);
    }
  }
}

TEST_F(RunToolTest, ProgramThatCannotBeStartedIsALaunchFailure) {
  struct Row {
    const ToolUse* use;
    const char* tool;
    const char* error;
  };
  for (const Row& row : std::array<Row, 2>{{
           {&kDownloadingRm, "mplayer", "* Failed to launch mplayer - No such file or directory"},
           {&kConvertingToMp3, "lame", "* Failed to launch lame - No such file or directory"},
       }}) {
    SCOPED_TRACE(row.tool);
    entries.clear();
    // Removed after start-up: the path is still the one found then.
    ASSERT_EQ(std::remove(ToolPath(row.tool).c_str()), 0);
    ToolResult result = RunTool(
        run, job.folder, CommandFor(ToWide(ToolPath(row.tool)), "-dumpfile out"), *row.use, u"out");
    EXPECT_EQ(result.outcome, ToolOutcome::launchFailed);
    EXPECT_EQ(ToNarrow(result.error), row.error);
    // A launch failure logs only the command line and the error, with no exit code and no progress
    // line.
    ASSERT_EQ(entries.size(), 2u);  // the command line and the error: no exit code, no progress
    EXPECT_EQ(entries[1], row.error);
  }
}

TEST_F(RunToolTest, AbortKillsTheRunningToolAndIsNotLogged) {
  Script("mplayer", "dump write 200000\ndump hang\n");
  // The abort comes while the tool runs: as soon as its output has been reported.
  logState.observer = [this](std::u16string_view text) {
    entries.push_back(ToNarrow(text));
    // 200000 bytes is reported as 200000 / 1024 = 195.3, "195k", so the abort comes while the tool
    // hangs.
    if (text == u"195k") run.abortEvent = true;
  };
  ToolResult result = RunTool(run, job.folder, CommandFor(run.mplayerPath, "-dumpfile out"),
                              kDownloadingRm, u"out");
  EXPECT_EQ(result.outcome, ToolOutcome::aborted);
  EXPECT_EQ(result.error, u"* aborted");
  // "* aborted" is returned but never logged, so the progress line stays the last entry.
  EXPECT_EQ(entries.back(), "195k");
  EXPECT_FALSE(ProcessAlive(std::stoi(ReadFile(ToolPath("mplayer") + ".pid"))));
  // The killed tool's output is not removed or truncated.
  EXPECT_EQ(ReadFile(folder / "out").size(), 200000u);  // left as far as the tool had written it
}

TEST_F(RunToolTest, AbortAlreadySetWinsOverASuccessfulRun) {
  // The abort is set before the start, so even a tool that would succeed gives aborted.
  run.abortEvent = true;
  Script("lame", "lame write 100");
  ToolResult result =
      RunTool(run, job.folder, CommandFor(run.lamePath, "in out"), kConvertingToMp3, u"out");
  EXPECT_EQ(result.outcome, ToolOutcome::aborted);
  EXPECT_EQ(result.error, u"* aborted");
  // Only the command line is logged: 100 bytes earn no progress line, and neither the abort nor
  // the tool's outcome adds an entry.
  EXPECT_THAT(entries, ElementsAre(ToNarrow(CommandFor(run.lamePath, "in out"))));
}

}  // namespace
}  // namespace airtrove::testing
