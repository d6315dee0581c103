// The record of how a job's last run ended, which every run (unattended, or the setup dialog's
// Test) leaves in the job's folder beside the feed, for the podcast server's page to show.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "job/job.h"
#include "job/outcome.h"
#include "platform/clock.h"

namespace airtrove {

/// How a run ended, as its record tells it.
struct LastRun {
  Outcome::Kind kind = Outcome::Kind::done;
  platform::CivilTime ended;  // the local date and time the run ended (dayOfWeek set)
  int offsetMinutes = 0;      // the local time's offset from UTC then
  std::string line;           // the log's last line, UTF-8 (a failure may hold line breaks)
};

/// The record's file for a title: "." + the title's file part + ".last-run", in the folder that
/// the title's folder part names (as the feed TITLE.xml is placed). No episode name ends so.
std::u16string LastRunFileName(std::u16string_view title);
/// The same for a title without folder part given by the bytes of its name (a feed's file name
/// without ".xml").
std::string LastRunFileName(std::string_view title);

/// The record's bytes, UTF-8: a first line with the local time the run ended, with its offset
/// from UTC, a space and how it ended ("2026-03-04T07:45:12+01:00 done"; then "repeat", "failed"
/// or "aborted" for the other kinds), then the log's last line of the run and "\n".
std::string LastRunText(const LastRun& run);

/// The record that text holds (as LastRunText writes it), or nothing for any other text.
std::optional<LastRun> ParseLastRun(std::string_view text);

/// The offset of local from utc, two readings of the clock taken together, in minutes rounded to
/// a quarter of an hour (as every time zone's offset is).
int UtcOffsetMinutes(const platform::CivilTime& local, const platform::CivilTime& utc);

/// Replaces the job's record (LastRunFileName of its title, written under a temporary name and
/// renamed into place, so that a reader never sees half of it) with one for a run that ends now
/// as kind, its last line being line. Logs nothing and changes nothing else: a run whose record
/// cannot be written (no folder, a title that leads out of it, a full disk) ends as it would
/// have, and false says so; the previous record then stays.
bool RecordLastRun(const Job& job, Outcome::Kind kind, std::u16string_view line);

}  // namespace airtrove
