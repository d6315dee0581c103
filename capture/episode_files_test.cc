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

#include "capture/download_and_convert.h"
#include "tests/capture_fixture.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using EpisodeFilesTest = CaptureTest;

// Each row runs MakeEpisodeNames alone; the expected names assume the fixture's job is titled Show
// and its run's stamp is 20240102.
TEST_F(EpisodeFilesTest, NamesCarryTitleDateAndTheStreamsLettersAndDigits) {
  struct Row {
    const char16_t* url;
    SourceKind kind;        // as link discovery found it
    const char* audioType;  // of an audio file: its extension, or the server's content type's
    const char* streamName;
    const char* capture;  // the capture's extension
  };
  // 300 letters, plus "mp3" from the extension, give 303 kept characters; only the first
  // kMaxStreamName (100) survive, and all of them are "n".
  const std::string longName(300, 'n');  // longer than a name may be
  const std::u16string longUrl = u"http://radio.example/" + ToWide(longName) + u".mp3";
  const std::string cutName = longName.substr(0, kMaxStreamName);
  // The rows show the cuts: the query and fragment go before the last "/" is sought, so
  // "prog.m3u8?token=a/b" yields "progm3u8". A URL without "/" is taken whole. Non-ASCII letters
  // such as "é" and every punctuation mark are dropped.
  const std::array<Row, 11> rows{{
      {u"rtsp://radio.example/a/news_2007-01-14.rm", SourceKind::realAudio, "", "news20070114rm",
       ".rm"},
      {u"rtsp://radio.example/a/-._%", SourceKind::realAudio, "", "", ".rm"},
      {u"rtsp://radio.example/a/", SourceKind::realAudio, "", "", ".rm"},
      {u"noslash.RM", SourceKind::realAudio, "", "noslashRM", ".rm"},
      {u"rtsp://radio.example/a/\u00e9t\u00e91.rm", SourceKind::realAudio, "", "t1rm", ".rm"},
      {u"http://radio.example/hls/prog.m3u8?token=a/b", SourceKind::hls, "", "progm3u8", ".ts"},
      {u"https://radio.example/a/Show-1.M4A#t=5", SourceKind::audioFile, "m4a", "Show1M4A", ".m4a"},
      {u"http://radio.example/a/b.mp3?x=1", SourceKind::audioFile, "mp3", "bmp3", ".mp3"},
      {u"http://radio.example:8000/stream", SourceKind::audioFile, "aac", "stream", ".aac"},
      {u"http://radio.example:8000/", SourceKind::audioFile, "", "", ".audio"},
      {longUrl.c_str(), SourceKind::audioFile, "mp3", cutName.c_str(), ".mp3"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.url));
    job.streamUrl = row.url;
    job.kind = row.kind;
    job.audioType = row.audioType;
    MakeEpisodeNames(job, run.todayStamp);
    EXPECT_EQ(ToNarrow(job.streamName), row.streamName);
    std::string stem = std::string("Show.[20240102].") + row.streamName;
    EXPECT_EQ(ToNarrow(job.captureFile), stem + row.capture);
    EXPECT_EQ(ToNarrow(job.wav0File), stem + ".0.wav");
    EXPECT_EQ(ToNarrow(job.wavFile), stem + ".wav");
    EXPECT_EQ(ToNarrow(job.episodeFile), stem + ".mp3");
  }
}

// FindOldEpisode keeps the last match it is given, so "latest date wins" lists its files out of
// order and still expects 20240101. Today's 20240102 is excluded as the job's own episodeFile.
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
    // Rows share the fixture's folder, so each row starts from an empty one.
    for (const std::string& name : ListFolder(folder.path()))
      std::filesystem::remove_all(folder / name);
    for (const std::string& name : row.files) {
      if (name.ends_with("/")) {
        mkdir((folder / name).c_str(), 0755);
      } else {
        WriteFile(folder / name, "episode");
      }
    }
    // Recomputes episodeFile, which FindOldEpisode skips.
    MakeEpisodeNames(job, run.todayStamp);
    EXPECT_EQ(ToNarrow(FindOldEpisode(job)), row.oldEpisode);
  }
}

// The CRC-32 of count zero bytes, built from zlib's own pieces without reading that many: the
// checksum of a run of zeros, doubled by combining it with itself, for each bit of count. zlib's
// lengths are 32 bits wide on Windows, so the runs stop at 1 GiB and larger counts add those.
uLong ZerosChecksum(uint64_t count) {
  constexpr uint64_t kLongestRun = uint64_t{1} << 30;
  const unsigned char zero = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  uLong run = crc32(0L, &zero, 1);  // the checksum of runLength zeros
  // Adds a run of length 2^k for each set bit k below 30, then doubles run. For count 10 (binary
  // 1010) this appends 2 zeros and then 8. Order does not matter, since every piece is zeros.
  for (uint64_t runLength = 1; runLength < kLongestRun; runLength <<= 1) {
    if (count & runLength) crc = crc32_combine(crc, run, static_cast<z_off_t>(runLength));
    run = crc32_combine(run, run, static_cast<z_off_t>(runLength));
  }
  // Bits 30 and above are added as whole 1 GiB runs: for 2^32 + 10 that is 4 runs after the 10
  // from the low bits.
  for (uint64_t runs = count / kLongestRun; runs > 0; --runs) {
    crc = crc32_combine(crc, run, static_cast<z_off_t>(kLongestRun));
  }
  return crc;
}

TEST_F(EpisodeFilesTest, ChecksumCoversTheWholeFileAndIsZeroWhenUnreadable) {
  WriteFile(folder / "digits", "123456789");
  EXPECT_EQ(FileChecksum(ToWide(folder / "digits")), 0xCBF43926u);  // the standard check value
  WriteFile(folder / "empty", "");
  mkdir((folder / "folder").c_str(), 0755);
  // An empty file, a folder, a missing file and a path through a regular file all give 0. An empty
  // file's true CRC-32 is also 0.
  for (const char16_t* name : {u"empty", u"folder", u"missing", u"digits/x"}) {
    SCOPED_TRACE(ToNarrow(name));
    EXPECT_EQ(FileChecksum(ToWide(folder / ToNarrow(name))), 0u);
  }
}

TEST_F(EpisodeFilesTest, ChecksumOfAFileOfFourGiBAndMore) {
  // The size passes 2^32, so ContentChecksum must feed zlib in chunks. The check against 10 zeros
  // catches a length truncated to 32 bits, since 2^32 + 10 would wrap to 10.
  constexpr uint64_t kSize = (uint64_t{1} << 32) + 10;
  int fd = open((folder / "big").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<int64_t>(kSize)), 0);  // sparse: reads as zeros
  close(fd);
  uint32_t checksum = FileChecksum(ToWide(folder / "big"));  // reads all 4 GiB: once
  EXPECT_EQ(checksum, ZerosChecksum(kSize));
  EXPECT_NE(checksum, ZerosChecksum(10));
  // Checks the helper itself. 9 is binary 1001, so this takes a run of 1 and a run of 8.
  EXPECT_EQ(ZerosChecksum(9), crc32(0L, reinterpret_cast<const Bytef*>("\0\0\0\0\0\0\0\0\0"), 9));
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
  // "Checking" is logged whenever an old episode of the same stream is found, even when the sizes
  // differ or no checksum can be computed.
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
    for (const std::string& name : ListFolder(folder.path()))
      std::filesystem::remove_all(folder / name);
    entries.clear();
    MakeEpisodeNames(job, run.todayStamp);
    WriteFile(folder / row.oldName, row.oldContent);
    WriteFile(InFolder(ToNarrow(job.episodeFile)), row.newContent);

    // The text is empty for Done and holds the repeat message otherwise.
    std::u16string error = CheckRepeat(job).text;
    std::string checking =
        std::string("Checking if this is the same as the old one ") + row.oldName;
    EXPECT_EQ(Logged(checking), row.checked);
    // Only the new episode is ever deleted; the old one stays in every row.
    EXPECT_TRUE(Exists(folder / row.oldName));
    EXPECT_EQ(Exists(InFolder(ToNarrow(job.episodeFile))), !row.repeat);
    EXPECT_EQ(error, row.repeat ? u"* This file has already been downloaded." : u"");
    EXPECT_EQ(Logged("* This file has already been downloaded."), row.repeat);
  }
}

// Read as a 32-bit size, the old file's 2^32 + 10 bytes would equal the new file's 10. The full
// sizes differ, so CheckRepeat returns Done before computing any checksum, and the new episode
// stays.
TEST_F(EpisodeFilesTest, EpisodeOfFourGiBAndMoreIsNoRepeatOfASmallOne) {
  MakeEpisodeNames(job, run.todayStamp);
  WriteFile(InFolder(ToNarrow(job.episodeFile)), std::string(10, '\0'));
  int fd = open((folder / "Show.[20240101].showrm.mp3").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, static_cast<int64_t>((uint64_t{1} << 32) + 10)), 0);
  close(fd);
  EXPECT_EQ(CheckRepeat(job).text, u"");
  EXPECT_TRUE(Exists(InFolder(ToNarrow(job.episodeFile))));
}

}  // namespace
}  // namespace airtrove::testing
