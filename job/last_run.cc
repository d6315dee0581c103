/*
 * Writes and reads the one-file record of how a job's run ended. LastRunText formats the local end
 * time with its UTC offset and a kind word from kKindWords. ParseLastRun checks that time at fixed
 * positions and rebuilds the date through CivilDate. RecordLastRun takes two clock readings,
 * writes the text under a unique name and renames it over the record, deleting that file when any
 * step fails.
 */
#include "job/last_run.h"

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "platform/files.h"
#include "util/calendar.h"
#include "util/text.h"

namespace airtrove {
namespace {

struct KindWord {
  Outcome::Kind kind;
  std::string_view word;
};
constexpr std::array<KindWord, 4> kKindWords{{{Outcome::Kind::done, "done"},
                                              {Outcome::Kind::repeat, "repeat"},
                                              {Outcome::Kind::failed, "failed"},
                                              {Outcome::Kind::aborted, "aborted"}}};

// "2026-03-04T07:45:12+01:00": the places of its fields.
constexpr size_t kTimeLength = 25;

// Days since 1970-01-01 times 1440, plus the minutes of the day. Seconds are left out, and
// UtcOffsetMinutes rounds away the difference this makes.
int64_t MinutesSinceEpoch(const platform::CivilTime& time) {
  using namespace std::chrono;
  year_month_day date{year{time.year}, month{static_cast<unsigned>(time.month)},
                      day{static_cast<unsigned>(time.day)}};
  return sys_days{date}.time_since_epoch().count() * int64_t{1440} + time.hour * 60 + time.minute;
}

std::optional<int> Number(std::string_view text) {
  std::optional<uint64_t> value = DecimalValue(text, text.size());
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

std::optional<LastRun> ParseTime(std::string_view text) {
  // Every separator sits at a fixed place: year 0-3, month 5-6, day 8-9, hour 11-12, minute 14-15,
  // second 17-18, sign 19, offset 20-21 and 23-24. A time of any other shape fails here.
  if (text.size() != kTimeLength || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
      text[13] != ':' || text[16] != ':' || (text[19] != '+' && text[19] != '-') ||
      text[22] != ':') {
    return std::nullopt;
  }
  std::optional<int> year = Number(text.substr(0, 4)), month = Number(text.substr(5, 2)),
                     day = Number(text.substr(8, 2)), hour = Number(text.substr(11, 2)),
                     minute = Number(text.substr(14, 2)), second = Number(text.substr(17, 2)),
                     offsetHours = Number(text.substr(20, 2)),
                     offsetMinutes = Number(text.substr(23, 2));
  if (!year || !month || !day || !hour || !minute || !second || !offsetHours || !offsetMinutes ||
      *hour > 23 || *minute > 59 || *second > 60 || *offsetHours > 23 || *offsetMinutes > 59) {
    return std::nullopt;
  }
  std::optional<platform::CivilTime> date = CivilDate(*year, *month, *day);
  if (!date) return std::nullopt;
  LastRun run;
  run.ended = *date;
  run.ended.hour = *hour;
  run.ended.minute = *minute;
  run.ended.second = *second;
  // The sign applies to both parts, so "-03:30" gives -210.
  run.offsetMinutes = (text[19] == '-' ? -1 : 1) * (*offsetHours * 60 + *offsetMinutes);
  return run;
}

}  // namespace

std::u16string LastRunFileName(std::u16string_view title) {
  NameParts parts = SplitName(title);
  return std::u16string(parts.folder) + u"." + std::u16string(parts.file) + u".last-run";
}

std::string LastRunFileName(std::string_view title) {
  return "." + std::string(title) + ".last-run";
}

std::string LastRunText(const LastRun& run) {
  std::string_view word;
  for (const KindWord& entry : kKindWords) {
    if (entry.kind == run.kind) word = entry.word;
  }
  const platform::CivilTime& t = run.ended;
  // The sign is printed apart from the magnitude, so -210 is written "-03:30" and never with a
  // negative hour.
  int offset = run.offsetMinutes < 0 ? -run.offsetMinutes : run.offsetMinutes;
  char time[64];
  std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute, t.second, run.offsetMinutes < 0 ? '-' : '+', offset / 60,
                offset % 60);
  return std::string(time) + " " + std::string(word) + "\n" + run.line + "\n";
}

std::optional<LastRun> ParseLastRun(std::string_view text) {
  size_t firstEnd = text.find('\n');
  // firstEnd must lie past position 26, so at least one character of kind word follows the time
  // and its space. A text without the final "\n" is refused, because the last line is cut just
  // before that character.
  if (firstEnd == std::string_view::npos || firstEnd <= kTimeLength + 1 ||
      text[kTimeLength] != ' ' || !text.ends_with('\n')) {
    return std::nullopt;
  }
  std::optional<LastRun> run = ParseTime(text.substr(0, kTimeLength));
  if (!run) return std::nullopt;
  std::string_view word = text.substr(kTimeLength + 1, firstEnd - kTimeLength - 1);
  bool known = false;
  for (const KindWord& entry : kKindWords) {
    // The words are distinct, so at most one entry matches even without a break.
    if (entry.word == word) {
      run->kind = entry.kind;
      known = true;
    }
  }
  if (!known) return std::nullopt;
  // Takes everything between the first line break and the final one, and the line may itself hold
  // breaks. For example, "...done\n\n" gives an empty line.
  run->line = text.substr(firstEnd + 1, text.size() - firstEnd - 2);
  return run;
}

int UtcOffsetMinutes(const platform::CivilTime& local, const platform::CivilTime& utc) {
  double minutes = static_cast<double>(MinutesSinceEpoch(local) - MinutesSinceEpoch(utc));
  // Rounding to 15 minutes absorbs readings taken across a minute. 08:45 local against 07:44 UTC
  // is 61 minutes, which gives 60.
  return static_cast<int>(std::lround(minutes / 15) * 15);
}

bool RecordLastRun(const Job& job, Outcome::Kind kind, std::u16string_view line) {
  // The title is part of the record's path, so a title with a ".." part writes nothing at all.
  if (!TitleStaysInFolder(job.settings.title)) return false;
  LastRun run;
  run.kind = kind;
  run.ended = platform::LocalNow();
  run.offsetMinutes = UtcOffsetMinutes(run.ended, platform::UtcNow());
  run.line = ToNarrow(line);
  const std::string path = job.DiskPathOf(LastRunFileName(job.settings.title));
  platform::NewFile file;
  const bool created = file.CreateUnique(path);
  const bool written = created && file.Write(LastRunText(run));
  // Closed before anything else, so that a file left half written can be deleted on Windows too.
  if (created && file.Close() && written && platform::RenameFile(file.path(), path)) return true;
  if (created) platform::DeleteFile(file.path());
  return false;
}

}  // namespace airtrove
