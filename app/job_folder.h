// The job's folder, as the capture and the feed stage both enter it.
#pragma once

#include <string>

namespace airtrove {

/// The job's folder as an absolute path: the directory setting as given when it begins with "/",
/// otherwise the folder the program was started in, "/" and the setting.
std::u16string JobFolder();

/// Makes the job's folder current. Returns the empty text, or logs and returns
/// "* Failed to open folder " + directory + ": " + the system's reason.
std::u16string EnterJobFolder();

}  // namespace airtrove
