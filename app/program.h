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
/// previous one was done. When a termination signal aborted the job, logs "* aborted by " and the
/// signal's name ("SIGTERM") last. Returns the exit code: 0 when the job succeeded or found a
/// repeat, 2 when a stage failed or was aborted.
int RunJob(const Stages& stages, Job& job, const RunContext& run);

/// The whole program: --help and --version, --serve (RunServe: it needs neither a display nor the
/// tools), the tool check (exit code 1 when MPlayer or LAME is missing; without a display the
/// report says how to install it), start-up, the unattended run (complete settings) or the setup
/// dialog, shutdown. A command line that can name no job (more than five arguments, an unknown
/// option), and incomplete settings without a display, print one line naming the problem and
/// then the usage to standard error, and return 2.
int RunProgram(int argc, char** argv, const Stages& stages);

}  // namespace airtrove
