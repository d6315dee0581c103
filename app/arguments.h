// The program's command line: the five settings of a job, and what is wrong with it when it
// names none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "job/argument_text.h"
#include "job/job.h"

namespace airtrove {

/// Settings from argv[1] to argv[5] (UTF-8), unescaped; missing ones are empty, further ones are
/// ignored.
JobSettings SettingsFromArguments(int argc, const char* const* argv);

/// The command line with the options of a job taken out, wherever they stand, and what they give:
/// "--length DURATION" or "--length=DURATION", and "--mp3" (also "--mp3=yes"; "--mp3=no" and
/// "--mp3=" are none, as a job file without MP3).
struct JobOptions {
  std::vector<char*> arguments;  // the rest of argv, the program's name first
  int64_t seconds = 0;           // 0 when not given, or given empty ("--length=")
  bool mp3Only = false;          // every episode an MP3 file, whatever the station sends
  std::string error;             // the usage error of a value that is no length, yes or no
};
JobOptions TakeJobOptions(int argc, char** argv);

/// True when the settings make a job: web page, title (which stays in the folder:
/// TitleStaysInFolder) and directory given. The markers may both be empty: the web page is then
/// the stream's own address.
bool SettingsComplete(const JobSettings& job);

/// The one-line reason why a command line can never name a job: "6 arguments given, 5 expected"
/// (more than five), "unknown option --X" (a first argument beginning with "-": no web address
/// does), "--help takes no other argument". Empty when there is none.
std::string CommandLineError(int argc, const char* const* argv);

/// The one-line reason why settings read from argc - 1 arguments are incomplete: "DIRECTORY is
/// missing" / "TITLE and DIRECTORY are missing" (fewer than five), "WEBPAGE is empty" (the first
/// of WEBPAGE, TITLE and DIRECTORY that is empty), "TITLE ../x names a file outside DIRECTORY:
/// ...". Empty when SettingsComplete(job).
std::string SettingsError(int argc, const JobSettings& job);

}  // namespace airtrove
