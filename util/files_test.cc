/*
 * Runs the file helpers against real files in a temporary folder, including a file longer than 4
 * GiB and the error texts that failing calls leave behind.
 */
#include "util/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

using testing::ScopedTempDir;

std::u16string Wide(const std::string& path) { return ToWide(path); }

TEST(FileSize, IsZeroForWhatIsNotAReadableFileAndLow32BitsOtherwise) {
  ScopedTempDir dir;
  testing::WriteFile(dir / "empty", "");
  testing::WriteFile(dir / "three", "abc");
  mkdir((dir / "folder").c_str(), 0755);
  // ftruncate sets the file's length without writing its bytes.
  int fd = open((dir / "sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(ftruncate(fd, (4LL << 30) + 10), 0);
  close(fd);

  EXPECT_EQ(FileSize(Wide(dir / "missing")), 0u);
  EXPECT_EQ(FileSize(Wide(dir / "folder")), 0u);
  // An empty file and a missing one both give 0, so the size alone cannot tell them apart.
  EXPECT_EQ(FileSize(Wide(dir / "empty")), 0u);
  EXPECT_EQ(FileSize(Wide(dir / "three")), 3u);
  EXPECT_EQ(FileSize(Wide(dir / "sparse")), 10u);
  EXPECT_EQ(FullFileSize(Wide(dir / "sparse")), (4ULL << 30) + 10);
}

TEST(FileExists, CountsFoldersButNotPathsInMissingFolders) {
  ScopedTempDir dir;
  testing::WriteFile(dir / "file", "x");
  EXPECT_TRUE(FileExists(Wide(dir.path())));
  EXPECT_TRUE(FileExists(Wide(dir / "file")));
  EXPECT_FALSE(FileExists(Wide(dir / "missing/file")));
  // A path below a regular file counts as missing too.
  EXPECT_FALSE(FileExists(Wide(dir / "file/below")));
}

TEST(WriteTextFile, ReplacesContentAndFailsInAMissingFolder) {
  ScopedTempDir dir;
  EXPECT_TRUE(WriteTextFile(Wide(dir / "t"), u"first content"));
  // This second write replaces the first; é becomes two bytes and "\r\n" is kept as it is.
  EXPECT_TRUE(WriteTextFile(Wide(dir / "t"), u"caf\u00e9\r\n"));
  EXPECT_EQ(testing::ReadFile(dir / "t"), "caf\xc3\xa9\r\n");
  EXPECT_TRUE(WriteTextFile(Wide(dir / "t"), u""));
  EXPECT_EQ(testing::ReadFile(dir / "t"), "");

  EXPECT_FALSE(WriteTextFile(Wide(dir / "missing/t"), u"x"));
  EXPECT_FALSE(testing::Exists(dir / "missing"));
  EXPECT_FALSE(WriteTextFile(Wide(dir.path()), u"x"));  // a folder where a file is expected
}

TEST(LastErrorText, GivesTheSystemsReasonForAFailedOpen) {
  ScopedTempDir dir;
  // The failed call leaves the error that LastErrorText reads, so the two calls must run in this
  // order with nothing in between.
  EXPECT_EQ(FileSize(Wide(dir / "missing")), 0u);
  EXPECT_EQ(LastErrorText(), u"No such file or directory");
  EXPECT_FALSE(WriteTextFile(Wide(dir.path()), u"x"));
  EXPECT_EQ(LastErrorText(), u"Is a directory");
}

}  // namespace
}  // namespace airtrove
