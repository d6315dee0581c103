#include "log/log.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

// What a child does, one line of the fake tool's script each: "raw HEX" writes bytes, "sleep MS"
// pauses, "flood N" writes N bytes.
std::string Raw(std::string_view bytes) {
  std::string line = "* raw ";
  char hex[3];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "%02x", c);
    line += hex;
  }
  return line + "\n";
}
std::string Sleep(int milliseconds) { return "* sleep " + std::to_string(milliseconds) + "\n"; }
std::string Flood(const std::string& count) { return "* flood " + count + "\n"; }

// Starts the pipe and its reader thread, watches the log, and shuts both down at the end.
class ChildOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartChildOutput());
    ForgetToolOutput();
    logState.observer = [this](std::u16string_view entry) { entries.emplace_back(entry); };
    testing::CopyFakeTool(tool);
  }
  void TearDown() override {
    logState.observer = nullptr;
    StopChildOutput();
    logState.pendingOutput.clear();
    ForgetToolOutput();
  }

  // Starts the fake tool doing what script says, with its standard output into the log pipe.
  bool StartChild(platform::ChildProcess& child, const std::string& script) {
    testing::WriteFile(tool + ".script", script);
    return child.Start("\"" + tool + "\"", &logState.childOutput);
  }

  // Runs the fake tool doing what script says, to its end.
  void RunChild(const std::string& script) {
    platform::ChildProcess child;
    ASSERT_TRUE(StartChild(child, script));
    AwaitEnd(child);
  }

  // Waits for the child to end, successfully.
  static void AwaitEnd(platform::ChildProcess& child) {
    while (!child.Wait(1000)) {
    }
    EXPECT_EQ(child.Finish(), 0u);
  }

  // Waits until the reader thread has collected size characters.
  void AwaitPending(size_t size) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(logState.logLock);
        if (logState.pendingOutput.size() >= size) return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    FAIL() << "the output did not arrive";
  }

  testing::ScopedTempDir folder;
  const std::string tool = folder / (std::string("tool") + testing::kProgramSuffix);
  std::vector<std::u16string> entries;
};

TEST_F(ChildOutputTest, OutputReadInSeveralChunksIsOneEntryPerPump) {
  RunChild(Raw("first ") + Sleep(100) + Raw("second\n") + Sleep(100) + Raw("caf\xc3\xa9"));
  AwaitPending(17);
  PumpMessages();
  EXPECT_EQ(entries, std::vector<std::u16string>{u"first second\ncaf\u00e9"});
  PumpMessages();  // nothing pending: no entry
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(ChildOutputTest, OutputPumpedInTwoPartsIsTwoEntries) {
  RunChild(Raw("half a li"));
  AwaitPending(9);
  PumpMessages();
  RunChild(Raw("ne\n"));
  AwaitPending(3);
  PumpMessages();
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"half a li", u"ne"}));
}

// A tool's progress line, redrawn after carriage returns and ended by its last words when the
// tool ends: the log, its file and the kept output show it once as it began and once as it ended,
// without the terminal's sequences.
TEST_F(ChildOutputTest, ARedrawnLineIsLoggedAsItBeganAndAsItEnded) {
  testing::ScopedTempDir dir;
  ASSERT_TRUE(StartLogFile(dir / "job.log"));
  platform::ChildProcess child;
  ASSERT_TRUE(StartChild(child, Raw("\x1b[1mstart\x1b[0m\n1%\r") + Sleep(300) +
                                    Raw("2%\x1b[K\r3%\r") + Sleep(300) + Raw("100%")));
  while (!child.Wait(10)) PumpMessages();
  EXPECT_EQ(child.Finish(), 0u);
  FlushChildOutput();
  StopLogFile();
  // How the lines are shared out among the pumps' entries depends on when the pieces arrive; what
  // the log holds does not.
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), u"100%");
  EXPECT_EQ(logState.lastToolOutput, u"start\n1%\n100%\n");
  EXPECT_EQ(testing::ReadFile(dir / "job.log"), "start\n1%\n100%\n");
}

TEST_F(ChildOutputTest, ZeroByteCutsOnlyItsOwnChunk) {
  RunChild(Raw(std::string_view("ab\0cd", 5)) + Sleep(200) + Raw("ef"));
  AwaitPending(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  PumpMessages();
  EXPECT_EQ(entries, std::vector<std::u16string>{u"abef"});
}

TEST_F(ChildOutputTest, ReaderThreadEndsOnceNoChildHoldsThePipe) {
  RunChild(Raw("done"));
  auto start = std::chrono::steady_clock::now();
  StopChildOutput();  // joins the reader thread: it must end by itself
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(logState.readerThread.joinable());
  ASSERT_TRUE(StartChildOutput());  // for TearDown
}

#ifndef _WIN32  // the shell leaves the process behind
TEST_F(ChildOutputTest, ShutdownDoesNotWaitForABackgroundProcessHoldingThePipe) {
  // The tool ends at once, but leaves a process behind, out of its group's reach, that keeps its
  // standard output.
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start("\"/bin/sh\" -c \"setsid sleep 30 & echo $!\"", &logState.childOutput));
  AwaitEnd(child);
  AwaitPending(2);
  PumpMessages();
  ASSERT_EQ(entries.size(), 1u);
  int straggler = std::stoi(ToNarrow(entries[0]));

  auto start = std::chrono::steady_clock::now();
  StopChildOutput();
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            kReaderShutdownWait + std::chrono::seconds(3));
  EXPECT_FALSE(logState.readerThread.joinable());
  kill(straggler, SIGKILL);
  ASSERT_TRUE(StartChildOutput());  // for TearDown
}
#endif

TEST_F(ChildOutputTest, FlushLogsAllAToolWroteBeforeWhatFollows) {
  for (int run = 0; run < 20; ++run) {
    entries.clear();
    RunChild(Raw("last words"));
    FlushChildOutput();
    LogText(u"next heading");
    ASSERT_EQ(entries, (std::vector<std::u16string>{u"last words", u"next heading"})) << run;
  }
}

TEST_F(ChildOutputTest, OutputBeyondTheBoundIsCountedNotKept) {
  constexpr size_t kWritten = kMaxPendingOutput + 300000;
  RunChild(Flood(std::to_string(kWritten)));
  FlushChildOutput();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_LE(entries[0].size(), kMaxPendingOutput);
  std::string dropped = ToNarrow(entries[1]);
  ASSERT_TRUE(dropped.starts_with("[")) << dropped;
  EXPECT_EQ(dropped,
            "[" + std::to_string(kWritten - entries[0].size()) + " bytes of tool output left out]");
}

TEST(LogText, StandardOutputShowsControlCharactersEscaped) {
  ::testing::internal::CaptureStdout();
  LogText(
      u"a\x1b]0;retitled\x07"
      u"b\tc\r\nd\re\u009b"
      u"1m\x7f\u00e9");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "a\\x1b]0;retitled\\x07"
            "b\tc\nd\re\\u009b"
            "1m\\x7f\xc3\xa9\n");
}

TEST_F(ChildOutputTest, AFloodingChildDoesNotKeepThePumpGoing) {
  platform::ChildProcess child;
  ASSERT_TRUE(StartChild(child, Flood("forever")));
  AwaitPending(kMaxPendingOutput / 2);
  // A pump that kept going would end once the flood is stopped and the pipe drained.
  logState.observer = [&](std::u16string_view entry) {
    entries.emplace_back(entry);
    if (entries.size() == 5) child.Terminate();
  };
  PumpMessages();
  // The output collected so far, and perhaps the count of what was left out.
  EXPECT_LE(entries.size(), 2u);
  child.Terminate();
  child.Finish();
}

TEST(LogText, ObserverSeesEachEntryAsGiven) {
  std::vector<std::u16string> entries;
  logState.observer = [&](std::u16string_view entry) { entries.emplace_back(entry); };
  LogText(u"");
  LogText(u"\r\n\r\n------------\r\nheading");
  logState.observer = nullptr;
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"", u"\r\n\r\n------------\r\nheading"}));
}

}  // namespace
}  // namespace airtrove
