// The desktop launcher that the setup dialog's OK writes: it runs the job unattended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/job.h"
#include "platform/dialog.h"

namespace airtrove {

/// The arguments a launcher gives the program to run the job of settings: "--length=SECONDS"
/// when lengthSeconds is more than 0 (the program was started with --length, and the launcher
/// records the same length), then the five settings, each escaped by EscapeArgument (UTF-8). The
/// five in double quotes and joined by spaces are the job's ArgumentText.
std::vector<std::string> LauncherArguments(const JobSettings& settings, int64_t lengthSeconds = 0);

/// The message that reports a launcher: how to use it, how to have it run by itself, how to get
/// its episodes onto a phone (where the platform says) and its path; or the failure, the path and
/// the system's reason.
std::u16string LauncherReport(const platform::DesktopLauncher& launcher);

/// Writes the launcher for settings (and lengthSeconds, as LauncherArguments) into the user's
/// desktop folder, made when missing, named after the title and starting this program.
platform::DesktopLauncher CreateLauncher(const JobSettings& settings, int64_t lengthSeconds);

}  // namespace airtrove
