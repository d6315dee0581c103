// Episode names, the previous episode, the checksum and the repeat check, on real files.
#include "capture/episode_files.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <filesystem>
#include <string>

#include "app/program.h"
#include "app/state.h"
#include "capture/capture_fixture.h"
#include "capture/download_and_convert.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using EpisodeFilesTest = CaptureTest;

TEST_F(EpisodeFilesTest, NamesCarryTitleDateAndTheStreamsLettersAndDigits) {
  struct Row {
    const char16_t* url;
    const char* streamName;
  };
  const std::array<Row, 5> rows{{
      {u"rtsp://radio.example/a/news_2007-01-14.rm", "news20070114rm"},
      {u"rtsp://radio.example/a/-._%", ""},
      {u"rtsp://radio.example/a/", ""},
      {u"noslash.RM", "noslashRM"},
      {u"rtsp://radio.example/a/\u00e9t\u00e91.rm", "t1rm"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.streamName);
    stream.streamUrl = row.url;
    MakeEpisodeNames();
    EXPECT_EQ(ToNarrow(stream.streamName), row.streamName);
    std::string stem = std::string("Show.[20240102].") + row.streamName;
    EXPECT_EQ(ToNarrow(stream.rmFile), stem + ".rm");
    EXPECT_EQ(ToNarrow(stream.wav0File), stem + ".0.wav");
    EXPECT_EQ(ToNarrow(stream.wavFile), stem + ".wav");
    EXPECT_EQ(ToNarrow(stream.mp3File), stem + ".mp3");
  }
}

TEST_F(EpisodeFilesTest, OldEpisodeIsTheLatestOfTheSameStream) {
  struct Row {
    const char* name;
    std::vector<std::string> files;
    const char* oldEpisode;
  };
  const std::array<Row, 7> rows{{
      {"none", {}, ""},
      {"only today's own episode", {"Show.[20240102].showrm.mp3"}, ""},
      {"latest date wins",
       {"Show.[20231231].showrm.mp3", "Show.[20240101].showrm.mp3", "Show.[20231230].showrm.mp3",
        "Show.[20240102].showrm.mp3"},
       "Show.[20240101].showrm.mp3"},
      {"title in other letter case", {"SHOW.[20240101].showrm.mp3"}, "SHOW.[20240101].showrm.mp3"},
      {"stream part in other letter case", {"Show.[20240101].SHOWrm.mp3"}, ""},
      {"other stream and other title",
       {"Show.[20240101].otherrm.mp3", "Shows.[20240101].showrm.mp3", "Show.[2024010].showrm.mp3"},
       ""},
      {"a folder is no episode", {"Show.[20240101].showrm.mp3/"}, ""},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : ListFolder(job.path())) std::filesystem::remove_all(job / name);
    for (const std::string& name : row.files) {
      if (name.ends_with("/")) {
        mkdir((job / name).c_str(), 0755);
      } else {
        WriteFile(job / name, "episode");
      }
    }
    MakeEpisodeNames();
    EXPECT_EQ(ToNarrow(FindOldEpisode()), row.oldEpisode);
  }
}

// The CRC-32 of count zero bytes, built from zlib's own pieces.
uLong ZerosChecksum(uint64_t count) {
  static const std::vector<unsigned char> kMiB(1 << 20, 0);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (; count >= kMiB.size(); count -= kMiB.size()) {
    crc = crc32_combine(crc, crc32(0L, kMiB.data(), kMiB.size()), kMiB.size());
  }
  return crc32(crc, kMiB.data(), static_cast<uInt>(count));
}

TEST_F(EpisodeFilesTest, ChecksumCoversTheWholeFileAndIsZeroWhenUnreadable) {
  WriteFile(job / "digits", "123456789");
  EXPECT_EQ(FileChecksum(u"digits"), 0xCBF43926u);  // the standard check value
  WriteFile(job / "empty", "");
  mkdir((job / "folder").c_str(), 0755);
  for (const char16_t* name : {u"empty", u"folder", u"missing", u"digits/x"}) {
    SCOPED_TRACE(ToNarrow(name));
    EXPECT_EQ(FileChecksum(name), 0u);
  }
}

TEST_F(EpisodeFilesTest, ChecksumOfAFileOfFourGiBAndMore) {
  constexpr uint64_t kSize = (uint64_t{1} << 32) + 10;
  int fd = open((job / "big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(kSize)), 0);  // sparse: reads as zeros
  close(fd);
  EXPECT_EQ(FileChecksum(u"big"), ZerosChecksum(kSize));
  EXPECT_NE(FileChecksum(u"big"), ZerosChecksum(10));
}

TEST_F(EpisodeFilesTest, RepeatIsSameStreamSameSizeSameContent) {
  struct Row {
    const char* name;
    const char* oldName;
    std::string oldContent;
    std::string newContent;
    bool checked;  // "Checking if this is the same as the old one" logged
    bool repeat;
  };
  const std::array<Row, 6> rows{{
      {"same size and content", "Show.[20240101].showrm.mp3", "ID3 episode", "ID3 episode", true,
       true},
      {"same size, other content", "Show.[20240101].showrm.mp3", "ID3 episode", "ID3 epis0de", true,
       false},
      {"other size", "Show.[20240101].showrm.mp3", "ID3 episode", "ID3 episode!", true, false},
      {"other stream", "Show.[20240101].newsrm.mp3", "ID3 episode", "ID3 episode", false, false},
      {"stream part in other letter case", "Show.[20240101].ShowRM.mp3", "ID3 episode",
       "ID3 episode", false, false},
      // Neither checksum can be computed: that alone never deletes the new episode.
      {"both empty", "Show.[20240101].showrm.mp3", "", "", true, false},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : ListFolder(job.path())) std::filesystem::remove_all(job / name);
    entries.clear();
    MakeEpisodeNames();
    WriteFile(job / row.oldName, row.oldContent);
    WriteFile(Job(ToNarrow(stream.mp3File)), row.newContent);

    std::u16string error = CheckRepeat();
    std::string checking =
        std::string("Checking if this is the same as the old one ") + row.oldName;
    EXPECT_EQ(Logged(checking), row.checked);
    EXPECT_TRUE(Exists(job / row.oldName));
    EXPECT_EQ(Exists(Job(ToNarrow(stream.mp3File))), !row.repeat);
    EXPECT_EQ(error, row.repeat ? u"* This file has already been downloaded." : u"");
    EXPECT_EQ(Logged("* This file has already been downloaded."), row.repeat);
  }
}

TEST_F(EpisodeFilesTest, EpisodeOfFourGiBAndMoreIsNoRepeatOfASmallOne) {
  MakeEpisodeNames();
  WriteFile(Job(ToNarrow(stream.mp3File)), std::string(10, '\0'));
  int fd = open((job / "Show.[20240101].showrm.mp3").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>((uint64_t{1} << 32) + 10)), 0);
  close(fd);
  EXPECT_EQ(CheckRepeat(), u"");
  EXPECT_TRUE(Exists(Job(ToNarrow(stream.mp3File))));
}

TEST_F(EpisodeFilesTest, RepeatEndsTheJobWithExitCodeZeroAndNoFeed) {
  MakeEpisodeNames();
  WriteFile(Job(ToNarrow(stream.mp3File)), "ID3 the same episode");
  WriteFile(job / "Show.[20231225].showrm.mp3", "ID3 the same episode");
  bool feedWritten = false;
  Stages stages{[] { return std::u16string(); }, DownloadAndConvert,
                [&feedWritten] {
                  feedWritten = true;
                  return std::u16string();
                },
                nullptr};
  EXPECT_EQ(RunJob(stages), 0);
  EXPECT_FALSE(feedWritten);
  EXPECT_THAT(Files(), ::testing::ElementsAre("Show.[20231225].showrm.mp3"));
  EXPECT_TRUE(Uses().empty());
}

}  // namespace
}  // namespace airtrove::testing
