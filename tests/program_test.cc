// The program as a process: tool check, usage, the run driver's exit codes, abort by signal.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support.h"

namespace airtrove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A folder with the two tools as the test wants them (an empty file stands in for a tool here).
struct Tools {
  ScopedTempDir dir;
  Tools(bool mplayer, bool lame) {
    if (mplayer) WriteFile(dir / "mplayer", "#!/bin/sh\n", 0755);
    if (lame) WriteFile(dir / "lame", "#!/bin/sh\n", 0755);
  }
  Process::Options Options() const { return {{{"PATH", dir.path()}}, dir.path(), {}}; }
};

TEST(Program, MissingToolNamesMplayerFirstAndExitsOne) {
  struct Row {
    bool mplayer, lame;
    const char* named;
  };
  for (const Row& row : std::array<Row, 3>{{{false, false, "mplayer"},
                                             {false, true, "mplayer"},
                                             {true, false, "lame"}}}) {
    SCOPED_TRACE(row.named);
    Tools tools(row.mplayer, row.lame);
    RunResult result = RunToEnd({BinaryPath("airtrove"), "http://x/", "a", "", "T", "/tmp"}, tools.Options());
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, std::string("We need ") + row.named +
                              " to have been installed.\nClick OK to go online and read "
                              "instructions\n");
    EXPECT_EQ(result.out, "");
  }
}

TEST(Program, FolderNamedMplayerPassesTheToolCheck) {
  Tools tools(false, true);
  mkdir((tools.dir / "mplayer").c_str(), 0755);
  RunResult result = RunToEnd({BinaryPath("driver_harness"), "ok", "a", "", "T", "/tmp"}, tools.Options());
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(Program, HelpAndVersionNeedNoTools) {
  Tools none(false, false);
  RunResult help = RunToEnd({BinaryPath("airtrove"), "--help"}, none.Options());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage: airtrove WEBPAGE AFTER-TEXT BEFORE-TEXT TITLE DIRECTORY"));
  EXPECT_THAT(help.out, HasSubstr("30 7 * * * "));
  RunResult version = RunToEnd({BinaryPath("airtrove"), "--version"}, none.Options());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_THAT(version.out, HasSubstr("airtrove "));
}

TEST(Program, IncompleteSettingsWithoutDisplayPrintUsageAndExitTwo) {
  Tools tools(true, true);
  const std::array<std::array<const char*, 5>, 4> incomplete{{{"http://x/", "", "", "T", "/tmp"},
                                                               {"", "a", "", "T", "/tmp"},
                                                               {"http://x/", "a", "b", "", "/tmp"},
                                                               {"http://x/", "a", "b", "T", ""}}};
  for (const auto& args : incomplete) {
    RunResult result = RunToEnd({BinaryPath("driver_harness"), args[0], args[1], args[2], args[3], args[4]},
                           tools.Options());
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_THAT(result.err, HasSubstr("Usage: airtrove"));
    EXPECT_THAT(result.out, Not(HasSubstr("stage one")));
  }
  RunResult four = RunToEnd({BinaryPath("driver_harness"), "http://x/", "a", "b", "T"}, tools.Options());
  EXPECT_EQ(four.exitCode, 2);
}

TEST(Program, StagesRunInOrderAndOneMarkerIsEnough) {
  Tools tools(true, true);
  RunResult after = RunToEnd({BinaryPath("driver_harness"), "ok", "a", "", "T", "/tmp"}, tools.Options());
  EXPECT_EQ(after.exitCode, 0);
  EXPECT_EQ(after.out, "stage one\nstage two\nstage three\n");
  RunResult before = RunToEnd({BinaryPath("driver_harness"), "ok", "", "b", "T", "/tmp", "extra"},
                         tools.Options());
  EXPECT_EQ(before.exitCode, 0);
}

TEST(Program, FailedFirstStageStopsTheJobWithExitTwo) {
  Tools tools(true, true);
  RunResult result = RunToEnd({BinaryPath("driver_harness"), "fail", "a", "", "T", "/tmp"}, tools.Options());
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.out, "stage one\n* stage one failed\n");
}

TEST(Program, TerminationSignalAbortsTheRunningChild) {
  Tools tools(true, true);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    Process program({BinaryPath("driver_harness"), "child", "a", "", "T", "/tmp"}, tools.Options());
    ASSERT_TRUE(program.WaitForOutput("child ", std::chrono::seconds(10)));
    ASSERT_TRUE(program.WaitForOutput("\n", std::chrono::seconds(10)));
    size_t at = program.out().find("child ") + 6;
    pid_t child = std::stoi(program.out().substr(at));
    ASSERT_TRUE(ProcessAlive(child));
    program.Signal(signal);
    EXPECT_EQ(program.Wait(std::chrono::seconds(10)), 2);
    EXPECT_FALSE(ProcessAlive(child));
    EXPECT_THAT(program.out(), Not(HasSubstr("stage two")));
  }
}

TEST(Program, ToolDiesWithTheProgram) {
  Tools tools(true, true);
  Process program({BinaryPath("driver_harness"), "child", "a", "", "T", "/tmp"}, tools.Options());
  ASSERT_TRUE(program.WaitForOutput("child ", std::chrono::seconds(10)));
  ASSERT_TRUE(program.WaitForOutput("\n", std::chrono::seconds(10)));
  pid_t child = std::stoi(program.out().substr(program.out().find("child ") + 6));
  ASSERT_TRUE(ProcessAlive(child));
  program.Signal(SIGKILL);
  EXPECT_EQ(program.Wait(std::chrono::seconds(10)), 128 + SIGKILL);
  for (int i = 0; i < 200 && ProcessAlive(child); ++i) usleep(10000);
  EXPECT_FALSE(ProcessAlive(child));
}

}  // namespace
}  // namespace airtrove::testing
