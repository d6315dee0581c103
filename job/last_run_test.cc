// The record of a job's last run: its text read back, the clock's offset, and the file the run
// leaves in a real folder.
#include "job/last_run.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

using testing::ScopedTempDir;

// Gives the fields ParseLastRun must restore, in the order the rows' braces list them: year,
// month, day of week, day, hour, minute, second. The day of week is not in the text, so matching
// it shows it is computed from the date.
std::array<int, 7> Fields(const platform::CivilTime& t) {
  return {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second};
}

TEST(LastRunText, WritesTheTimeTheKindAndTheLineAndReadsThemBack) {
  struct Row {
    LastRun run;
    std::string_view text;
  };
  // Each row is checked both ways. The run must format to exactly these bytes, and parsing the
  // bytes must give back the kind, line, offset and every field.
  const std::array<Row, 5> rows{{
      {{Outcome::Kind::done, {2026, 3, 3, 4, 7, 45, 12}, 60, "New episode Show.[20260304].a.mp3"},
       "2026-03-04T07:45:12+01:00 done\nNew episode Show.[20260304].a.mp3\n"},
      {{Outcome::Kind::repeat, {2026, 12, 4, 31, 23, 59, 59}, 0, "No new episode: the same"},
       "2026-12-31T23:59:59+00:00 repeat\nNo new episode: the same\n"},
      // A failure may hold line breaks; the time zone may be west of UTC, and off the hour.
      {{Outcome::Kind::failed, {2007, 1, 6, 13, 0, 0, 0}, -210, "* Failed\r\nto run: caf\xC3\xA9"},
       "2007-01-13T00:00:00-03:30 failed\n* Failed\r\nto run: caf\xC3\xA9\n"},
      {{Outcome::Kind::aborted, {2026, 3, 3, 4, 7, 45, 12}, 345, "* aborted by SIGTERM"},
       "2026-03-04T07:45:12+05:45 aborted\n* aborted by SIGTERM\n"},
      {{Outcome::Kind::done, {2026, 3, 3, 4, 7, 45, 12}, 60, ""},
       "2026-03-04T07:45:12+01:00 done\n\n"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(LastRunText(row.run), row.text);
    std::optional<LastRun> read = ParseLastRun(row.text);
    // ASSERT ends the row's checks on a refusal, because read is dereferenced below.
    ASSERT_TRUE(read);
    EXPECT_EQ(read->kind, row.run.kind);
    EXPECT_EQ(read->line, row.run.line);
    EXPECT_EQ(read->offsetMinutes, row.run.offsetMinutes);
    EXPECT_EQ(Fields(read->ended), Fields(row.run.ended));
  }
}

TEST(ParseLastRun, RefusesEveryOtherText) {
  // Each text breaks one rule of ParseLastRun: no line break, no final line break, an unknown or
  // missing kind word, an impossible date or hour, a space for "T", an offset of another shape, or
  // text before the time.
  constexpr std::array<std::string_view, 11> texts{{
      "",
      "2026-03-04T07:45:12+01:00 done",  // no line break at all
      "2026-03-04T07:45:12+01:00 done\nNew episode",
      "2026-03-04T07:45:12+01:00 finished\nline\n",
      "2026-03-04T07:45:12+01:00\nline\n",
      "2026-02-30T07:45:12+01:00 done\nline\n",
      "2026-03-04T24:00:00+01:00 done\nline\n",
      "2026-03-04 07:45:12+01:00 done\nline\n",
      "2026-03-04T07:45:12Z done\nline\n",
      "2026-03-04T07:45:12+1:00 done\nline\n",
      "<html>2026-03-04T07:45:12+01:00 done\nline\n",
  }};
  for (std::string_view text : texts) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ParseLastRun(text));
  }
}

TEST(UtcOffsetMinutes, ComparesTheTwoReadingsToTheQuarterHour) {
  struct Row {
    platform::CivilTime local, utc;
    int minutes;
  };
  // The rows cover equal readings, readings a second apart across a minute, a year boundary, an
  // offset off the hour (+05:45) and a local day behind UTC (-12:00).
  constexpr std::array<Row, 5> rows{{
      {{2026, 3, 0, 4, 7, 45, 12}, {2026, 3, 0, 4, 7, 45, 12}, 0},
      {{2026, 3, 0, 4, 8, 45, 0}, {2026, 3, 0, 4, 7, 44, 59}, 60},  // read across a minute
      {{2026, 1, 0, 1, 0, 30, 0}, {2025, 12, 0, 31, 23, 30, 0}, 60},
      {{2026, 3, 0, 4, 13, 30, 0}, {2026, 3, 0, 4, 7, 45, 0}, 345},
      {{2026, 3, 0, 3, 21, 0, 0}, {2026, 3, 0, 4, 9, 0, 0}, -720},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.minutes);
    EXPECT_EQ(UtcOffsetMinutes(row.local, row.utc), row.minutes);
  }
}

Job JobFor(const std::u16string& title, const std::string& folder) {
  JobSettings settings;
  settings.title = title;
  settings.directory = ToWide(folder);
  // The start folder "/" matters only when the folder given is relative.
  return MakeJob(std::move(settings), u"/");
}

TEST(RecordLastRun, ReplacesTheRecordBesideTheFeedAndLeavesNothingElse) {
  ScopedTempDir dir;
  EXPECT_EQ(ToNarrow(LastRunFileName(u"Show & Tell")), ".Show & Tell.last-run");
  EXPECT_EQ(LastRunFileName(std::string_view("Show & Tell")), ".Show & Tell.last-run");
  ASSERT_TRUE(RecordLastRun(JobFor(u"Show & Tell", dir.path()), Outcome::Kind::failed,
                            u"* Failed to download the page"));
  // A second run over the same title must replace the first record, and its temporary file must be
  // gone, so the folder then holds one entry.
  ASSERT_TRUE(RecordLastRun(JobFor(u"Show & Tell", dir.path()), Outcome::Kind::done,
                            u"New episode Show & Tell.[20260304].a.mp3"));
  EXPECT_EQ(testing::ListFolder(dir.path()), std::vector<std::string>{".Show & Tell.last-run"});
  std::optional<LastRun> run = ParseLastRun(testing::ReadFile(dir / ".Show & Tell.last-run"));
  ASSERT_TRUE(run);
  EXPECT_EQ(run->kind, Outcome::Kind::done);
  EXPECT_EQ(run->line, "New episode Show & Tell.[20260304].a.mp3");

  // A title naming a folder below the job's: the record goes where the feed goes.
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(ToNarrow(LastRunFileName(u"sub/Show")), "sub/.Show.last-run");
  // The record follows the title's folder part into sub, where the feed of that title is placed.
  ASSERT_TRUE(RecordLastRun(JobFor(u"sub/Show", dir.path()), Outcome::Kind::repeat, u"same"));
  EXPECT_TRUE(testing::Exists(dir / "sub/.Show.last-run"));
}

TEST(RecordLastRun, ARecordThatCannotBeWrittenIsLeftOut) {
  ScopedTempDir dir;
  testing::WriteFile(dir / "file", "a file, not a folder");
  std::filesystem::create_directory(dir / "folder");
  struct Row {
    std::u16string title;
    std::string folder;
  };
  // Covers a folder that does not exist, a file in place of a folder, and a title leading out of
  // the folder; each must fail.
  const std::array<Row, 3> rows{{
      {u"Show", dir / "missing"},
      {u"Show", dir / "file"},
      {u"../Show", dir / "folder"},  // would lead out of the job's folder
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder + " " + ToNarrow(row.title));
    EXPECT_FALSE(RecordLastRun(JobFor(row.title, row.folder), Outcome::Kind::done, u"line"));
  }
  // Nothing was left anywhere, not even a temporary file, and the ".." title wrote nothing beside
  // folder.
  EXPECT_EQ(testing::ListFolder(dir.path()), (std::vector<std::string>{"file", "folder"}));
  EXPECT_EQ(testing::ListFolder(dir / "folder"), std::vector<std::string>{});
}

}  // namespace
}  // namespace airtrove
