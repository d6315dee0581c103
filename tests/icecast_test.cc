// Live radio from Icecast as Debian has it, fed by ffmpeg as stations feed it: MP3 and AAC mounts
// with a name and without one (Icecast then sends no icy-name and, to a browser's user agent, a
// false length), and a source that drops out and comes back.
#include "tests/icecast.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/station.h"
#include "tests/support.h"

namespace airtrove::testing {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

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

TEST(Icecast, EveryKindOfMountIsRecordedForTheLength) {
  struct Row {
    const char* mount;
    IcecastAudio audio;
    const char* name;    // the mount's icy-name; empty: none
    const char* stream;  // the episode's stream part
    const char* extension;
  };
  const std::array rows{
      Row{"/named.mp3", IcecastAudio::mp3, "Radio Airtrove", "namedmp3", "mp3"},
      Row{"/plain.mp3", IcecastAudio::mp3, "", "plainmp3", "mp3"},
      Row{"/named.aac", IcecastAudio::aac, "Radio Airtrove", "namedaac", "m4a"},
      Row{"/plain.aac", IcecastAudio::aac, "", "plainaac", "m4a"},
  };
  IcecastServer server;
  std::vector<std::unique_ptr<IcecastSource>> sources;
  for (const Row& row : rows) {
    sources.push_back(std::make_unique<IcecastSource>(server, row.mount, row.audio, row.name));
    ASSERT_TRUE(sources.back()->Start()) << row.mount;
  }
  // The four recordings at once, each into a folder of its own.
  std::vector<std::unique_ptr<ScopedTempDir>> folders;
  std::vector<std::unique_ptr<Process>> jobs;
  for (const Row& row : rows) {
    folders.push_back(std::make_unique<ScopedTempDir>());
    jobs.push_back(std::make_unique<Process>(
        Record("6s", server.Url(row.mount), folders.back()->path()), OnTheDay(kDay)));
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].mount);
    ASSERT_EQ(jobs[i]->Wait(seconds(60)), 0) << jobs[i]->out();
    EXPECT_THAT(jobs[i]->out(), HasSubstr("recording the live stream for 0:06"));
    EXPECT_THAT(jobs[i]->out(), Not(HasSubstr("is not audio")));
    EXPECT_NEAR(MediaDuration(*folders[i] / Episode(rows[i].stream, rows[i].extension)), 6.0, 0.5);
  }
}

TEST(Icecast, ASourceThatDropsOutIsWaitedForAndTheGapLogged) {
  IcecastServer server;
  IcecastSource source(server, "/plain.mp3", IcecastAudio::mp3);
  ASSERT_TRUE(source.Start());
  ScopedTempDir dir;
  Process job(Record("15s", server.Url("/plain.mp3"), dir.path()), OnTheDay(kDay));
  ASSERT_TRUE(job.WaitForOutput("recording the live stream", seconds(30))) << job.out();
  std::this_thread::sleep_for(seconds(3));
  // The encoder goes: Icecast closes the mount and its listeners, and answers 404 until it is
  // back.
  source.Stop();
  std::this_thread::sleep_for(seconds(3));
  ASSERT_TRUE(source.Start());
  ASSERT_EQ(job.Wait(seconds(60)), 0) << job.out();
  EXPECT_THAT(job.out(), HasSubstr("* the stream broke off at 0:0"));
  EXPECT_THAT(job.out(), HasSubstr("the stream is back after a gap of 0:0"));
  double recorded = MediaDuration(dir / Episode("plainmp3"));
  EXPECT_GT(recorded, 7.0);
  EXPECT_LT(recorded, 15.5);
}

}  // namespace
}  // namespace airtrove::testing
