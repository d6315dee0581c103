// The command-line format of a job: five escaped settings.
#pragma once

#include <string>
#include <string_view>

#include "job/job.h"

namespace airtrove {

/// The setting as it travels inside a quoted argument: space, '_', '-', '/', '\', ':', '.', the
/// digits and every character from 'A' to 'z' stay; any other character up to U+00FF becomes "%"
/// and two lower-case hex digits, any character above it "%u" and four.
std::u16string EscapeArgument(std::u16string_view text);

/// The reverse of EscapeArgument: "%" + two hex digits and "%u" + four hex digits become the
/// character they name; a "%" that starts neither stays as it is. An escape that gives the
/// character 0 ends the text there.
std::u16string UnescapeArgument(std::u16string_view text);

/// The argument text that runs a job: the five settings escaped, each in double quotes, separated
/// by single spaces.
std::u16string ArgumentText(const JobSettings& job);

/// Settings from argv[1] to argv[5] (UTF-8), unescaped; missing ones are empty, further ones are
/// ignored.
JobSettings SettingsFromArguments(int argc, const char* const* argv);

/// True when the settings make a job: web page, title and directory given, and at least one of
/// the two marker texts.
bool SettingsComplete(const JobSettings& job);

/// The one-line reason why a command line can never name a job: "6 arguments given, 5 expected"
/// (more than five), "unknown option --X" (a first argument beginning with "-": no web address
/// does), "--help takes no other argument". Empty when there is none.
std::string CommandLineError(int argc, const char* const* argv);

/// The one-line reason why settings read from argc - 1 arguments are incomplete: "DIRECTORY is
/// missing" / "TITLE and DIRECTORY are missing" (fewer than five), "WEBPAGE is empty" (the first
/// of WEBPAGE, TITLE and DIRECTORY that is empty), "AFTER-TEXT and BEFORE-TEXT are both empty".
/// Empty when SettingsComplete(job).
std::string SettingsError(int argc, const JobSettings& job);

}  // namespace airtrove
