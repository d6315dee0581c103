// The run driver over the real capture stage with stand-in tools: how a job ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/program.h"
#include "capture/download_and_convert.h"
#include "capture/episode_files.h"
#include "tests/capture_fixture.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using RunJobTest = CaptureTest;

TEST_F(RunJobTest, ARepeatEndsTheJobWithExitCodeZeroAndNoFeed) {
  MakeEpisodeNames(job, run.todayStamp);
  WriteFile(InFolder(ToNarrow(job.episodeFile)), "ID3 the same episode");
  WriteFile(folder / "Show.[20231225].showrm.mp3", "ID3 the same episode");
  bool feedWritten = false;
  Stages stages{[](Job&, const RunContext&) { return Outcome::Done(); }, DownloadAndConvert,
                [&feedWritten](Job&, const RunContext&) {
                  feedWritten = true;
                  return Outcome::Done();
                },
                nullptr};
  EXPECT_EQ(RunJob(stages, job, run), 0);
  EXPECT_FALSE(feedWritten);
  // Only the earlier episode stays, and the record that the run ended with a repeat.
  EXPECT_THAT(Files(), ::testing::ElementsAre(".Show.last-run", "Show.[20231225].showrm.mp3"));
  EXPECT_THAT(ReadFile(folder / ".Show.last-run"), ::testing::HasSubstr(" repeat\nNo new episode"));
  EXPECT_TRUE(Uses().empty());
}

}  // namespace
}  // namespace airtrove::testing
