// The whole job with the real MPlayer and LAME against the demonstration station on 127.0.0.1.
// The station sends unpaced, so a programme of a minute is captured in about a second.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/station.h"
#include "tests/support.h"

namespace airtrove::testing {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kMarker[] = "Today's programme";
constexpr char kBefore[] = "Earlier programmes";
constexpr char kTitle[] = "Brassmoor Radio";

// One run of the program on the given day (10:00 local time) into folder.
RunResult RunJob(const Station& station, const std::string& folder, const std::string& day) {
  Process::Options options;
  options.env = {{"PATH", "/usr/bin:/bin"},
                 // libfaketime is preloaded before the sanitizer's runtime
                 {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
                 // Only the date is faked: the program's bounded waits need a clock that runs.
                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"}};
  options.prefix = {"/usr/bin/faketime", day + " 10:00:00"};
  return RunToEnd({BinaryPath("airtrove"), station.url(), kMarker, kBefore, kTitle, folder},
                  options);
}

std::string Episode(const std::string& day, const std::string& stream = "showrm") {
  return std::string(kTitle) + ".[" + day + "]." + stream + ".mp3";
}

TEST(EndToEnd, FirstRunCapturesEncodesAndListsTheEpisode) {
  Station station({"--seconds", "40"});
  ScopedTempDir dir;
  RunResult run = RunJob(station, dir.path(), "2026-03-04");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  const std::string episode = Episode("20260304");
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{".BRASSMOOR RADIO.lock", ".Brassmoor Radio.last-run", episode,
                                      std::string(kTitle) + ".xml"}));
  EXPECT_NEAR(MediaDuration(dir / episode), 40.0, 1.5);
  for (const char* heading :
       {"Downloading rm...", "Converting to wav...", "Finding start...", "Converting to mp3",
        "Finished converting to mp3.", "Finished download+conversion.", "Updated podcast "}) {
    EXPECT_THAT(run.out, HasSubstr(heading));
  }
  std::string feed = ReadFile(dir / (std::string(kTitle) + ".xml"));
  EXPECT_THAT(feed, HasSubstr("<title>" + episode + "</title>"));
  EXPECT_THAT(feed, HasSubstr("Brassmoor%20Radio.%5B20260304%5D.showrm.mp3\" length=\""));
  // The tools' lines without the carriage returns that redraw them, and the new episode last.
  EXPECT_THAT(run.out, Not(HasSubstr("\r")));
  EXPECT_THAT(run.out, EndsWith("\nNew episode " + episode + "\n"));

  // The same day again: today's episode is there, so no tool runs; only the feed is rewritten.
  RunResult again = RunJob(station, dir.path(), "2026-03-04");
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_THAT(again.out, Not(HasSubstr("Downloading rm")));
  EXPECT_THAT(again.out, Not(HasSubstr("mplayer")));
  EXPECT_THAT(again.out, HasSubstr("Updated podcast "));

  // Another day, the same programme: the new episode repeats the last one and is dropped.
  RunResult repeat = RunJob(station, dir.path(), "2026-03-05");
  EXPECT_EQ(repeat.exitCode, 0) << repeat.out;
  EXPECT_THAT(repeat.out, EndsWith("\n* This file has already been downloaded.\nNo new episode: "
                                   "today's programme is the same as " +
                                   episode + "\n"));
  EXPECT_FALSE(Exists(dir / Episode("20260305")));
  EXPECT_TRUE(Exists(dir / episode));
}

TEST(EndToEnd, StartTimeShortensTheEpisode) {
  Station station({"--seconds", "30", "--start", "10"});
  ScopedTempDir dir;
  RunResult run = RunJob(station, dir.path(), "2026-03-04");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr(" -ss 10 "));
  EXPECT_NEAR(MediaDuration(dir / Episode("20260304")), 20.0, 1.5);
}

// MPlayer exits 0 when the station closes the stream early; the capture's own header says how
// long it should be, so the day's episode is not published short, and the next run captures
// again.
TEST(EndToEnd, AStreamThatEndsEarlyIsNoEpisodeAndTheNextRunCapturesAgain) {
  ScopedTempDir dir;
  {
    Station station({"--seconds", "60", "--close-after", "15"});
    RunResult run = RunJob(station, dir.path(), "2026-03-04");
    EXPECT_EQ(run.exitCode, 2) << run.out;
    EXPECT_THAT(run.out, HasSubstr("* the stream ended at 0:1"));
    EXPECT_THAT(run.out, HasSubstr(" of 1:00"));
    EXPECT_THAT(run.out, Not(HasSubstr("Converting to wav")));
    EXPECT_FALSE(Exists(dir / Episode("20260304")));
    EXPECT_FALSE(Exists(dir / (std::string(kTitle) + ".xml")));
  }
  Station whole({"--seconds", "60"});
  RunResult rerun = RunJob(whole, dir.path(), "2026-03-04");
  ASSERT_EQ(rerun.exitCode, 0) << rerun.out;
  EXPECT_THAT(rerun.out, HasSubstr("Downloading rm..."));
  EXPECT_NEAR(MediaDuration(dir / Episode("20260304")), 60.0, 1.5);
}

TEST(EndToEnd, RefusedStreamIsAFailedCapture) {
  struct Row {
    std::vector<std::string> fault;
    std::string reason;
  };
  for (const Row& row :
       {Row{{"--server-type", "Acme Streaming Server 1.0"},
            "The server is no RealAudio server that MPlayer can record from."},
        Row{{"--describe-404"}, "The server refused the stream: RTSP/1.0 404 Not Found."}}) {
    SCOPED_TRACE(row.fault.front());
    std::vector<std::string> options{"--seconds", "10"};
    options.insert(options.end(), row.fault.begin(), row.fault.end());
    Station station(options);
    ScopedTempDir dir;
    RunResult run = RunJob(station, dir.path(), "2026-03-04");
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_THAT(run.out, HasSubstr("* failed to create " + std::string(kTitle) +
                                   ".[20260304].showrm.rm\n" + row.reason + "\n"));
    // No empty capture is left behind.
    EXPECT_EQ(ListFolder(dir.path()),
              (std::vector<std::string>{".BRASSMOOR RADIO.lock", ".Brassmoor Radio.last-run"}));
    EXPECT_THAT(run.out, Not(HasSubstr("Converting to wav")));
    EXPECT_FALSE(Exists(dir / (std::string(kTitle) + ".xml")));
  }
}

TEST(EndToEnd, TerminationDuringTheCaptureAbortsTheJob) {
  Station station({"--seconds", "120", "--paced"});
  ScopedTempDir dir;
  Process::Options options;
  options.env = {{"PATH", "/usr/bin:/bin"}};
  Process program(
      {BinaryPath("airtrove"), station.url(), kMarker, kBefore, "Abort Test", dir.path()}, options);
  // MPlayer's own progress reaches the log once the capture is under way.
  ASSERT_TRUE(program.WaitForOutput("dump: ", std::chrono::seconds(30))) << program.out();
  ASSERT_EQ(RunToEnd({"/usr/bin/pgrep", "-f", "dumpfile Abort Test"}).exitCode, 0);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(std::chrono::seconds(20)), 2);
  EXPECT_THAT(program.out(), Not(HasSubstr("Converting to wav")));
  EXPECT_THAT(program.out(), EndsWith("\n* aborted by SIGTERM\n"));
  RunResult mplayers = RunToEnd({"/usr/bin/pgrep", "-f", "dumpfile Abort Test"});
  EXPECT_NE(mplayers.exitCode, 0) << "an MPlayer still runs: " << mplayers.out;
}

}  // namespace
}  // namespace airtrove::testing
