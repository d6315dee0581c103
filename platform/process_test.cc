#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support.h"

namespace airtrove::platform {
namespace {

uint32_t RunToEnd(const std::string& commandLine, const Pipe* output = nullptr) {
  ChildProcess child;
  EXPECT_TRUE(child.Start(commandLine, output)) << commandLine;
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
  // The shell lists its own descriptors through ls, whose listing holds only the shell's.
  EXPECT_EQ(RunToEnd("\"/bin/sh\" -c \"ls /proc/$$/fd | tr '\\n' ' '\"", &pipe), 0u);
  close(leaked);
  EXPECT_EQ(ReadAll(pipe), "0 1 2 ");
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
