// The program as a process: tool check, argument errors, the run driver's exit codes and last
// line, abort by signal.
#include "app/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "log/log.h"
#include "tests/support.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A folder with the two tools as the test wants them (an empty file stands in for a tool here).
struct Tools {
  ScopedTempDir dir;
  Tools(bool mplayer, bool lame) {
    // Mode 0755 makes each file executable; a tool that is not wanted is simply not written.
    if (mplayer) WriteFile(dir / "mplayer", "#!/bin/sh\n", 0755);
    if (lame) WriteFile(dir / "lame", "#!/bin/sh\n", 0755);
  }
  // PATH holds only this folder, so the program cannot find any tool that the system has
  // installed.
  Process::Options Options() const { return {{{"PATH", dir.path()}}, dir.path(), {}}; }
};

// The first two rows show that mplayer is named whenever it is missing, whatever the state of
// lame; lame is named only when mplayer is present.
TEST(Program, MissingToolNamesMplayerFirstAndExitsOne) {
  struct Row {
    bool mplayer, lame;
    const char* named;
  };
  for (const Row& row : std::array<Row, 3>{
           {{false, false, "mplayer"}, {false, true, "mplayer"}, {true, false, "lame"}}}) {
    SCOPED_TRACE(row.named);
    Tools tools(row.mplayer, row.lame);
    // The five arguments are well formed, so the tool check is the step that fails.
    RunResult result =
        RunToEnd({BinaryPath("airtrove"), "http://x/", "a", "", "T", "/tmp"}, tools.Options());
    EXPECT_EQ(result.exitCode, 1);
    // Without a display there is no button to press: the report says how to install the tool.
    EXPECT_EQ(result.err, std::string("We need ") + row.named + " to have been installed.\n" +
                              "Install it with: sudo apt install " + row.named + "\n" +
                              "Instructions: file://" AIRTROVE_BINARY_DIR
                              "/share/doc/airtrove/help.html#" +
                              row.named + "\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(Program, FolderNamedMplayerPassesTheToolCheck) {
  Tools tools(false, true);
  // Only a directory stands where mplayer would be, yet the harness run below still exits 0.
  mkdir((tools.dir / "mplayer").c_str(), 0755);
  RunResult result =
      RunToEnd({BinaryPath("driver_harness"), "ok", "a", "", "T", "/tmp"}, tools.Options());
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(Program, HelpAndVersionNeedNoTools) {
  Tools none(false, false);
  // Help and version exit 0 even though PATH finds neither tool.
  RunResult help = RunToEnd({BinaryPath("airtrove"), "--help"}, none.Options());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(RunToEnd({BinaryPath("airtrove"), "-h"}, none.Options()).out, help.out);
  EXPECT_THAT(help.out,
              HasSubstr("Usage: airtrove WEBPAGE AFTER-TEXT BEFORE-TEXT TITLE DIRECTORY"));
  EXPECT_THAT(help.out, HasSubstr("\n       airtrove --length DURATION WEBPAGE AFTER-TEXT"));
  // The help text carries a schedule line of the crontab form.
  EXPECT_THAT(help.out, HasSubstr("30 7 * * * "));
  RunResult version = RunToEnd({BinaryPath("airtrove"), "--version"}, none.Options());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_THAT(version.out, HasSubstr("airtrove "));
}

TEST(Program, WrongArgumentsNameTheProblemBeforeTheUsageAndExitTwo) {
  Tools tools(true, true);
  struct Row {
    std::vector<std::string> args;
    const char* problem;
  };
  // Each row pairs the arguments after the program's name with the exact first line of the error
  // report.
  const std::array<Row, 12> rows{{
      {{}, "WEBPAGE, AFTER-TEXT, BEFORE-TEXT, TITLE and DIRECTORY are missing"},
      {{"http://x/", "a", "b"}, "TITLE and DIRECTORY are missing"},
      {{"http://x/", "a", "b", "T"}, "DIRECTORY is missing"},
      {{"http://x/", "a", "b", "T", "/tmp", "extra"},
       "6 arguments given, 5 expected: a setting holding a space, such as a title or folder, is "
       "given in quotes ('My Programme')"},
      {{"-h", "x"}, "-h takes no other argument"},
      {{"", "a", "", "T", "/tmp"}, "WEBPAGE is empty"},
      {{"http://x/", "a", "b", "", "/tmp"}, "TITLE is empty"},
      {{"http://x/", "a", "b", "T", ""}, "DIRECTORY is empty"},
      // An escape that gives nothing leaves the setting empty.
      {{"http://x/", "a", "b", "%00", "/tmp"}, "TITLE is empty"},
      {{"--hlep"}, "unknown option --hlep"},
      {{"--version", "x"}, "--version takes no other argument"},
      {{"http://x/", "a", "b", "T", "/tmp", "--length", "1h30"},
       "--length wants a length such as 90m, 1h30m, 45s or 5400, not '1h30'"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.problem);
    std::vector<std::string> argv{BinaryPath("driver_harness")};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    RunResult result = RunToEnd(argv, tools.Options());
    EXPECT_EQ(result.exitCode, 2);
    // The problem is whatever comes before the first newline; if there were none, find would give
    // npos and substr would keep the whole text.
    EXPECT_EQ(result.err.substr(0, result.err.find('\n')), row.problem);
    EXPECT_THAT(result.err, HasSubstr("\nUsage: airtrove WEBPAGE"));
    EXPECT_EQ(result.out, "");
  }
}

// Six arguments and no tools: the exit code 2 rather than 1 shows that the count is checked before
// the tools.
TEST(Program, TooManyArgumentsAreReportedBeforeTheToolCheck) {
  Tools none(false, false);
  RunResult result = RunToEnd(
      {BinaryPath("airtrove"), "http://x/", "My", "Programme", "", "T", "/tmp"}, none.Options());
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_THAT(result.err, ::testing::StartsWith("6 arguments given, 5 expected: "));
}

TEST(Program, StagesRunInOrderAndOneMarkerIsEnough) {
  Tools tools(true, true);
  RunResult after =
      RunToEnd({BinaryPath("driver_harness"), "ok", "a", "", "T", "/tmp"}, tools.Options());
  EXPECT_EQ(after.exitCode, 0);
  EXPECT_EQ(after.out, "stage one\nstage two\nstage three\n");
  // Here AFTER-TEXT is empty and only BEFORE-TEXT is given, the reverse of the run above, and the
  // job still succeeds.
  RunResult before =
      RunToEnd({BinaryPath("driver_harness"), "ok", "", "b", "T", "/tmp"}, tools.Options());
  EXPECT_EQ(before.exitCode, 0);
}

// With one descriptor to spare there are too few for the pipe of the tools' output: the log says
// so, and the job runs all the same.
TEST(Program, AJobRunsWithoutThePipeForTheToolsOutput) {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the test is skipped at run time rather than failing.
  GTEST_SKIP() << "the sanitizers check memory through pipes of their own, which a process "
                  "without spare descriptors cannot open";
#endif
  Tools tools(true, true);
  RunResult result =
      RunToEnd({BinaryPath("driver_harness"), "--one-spare-descriptor", "ok", "a", "", "T", "/tmp"},
               tools.Options());
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // The warning comes first, then every stage runs as usual.
  EXPECT_EQ(result.out,
            "* Failed to create the pipe for the tools' output: Too many open files; their lines "
            "are left out of the log\nstage one\nstage two\nstage three\n");
}

TEST(Program, FailedFirstStageStopsTheJobWithExitTwo) {
  Tools tools(true, true);
  RunResult result =
      RunToEnd({BinaryPath("driver_harness"), "fail", "a", "", "T", "/tmp"}, tools.Options());
  EXPECT_EQ(result.exitCode, 2);
  // Stage two never runs once stage one fails, and the failure is logged as a line starting with
  // "* ".
  EXPECT_EQ(result.out, "stage one\n* stage one failed\n");
}

TEST(Program, TerminationSignalAbortsTheRunningChild) {
  Tools tools(true, true);
  struct Row {
    int signal;
    const char* name;
  };
  for (const Row& row :
       std::array<Row, 3>{{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}}) {
    SCOPED_TRACE(row.name);
    Process program({BinaryPath("driver_harness"), "child", "a", "", "T", "/tmp"}, tools.Options());
    ASSERT_TRUE(program.WaitForOutput("child ", std::chrono::seconds(10)));
    // The newline after the pid is awaited so that stoi reads the whole number; stoi stops at the
    // newline.
    ASSERT_TRUE(program.WaitForOutput("\n", std::chrono::seconds(10)));
    // 6 is the length of "child ", so at points at the pid's first digit.
    size_t at = program.out().find("child ") + 6;
    pid_t child = std::stoi(program.out().substr(at));
    ASSERT_TRUE(ProcessAlive(child));
    program.Signal(row.signal);
    // A caught termination signal ends the program with exit code 2, after its child has gone.
    EXPECT_EQ(program.Wait(std::chrono::seconds(10)), 2);
    EXPECT_FALSE(ProcessAlive(child));
    EXPECT_THAT(program.out(), Not(HasSubstr("stage two")));
    // The log says why it stopped, as its last line.
    EXPECT_THAT(program.out(),
                ::testing::EndsWith(std::string("\n* aborted by ") + row.name + "\n"));
  }
}

// The run driver in this process, with stages of the test's making: the log's last line says how
// the job ended.
TEST(Program, TheLogsLastLineSaysHowTheJobEnded) {
  struct Row {
    const char* name;
    Outcome (*stage)(Job& job);
    int exitCode;
    std::vector<std::string> lastLines;
  };
  // std::array deduces both the element type and the count of four from the Row initializers.
  const std::array rows{
      Row{"new episode",
          [](Job& job) {
            job.mp3File = u"Show.[20240102].showrm.mp3";
            return Outcome::Done();
          },
          0,
          {"New episode Show.[20240102].showrm.mp3"}},
      Row{"repeat",
          [](Job& job) {
            job.streamName = u"showrm";
            job.mp3File = u"Show.[20240102].showrm.mp3";
            // The stage logs the repeat message itself; the driver then adds the line that names
            // the earlier episode written into the folder below.
            LogText(kAlreadyDownloaded);
            return Outcome::Repeat();
          },
          0,
          {"* This file has already been downloaded.",
           "No new episode: today's programme is the same as Show.[20240101].showrm.mp3"}},
      Row{"failure",
          [](Job&) { return Failure(u"* Failed to open http://x/: gone"); },
          2,
          {"* Failed to open http://x/: gone"}},
      // Neither a signal nor the log window: nobody to name.
      Row{"abort", [](Job&) { return Outcome::Aborted(); }, 2, {"* aborted"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir dir;
    // This earlier episode is the one the repeat row's last line names.
    WriteFile(dir / "Show.[20240101].showrm.mp3", "ID3 the last episode");
    std::vector<std::string> entries;
    logState.observer = [&entries](std::u16string_view entry) {
      entries.push_back(ToNarrow(entry));
    };
    const auto done = [](Job&, const RunContext&) { return Outcome::Done(); };
    // The row's stage runs second, between two stages that always succeed, and the fourth entry is
    // left null.
    Stages stages{done, [&row](Job& job, const RunContext&) { return row.stage(job); }, done,
                  nullptr};
    Job job = MakeJob({u"http://x/", u"a", u"", u"Show", ToWide(dir.path())}, u"/");
    RunContext run;
    EXPECT_EQ(RunJob(stages, job, run), row.exitCode);
    // The observer is cleared before the ASSERT, which could return early and leave it holding a
    // reference to the destroyed entries.
    logState.observer = nullptr;
    ASSERT_GE(entries.size(), row.lastLines.size());
    // Only the last lastLines.size() entries are compared, so earlier log lines do not matter.
    EXPECT_EQ(std::vector<std::string>(entries.end() - row.lastLines.size(), entries.end()),
              row.lastLines);
  }
}

TEST(Program, ToolDiesWithTheProgram) {
  Tools tools(true, true);
  Process program({BinaryPath("driver_harness"), "child", "a", "", "T", "/tmp"}, tools.Options());
  ASSERT_TRUE(program.WaitForOutput("child ", std::chrono::seconds(10)));
  ASSERT_TRUE(program.WaitForOutput("\n", std::chrono::seconds(10)));
  pid_t child = std::stoi(program.out().substr(program.out().find("child ") + 6));
  ASSERT_TRUE(ProcessAlive(child));
  // SIGKILL cannot be caught, so the program gets no chance to stop its child on its own.
  program.Signal(SIGKILL);
  // A process killed by a signal is reported as 128 plus the signal's number, here 137.
  EXPECT_EQ(program.Wait(std::chrono::seconds(10)), 128 + SIGKILL);
  // The child gets up to 200 × 10 ms, two seconds, to die.
  for (int i = 0; i < 200 && ProcessAlive(child); ++i) usleep(10000);
  EXPECT_FALSE(ProcessAlive(child));
}

}  // namespace
}  // namespace airtrove::testing
