// MP3 durations of real LAME files as the job encodes them, against ffprobe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "media/media_test_fixture.h"
#include "media/mp3.h"
#include "tests/support.h"

namespace airtrove {
namespace {

using testing::ScopedTempDir;

// A real MP3 made by LAME as the job makes one (-h -V9 -c) from a tone made by ffmpeg.
std::string MakeEpisode(const ScopedTempDir& dir, const std::string& name, double seconds, int rate,
                        int channels, const std::vector<std::string>& lameOptions = {}) {
  // The tone goes to a WAV file next to the MP3, and LAME encodes it into dir / name.
  std::string wav = dir / (name + ".wav");
  // ffmpeg's lavfi sine source makes a 330 Hz tone of the row's length, sample rate and channel
  // count. -y lets each row overwrite the last row's file of the same name.
  testing::RunResult tone =
      testing::RunToEnd({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                         "sine=frequency=330:duration=" + std::to_string(seconds), "-ar",
                         std::to_string(rate), "-ac", std::to_string(channels), wav});
  EXPECT_EQ(tone.exitCode, 0) << tone.err;
  // Extra options go after the job's own options and before the input and output paths, which come
  // last.
  std::vector<std::string> lame = {"/usr/bin/lame", "--quiet", "-h", "-V9", "-c"};
  lame.insert(lame.end(), lameOptions.begin(), lameOptions.end());
  lame.push_back(wav);
  lame.push_back(dir / name);
  testing::RunResult encoded = testing::RunToEnd(lame);
  EXPECT_EQ(encoded.exitCode, 0) << encoded.err;
  return dir / name;
}

// csv=p=0 makes ffprobe print the bare duration. -1 when it fails or prints nothing, so the
// comparison against it fails.
double ProbedSeconds(const std::string& path) {
  testing::RunResult probe = testing::RunToEnd({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                "format=duration", "-of", "csv=p=0", path});
  return probe.exitCode == 0 && !probe.out.empty() ? std::atof(probe.out.c_str()) : -1;
}

// The test is skipped if any one of the three tools is missing.
TEST(Mp3Duration, RealLameEpisodesMatchFfprobeWithinASecond) {
  for (const char* tool : {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/lame"}) {
    if (!testing::Exists(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  struct Row {
    const char* what;
    double seconds;
    int rate, channels;
    std::vector<std::string> lameOptions;
  };
  // The rates cover MPEG-1 (44.1 and 32 kHz), MPEG-2 (22.05 and 16 kHz) and MPEG-2.5 (8 kHz). This
  // exercises each version's samples per frame and sample rate.
  const std::vector<Row> rows = {
      {"MPEG-1 stereo", 47.3, 44100, 2, {}},
      {"MPEG-1 mono", 12.0, 32000, 1, {}},
      {"MPEG-2 stereo", 21.6, 22050, 2, {}},
      {"MPEG-2 mono", 9.2, 16000, 1, {}},
      {"MPEG-2.5", 6.0, 8000, 1, {}},
      {"constant bit rate, ID3v2 tag first",
       30.0,
       44100,
       2,
       {"-b", "64", "--id3v2-only", "--tt", "A title", "--ta", "An artist"}},
      // No Info frame, as in a live recording: the frames are counted.
      {"constant bit rate without an Info frame", 30.0, 44100, 2, {"-b", "64", "-t"}},
  };
  // One directory serves every row; each row overwrites episode.mp3.
  ScopedTempDir dir;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::string path =
        MakeEpisode(dir, "episode.mp3", row.seconds, row.rate, row.channels, row.lameOptions);
    const std::string bytes = testing::ReadFile(path);
    std::optional<double> seconds = Mp3PlayingSeconds(testing::ReaderOf(bytes));
    ASSERT_TRUE(seconds);
    // Two checks: within one second of ffprobe, and within 0.1 s of the requested tone length.
    EXPECT_NEAR(*seconds, ProbedSeconds(path), 1.0);
    EXPECT_NEAR(*seconds, row.seconds, 0.1);
  }
}

}  // namespace
}  // namespace airtrove
