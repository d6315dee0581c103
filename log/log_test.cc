#include "log/log.h"

#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "util/text.h"

namespace airtrove {
namespace {

// Starts the pipe and its reader thread, watches the log, and shuts both down at the end.
class ChildOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(StartChildOutput());
    logState.observer = [this](std::u16string_view entry) { entries.emplace_back(entry); };
  }
  void TearDown() override {
    logState.observer = nullptr;
    StopChildOutput();
    logState.pendingOutput.clear();
  }

  // Runs a shell command with its standard output into the log pipe, to its end.
  void RunChild(const std::string& script) {
    platform::ChildProcess child;
    ASSERT_TRUE(child.Start("\"/bin/sh\" -c \"" + script + "\"", &logState.childOutput));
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

  std::vector<std::u16string> entries;
};

TEST_F(ChildOutputTest, OutputReadInSeveralChunksIsOneEntryPerPump) {
  RunChild("printf 'first '; sleep 0.1; printf 'second\\n'; sleep 0.1; printf 'caf\\303\\251'");
  AwaitPending(17);
  PumpMessages();
  EXPECT_EQ(entries, std::vector<std::u16string>{u"first second\ncaf\u00e9"});
  PumpMessages();  // nothing pending: no entry
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(ChildOutputTest, OutputPumpedInTwoPartsIsTwoEntries) {
  RunChild("printf 'half a li'");
  AwaitPending(9);
  PumpMessages();
  RunChild("printf 'ne\\n'");
  AwaitPending(3);
  PumpMessages();
  EXPECT_EQ(entries, (std::vector<std::u16string>{u"half a li", u"ne\n"}));
}

TEST_F(ChildOutputTest, ZeroByteCutsOnlyItsOwnChunk) {
  RunChild("printf 'ab\\000cd'; sleep 0.2; printf 'ef'");
  AwaitPending(4);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  PumpMessages();
  EXPECT_EQ(entries, std::vector<std::u16string>{u"abef"});
}

TEST_F(ChildOutputTest, ReaderThreadEndsOnceNoChildHoldsThePipe) {
  RunChild("printf done");
  auto start = std::chrono::steady_clock::now();
  StopChildOutput();  // joins the reader thread: it must end by itself
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_FALSE(logState.readerThread.joinable());
  ASSERT_TRUE(StartChildOutput());  // for TearDown
}

TEST_F(ChildOutputTest, ShutdownDoesNotWaitForABackgroundProcessHoldingThePipe) {
  // The tool ends at once, but leaves a process behind, out of its group's reach, that keeps its
  // standard output.
  RunChild("setsid sleep 30 & echo $!");
  AwaitPending(2);
  PumpMessages();
  ASSERT_EQ(entries.size(), 1u);
  int straggler = std::stoi(ToNarrow(entries[0]));

  auto start = std::chrono::steady_clock::now();
  StopChildOutput();
  EXPECT_LT(std::chrono::steady_clock::now() - start, kReaderShutdownWait + std::chrono::seconds(3));
  EXPECT_FALSE(logState.readerThread.joinable());
  kill(straggler, SIGKILL);
  ASSERT_TRUE(StartChildOutput());  // for TearDown
}

TEST_F(ChildOutputTest, FlushLogsAllAToolWroteBeforeWhatFollows) {
  for (int run = 0; run < 20; ++run) {
    entries.clear();
    RunChild("printf 'last words'");
    FlushChildOutput();
    LogText(u"next heading");
    ASSERT_EQ(entries, (std::vector<std::u16string>{u"last words", u"next heading"})) << run;
  }
}

TEST_F(ChildOutputTest, OutputBeyondTheBoundIsCountedNotKept) {
  constexpr size_t kWritten = kMaxPendingOutput + 300000;
  RunChild("head -c " + std::to_string(kWritten) + " /dev/zero | tr '\\000' x");
  FlushChildOutput();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_LE(entries[0].size(), kMaxPendingOutput);
  std::string dropped = ToNarrow(entries[1]);
  ASSERT_TRUE(dropped.starts_with("[")) << dropped;
  EXPECT_EQ(dropped, "[" + std::to_string(kWritten - entries[0].size()) +
                         " bytes of tool output left out]");
}

TEST(LogText, StandardOutputShowsControlCharactersEscaped) {
  ::testing::internal::CaptureStdout();
  LogText(u"a\x1b]0;retitled\x07" u"b\tc\r\nd\re\u009b" u"1m\x7f\u00e9");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "a\\x1b]0;retitled\\x07" "b\tc\nd\re\\u009b" "1m\\x7f\xc3\xa9\n");
}

TEST_F(ChildOutputTest, AFloodingChildDoesNotKeepThePumpGoing) {
  platform::ChildProcess child;
  ASSERT_TRUE(child.Start("\"/usr/bin/yes\" flood", &logState.childOutput));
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
