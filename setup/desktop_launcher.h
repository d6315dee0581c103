// The desktop launcher that the setup dialog's OK writes: it runs the job unattended.
#pragma once

#include <string>
#include <string_view>

#include "job/job.h"

namespace airtrove {

/// The Exec value of a launcher that starts program with the five settings as its arguments:
/// the program path and each escaped setting in double quotes, with '"', '`', '$' and '\'
/// escaped inside the quotes, every "%" doubled, and then the value escapes of a desktop entry
/// applied ("\\" for a backslash, "\n", "\t", "\r"). Read back by the Desktop Entry rules, it
/// gives the program exactly the argument text of the settings. UTF-8.
std::string LauncherExec(std::string_view program, const JobSettings& settings);

/// The whole launcher file: a desktop entry of Type=Application named after the title, with
/// LauncherExec as its Exec line. UTF-8.
std::string LauncherText(std::string_view program, const JobSettings& settings);

/// The launcher's path: desktop folder, "/", the title as typed, ".desktop".
std::u16string LauncherPath(std::u16string_view desktopFolder, std::u16string_view title);

/// Writes text to path (replacing a launcher of the same name) with mode 0755. False when the
/// file cannot be written whole or made executable.
bool WriteLauncher(std::u16string_view path, std::string_view text);

/// The message that reports the launcher: how to use it and its path, or the failure and the path.
std::u16string LauncherReport(bool written, std::u16string_view path);

/// The message that reports a shell link: how to use it and its path, or the failure and the path.
std::u16string ShellLinkReport(bool written, std::u16string_view path);

/// Writes the launcher for settings into the user's desktop folder, starting this program, and
/// returns the report. Where the desktop uses shell links, that is desktop folder, "\", the
/// title as typed and ".lnk", starting the quoted program path with the settings' argument text.
std::u16string CreateLauncher(const JobSettings& settings);

}  // namespace airtrove
