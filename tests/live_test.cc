// Live radio recorded for a set length (--length), with the real tools against the station's live
// streams: an MP3 stream paced at its bit rate and a live HLS playlist; dropouts, an abort, and a
// programme on demand cut to the length.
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

using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

constexpr char kTitle[] = "Live Radio";
constexpr char kDay[] = "2026-03-04";

std::vector<std::string> Record(const std::string& length, const std::string& address,
                                const std::string& folder) {
  return {BinaryPath("airtrove"), "--length", length, address, "", "", kTitle, folder};
}

// Today's episode of the stream: an MP3 file, or an .m4a one where the station sends AAC.
std::string Episode(const std::string& stream, const std::string& extension = "mp3") {
  return std::string(kTitle) + ".[20260304]." + stream + "." + extension;
}

std::string FeedFile() { return std::string(kTitle) + ".xml"; }

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Live, AnMp3StreamIsRecordedForTheLengthAndIsTheEpisodeAsItIs) {
  Station station({"--seconds", "30"});
  ScopedTempDir dir;
  const Clock::time_point start = Clock::now();
  RunResult run = RunToEnd(Record("20s", station.Address("/live.mp3"), dir.path()), OnTheDay(kDay));
  const double wall = SecondsSince(start);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("recording the live stream for 0:20"));
  EXPECT_THAT(run.out, Not(HasSubstr("lame")));
  EXPECT_NEAR(MediaDuration(dir / Episode("livemp3")), 20.0, 1.0);
  // The length ends it: well before a recording left to run on would end (the bound allows for a
  // loaded machine).
  EXPECT_LT(wall, 35.0);
  EXPECT_THAT(ReadFile(dir / FeedFile()), HasSubstr(".livemp3.mp3"));
  // No metadata was asked for, so none was mixed into the audio.
  EXPECT_THAT(station.log(), Not(HasSubstr("Icy-MetaData")));
}

TEST(Live, AStreamThatDropsIsReconnectedAndTheGapLogged) {
  Station station({"--seconds", "30", "--live-drop", "10:3"});
  ScopedTempDir dir;
  RunResult run = RunToEnd(Record("20s", station.Address("/live.mp3"), dir.path()), OnTheDay(kDay));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("* the stream broke off at 0:"));
  EXPECT_THAT(run.out, HasSubstr("the stream is back after a gap of 0:0"));
  double seconds = MediaDuration(dir / Episode("livemp3"));
  EXPECT_GT(seconds, 14.0);
  EXPECT_LT(seconds, 20.5);
}

TEST(Live, ALiveHlsPlaylistIsRecordedWithFfmpeg) {
  Station station({"--seconds", "30"});
  ScopedTempDir dir;
  RunResult run =
      RunToEnd(Record("12s", station.Address("/live.m3u8"), dir.path()), OnTheDay(kDay));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("ffmpeg\" -nostdin"));
  EXPECT_THAT(run.out, HasSubstr(" -t 12 "));
  EXPECT_NEAR(MediaDuration(dir / Episode("livem3u8", "m4a")), 12.0, 1.0);
}

TEST(Live, ALiveSourceWithoutALengthFailsAtOnce) {
  Station station({"--seconds", "30", "--source", "live"});
  ScopedTempDir dir;
  RunResult run = RunToEnd({BinaryPath("airtrove"), station.url(), "Today's programme",
                            "Earlier programmes", kTitle, dir.path()},
                           OnTheDay(kDay));
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_THAT(run.out, HasSubstr("is a live stream: give the length to record with --length"));
  EXPECT_FALSE(Exists(dir / FeedFile()));
}

// Terminated half-way, a live recording publishes nothing and leaves its part; the next run of
// the day records anew.
TEST(Live, TerminationHalfWayPublishesNothingAndTheNextRunRecordsAnew) {
  Station station({"--seconds", "30"});
  ScopedTempDir dir;
  {
    Process first(Record("30s", station.Address("/live.mp3"), dir.path()), OnTheDay(kDay));
    ASSERT_TRUE(first.WaitForOutput("recording the live stream", seconds(30))) << first.out();
    ASSERT_TRUE(first.WaitForOutput("k\n", seconds(30))) << first.out();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(seconds(10)), 2);
    EXPECT_THAT(first.out(), HasSubstr("* aborted by SIGTERM"));
  }
  EXPECT_FALSE(Exists(dir / Episode("livemp3")));
  EXPECT_FALSE(Exists(dir / FeedFile()));
  EXPECT_TRUE(Exists(dir / (Episode("livemp3") + ".part")));

  RunResult rerun =
      RunToEnd(Record("5s", station.Address("/live.mp3"), dir.path()), OnTheDay(kDay));
  ASSERT_EQ(rerun.exitCode, 0) << rerun.out;
  EXPECT_NEAR(MediaDuration(dir / Episode("livemp3")), 5.0, 1.0);
}

TEST(Live, AProgrammeOnDemandIsCutToTheLength) {
  for (const char* source : {"mp3", "m4a"}) {
    SCOPED_TRACE(source);
    Station station({"--seconds", "30", "--source", source});
    ScopedTempDir dir;
    RunResult run = RunToEnd({BinaryPath("airtrove"), "--length", "10s", station.url(),
                              "Today's programme", "Earlier programmes", kTitle, dir.path()},
                             OnTheDay(kDay));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NEAR(MediaDuration(dir / Episode(std::string("show") + source, source)), 10.0, 1.0);
  }
}

}  // namespace
}  // namespace airtrove::testing
