// The program from start to exit: start-up, the unattended run, shutdown.
#pragma once

#include <string>

#include "job/job.h"
#include "job/outcome.h"
#include "job/stages.h"

namespace airtrove {

/// Today's date stamp: year, month and day of the local date as "%04i%02i%02i".
std::u16string TodayStamp();

/// Makes the job's title the log's caption and runs the stages in order, each only while the
/// previous one was done. The log's last line then says how the job ended: "New episode " and
/// job.episodeFile (when a stage named it); after the repeat, "No new episode: today's programme is
/// the same as " and the earlier episode; the failure, as the stage logged it; "* aborted by " and
/// who aborted it (the termination signal's name, "SIGTERM", or "closing the log window"), or
/// "* aborted" when neither is known. That line and how the job ended then go into the record of
/// its last run (RecordLastRun; a record that cannot be written changes nothing else). Returns the
/// exit code: 0 when the job succeeded or found a repeat, 2 when a stage failed or was aborted.
int RunJob(const Stages& stages, Job& job, const RunContext& run);

/// The whole program: --help and --version, --serve (RunServe: it needs neither a display nor the
/// tools), the tool check (exit code 1 when MPlayer or LAME is missing; without a display the
/// report says how to install it), start-up, the unattended run (complete settings) or the setup
/// dialog, shutdown. An unattended run with a display, whose window closes when it ends, keeps
/// its log in platform::RunLogFolder() + "/" + title + ".log" (each "/" of the title as "_"),
/// rewritten by each run, and when it fails, says so in a desktop notification that names the
/// failure and that file. A command line that can name no job (more than five arguments, an unknown
/// option), and incomplete settings without a display, print one line naming the problem and
/// then the usage to standard error, and return 2.
int RunProgram(int argc, char** argv, const Stages& stages);

}  // namespace airtrove
