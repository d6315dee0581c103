// The desktop launcher that the setup dialog's OK writes: it runs the job unattended.
#pragma once

#include <string>
#include <vector>

#include "job/job.h"
#include "platform/dialog.h"

namespace airtrove {

/// The arguments a launcher gives the program to run the job of settings: the five settings,
/// each escaped by EscapeArgument (UTF-8). In double quotes and joined by spaces they are the
/// job's ArgumentText.
std::vector<std::string> LauncherArguments(const JobSettings& settings);

/// The message that reports a launcher: how to use it, how to have it run by itself and its
/// path; or the failure and the path.
std::u16string LauncherReport(const platform::DesktopLauncher& launcher);

/// Writes the launcher for settings into the user's desktop folder, named after the title and
/// starting this program, and returns its report.
std::u16string CreateLauncher(const JobSettings& settings);

}  // namespace airtrove
