#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/files.h"
#include "tests/support.h"

namespace airtrove::platform {
namespace {

uint32_t RunToEnd(const std::string& commandLine, const Pipe* output = nullptr,
                  const std::string& folder = {}) {
  ChildProcess child;
  EXPECT_TRUE(child.Start(commandLine, output, folder)) << commandLine;
  while (!child.Wait(1000)) {
  }
  return child.Finish();
}

std::string ReadAll(Pipe& pipe) {
  pipe.CloseWriteEnd();
  std::string text;
  char buffer[4096];
  while (size_t count = pipe.Read(buffer, sizeof buffer)) text.append(buffer, count);
  return text;
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
  struct Row {
    const char* script;
    uint32_t code;
  };
  constexpr std::array<Row, 3> rows{{{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + 15}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.script);
    EXPECT_EQ(RunToEnd(std::string("\"/bin/sh\" -c \"") + row.script + "\""), row.code);
  }
}

TEST(ChildProcess, TerminatedChildEndsWithCodeOne) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("\"/bin/sleep\" 60", nullptr));
  int pid = child.Id();
  EXPECT_FALSE(child.Wait(20));
  child.Terminate();
  EXPECT_EQ(child.Finish(), 1u);
  EXPECT_FALSE(testing::ProcessAlive(pid));
}

TEST(ChildProcess, LaunchFailureGivesTheSystemsReason) {
  testing::ScopedTempDir dir;
  ChildProcess child;
  EXPECT_FALSE(child.Start("\"" + (dir / "missing") + "\" -x", nullptr));
  EXPECT_EQ(ErrorMessage(LastError()), "No such file or directory");
  EXPECT_FALSE(child.Start("\"" + dir.path() + "\"", nullptr));  // a folder is no program
  EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, GetsOnlyTheStandardDescriptorsAndOutputIntoThePipe) {
  Pipe pipe;
  ASSERT_TRUE(pipe.Open());
  // A descriptor the program holds without close-on-exec (as libcurl's sockets are).
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // ls lists its own descriptors: the three standard ones and the folder it reads (3).
  EXPECT_EQ(RunToEnd("\"/bin/ls\" /proc/self/fd", &pipe), 0u);
  close(leaked);
  EXPECT_EQ(ReadAll(pipe), "0\n1\n2\n3\n");
}

TEST(ChildProcess, ReadsTheNullDeviceWritesErrorsIntoThePipeAndRunsInItsFolder) {
  testing::ScopedTempDir dir;
  Pipe pipe;
  ASSERT_TRUE(pipe.Open());
  // A child that reads its input (as MPlayer's -slave does) gets nothing from the program's.
  EXPECT_EQ(RunToEnd("\"/bin/sh\" -c \"readlink /proc/self/fd/0; cat; echo oops >&2; pwd\"", &pipe,
                     dir.path()),
            0u);
  EXPECT_EQ(ReadAll(pipe), "/dev/null\noops\n" + dir.path() + "\n");
  EXPECT_EQ(CurrentDirectory().find(dir.path()), std::string::npos);

  ChildProcess child;
  EXPECT_FALSE(child.Start("\"/bin/true\"", nullptr, dir / "missing"));
  EXPECT_EQ(ErrorMessage(LastError()), "No such file or directory");
  EXPECT_FALSE(child.Running());
}

TEST(ChildProcess, TerminateEndsWhatTheChildStartedToo) {
  Pipe pipe;
  ASSERT_TRUE(pipe.Open());
  ChildProcess child;
  ASSERT_TRUE(child.Start("\"/bin/sh\" -c \"sleep 60 & echo $!; wait\"", &pipe));
  char buffer[64] = {};
  ASSERT_GT(pipe.Read(buffer, sizeof buffer - 1), 0u);
  pid_t grandchild = std::stoi(buffer);
  ASSERT_TRUE(testing::ProcessAlive(grandchild));
  child.Terminate();
  EXPECT_EQ(child.Finish(), 1u);
  // The grandchild was killed with its group and, its parent gone, reaped by Finish.
  EXPECT_FALSE(testing::ProcessAlive(grandchild));
}

TEST(ChildProcess, WhatTheChildLeftRunningEndsWithIt) {
  Pipe pipe;
  ASSERT_TRUE(pipe.Open());
  ChildProcess child;
  ASSERT_TRUE(child.Start("\"/bin/sh\" -c \"sleep 60 & echo $!; exit 3\"", &pipe));
  char buffer[64] = {};
  ASSERT_GT(pipe.Read(buffer, sizeof buffer - 1), 0u);
  pid_t grandchild = std::stoi(buffer);
  while (!child.Wait(1000)) {
  }
  EXPECT_EQ(child.Finish(), 3u);
  for (int i = 0; i < 200 && testing::ProcessAlive(grandchild); ++i) usleep(10000);
  EXPECT_FALSE(testing::ProcessAlive(grandchild));
}

// The process id at the start of what the child wrote into pipe.
pid_t ReadProcessId(Pipe& pipe) {
  char buffer[64] = {};
  EXPECT_GT(pipe.Read(buffer, sizeof buffer - 1), 0u);
  return static_cast<pid_t>(std::atol(buffer));
}

TEST(ChildProcess, WhatTheChildLeftOutsideItsGroupEndsWithIt) {
  struct Row {
    const char* name;
    const char* script;  // writes the process id of what it leaves behind
    bool terminate;
  };
  // In the first two rows the process left behind writes its own id from its own session.
  constexpr std::array<Row, 3> rows{{
      {"a sleep in a session of its own, left by a child that ends",
       "setsid sh -c 'echo $$; exec sleep 60' & exit 0", false},
      {"the same, and the child terminated",
       "setsid sh -c 'echo $$; exec sleep 60' & exec sleep 60", true},
      // Once the middle process is ended, its own child is re-parented to the program in turn.
      {"two sessions deep", "setsid sh -c 'setsid sleep 60 & echo $!; exec sleep 60' & exit 0",
       false},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Pipe pipe;
    ASSERT_TRUE(pipe.Open());
    ChildProcess child;
    ASSERT_TRUE(child.Start(std::string("\"/bin/sh\" -c \"") + row.script + "\"", &pipe));
    pid_t left = ReadProcessId(pipe);
    ASSERT_GT(left, 0);
    EXPECT_TRUE(testing::ProcessAlive(left));
    if (row.terminate) child.Terminate();
    while (!child.Wait(1000)) {
    }
    child.Finish();
    EXPECT_FALSE(testing::ProcessAlive(left));
  }
}

TEST(ChildProcess, WhatTheProgramStartedOtherwiseOutlivesTheChild) {
  ChildProcess first;
  ASSERT_TRUE(first.Start("\"/bin/sleep\" 60", nullptr));
  // Started after the first: another tool, and a program started without ChildProcess (in the
  // program's own process group, as a browser opened for the help page is).
  ChildProcess second;
  ASSERT_TRUE(second.Start("\"/bin/sleep\" 60", nullptr));
  testing::Process helper({"/bin/sleep", "60"}, {});
  first.Terminate();
  EXPECT_EQ(first.Finish(), 1u);
  EXPECT_TRUE(second.Running());
  EXPECT_TRUE(testing::ProcessAlive(second.Id()));
  EXPECT_TRUE(testing::ProcessAlive(helper.pid()));
  second.Terminate();
  EXPECT_EQ(second.Finish(), 1u);
  EXPECT_TRUE(testing::ProcessAlive(helper.pid()));
}

TEST(ChildProcess, LowerPriorityMakesTheChildNiceFive) {
  ChildProcess child;
  ASSERT_TRUE(child.Start("\"/bin/sleep\" 60", nullptr));
  child.LowerPriority();
  std::ifstream stat("/proc/" + std::to_string(child.Id()) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(content.substr(content.rfind(')') + 2));
  std::string field;
  for (int i = 0; i < 17; ++i) fields >> field;  // the 19th field of stat is the nice value
  EXPECT_EQ(field, "5");
  child.Terminate();
  child.Finish();
}

TEST(ChildProcess, DestructorKillsARunningChild) {
  int pid;
  {
    ChildProcess child;
    ASSERT_TRUE(child.Start("\"/bin/sleep\" 60", nullptr));
    pid = child.Id();
  }
  EXPECT_FALSE(testing::ProcessAlive(pid));
}

}  // namespace
}  // namespace airtrove::platform
