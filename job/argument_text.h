// How the settings of a job travel as command-line arguments: escaped, in double quotes.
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

}  // namespace airtrove
