/*
 * Reads a job's command line. The five settings come by position, and the --length and --mp3
 * options may stand anywhere after the program's name. The file also gives the one-line reasons
 * why a command line or its settings cannot make a job. The positional readers treat argv[1] as
 * WEBPAGE, so the options have to be taken out before they read the arguments.
 */
#include "app/arguments.h"

#include <array>

#include "util/duration.h"
#include "util/text.h"

namespace airtrove {

JobSettings SettingsFromArguments(int argc, const char* const* argv) {
  // A missing index or a null pointer gives empty text, so argc 3 leaves TITLE and DIRECTORY
  // empty. Each present argument is converted from UTF-8 and then has its percent escapes undone.
  auto argument = [&](int index) {
    return index < argc && argv[index] != nullptr ? UnescapeArgument(ToWide(argv[index]))
                                                  : std::u16string();
  };
  return {argument(1), argument(2), argument(3), argument(4), argument(5)};
}

namespace {

// Whether argument is the option name, alone or with "=" and a value.
bool IsOption(std::string_view argument, std::string_view name) {
  // The character after the name must be '=' or nothing, so "--mp3x" does not match and stays
  // among the arguments.
  return argument.starts_with(name) &&
         (argument.size() == name.size() || argument[name.size()] == '=');
}

// Takes "--mp3", "--mp3=yes", "--mp3=no" or "--mp3=" into option.
void TakeMp3(std::string_view argument, JobOptions& option) {
  constexpr std::string_view kOption = "--mp3";
  // A bare "--mp3" counts as "yes". Otherwise the value starts just after the '=', which IsOption
  // has already checked.
  std::string_view value = argument.size() > kOption.size() ? argument.substr(kOption.size() + 1)
                                                            : std::string_view("yes");
  if (value == "yes" || value == "no" || value.empty()) {
    // Empty text and "no" both clear the flag, so a later "--mp3=" undoes an earlier "--mp3".
    option.mp3Only = value == "yes";
    return;
  }
  option.error = "--mp3 takes yes or no, not '" + std::string(value) + "'";
}

}  // namespace

JobOptions TakeJobOptions(int argc, char** argv) {
  constexpr std::string_view kOption = "--length";
  JobOptions option;
  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i] == nullptr ? "" : argv[i];
    if (i > 0 && IsOption(argument, "--mp3")) {
      TakeMp3(argument, option);
      continue;
    }
    if (i == 0 || !IsOption(argument, kOption)) {
      option.arguments.push_back(argv[i]);
      continue;
    }
    std::string_view value;
    if (argument.size() > kOption.size()) {
      value = argument.substr(kOption.size() + 1);
      if (value.empty()) continue;  // "--length=": no length, as a job file without LENGTH
    } else if (i + 1 < argc && argv[i + 1] != nullptr) {
      // The next argument is consumed as the value, and i advances so that it is not also kept as
      // a setting.
      value = argv[++i];
    } else {
      option.error = "--length needs a value, such as 90m, 1h30m, 45s or 5400";
      continue;
    }
    std::optional<int64_t> seconds = ParseDuration(value);
    if (!seconds) {
      option.error = "--length wants a length such as 90m, 1h30m, 45s or 5400, not '" +
                     std::string(value) + "'";
    }
    // Each --length overwrites seconds, so the last one wins: "--length 1h --length 45s" gives 45.
    // An unparsable value leaves 0 next to its error.
    option.seconds = seconds.value_or(0);
  }
  return option;
}

bool SettingsComplete(const JobSettings& job) {
  return !job.webpage.empty() && !job.title.empty() && TitleStaysInFolder(job.title) &&
         !job.directory.empty();
}

std::string CommandLineError(int argc, const char* const* argv) {
  if (argc > 6) {
    return std::to_string(argc - 1) +
           " arguments given, 5 expected: a setting holding a space, such as a title or folder, "
           "is given in quotes ('My Programme')";
  }
  // Only a first argument that begins with '-' is judged here. Settings that are simply too few
  // are left for SettingsError.
  if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-') return {};
  std::string option = argv[1];
  if (option == "--help" || option == "-h" || option == "--version") {
    return option + " takes no other argument";
  }
  return "unknown option " + option;
}

std::string SettingsError(int argc, const JobSettings& job) {
  static constexpr std::array<const char*, 5> kNames{"WEBPAGE", "AFTER-TEXT", "BEFORE-TEXT",
                                                     "TITLE", "DIRECTORY"};
  // An argc of 0 or 1 means no settings were given. For argc 4, given is 3, so the text reads
  // "TITLE and DIRECTORY are missing"; for argc 5 it reads "DIRECTORY is missing".
  size_t given = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
  if (given < kNames.size()) {
    std::string names = kNames[given];
    for (size_t i = given + 1; i < kNames.size(); ++i) {
      names += i + 1 == kNames.size() ? " and " : ", ";
      names += kNames[i];
    }
    return names + (given + 1 == kNames.size() ? " is missing" : " are missing");
  }
  // The checks follow SettingsComplete's order, so the first failing setting is named. The markers
  // are never checked, because they may be empty.
  if (job.webpage.empty()) return "WEBPAGE is empty";
  if (job.title.empty()) return "TITLE is empty";
  if (!TitleStaysInFolder(job.title)) {
    return "TITLE " + ToNarrow(job.title) +
           " names a file outside DIRECTORY: it may not hold a \"..\" part";
  }
  if (job.directory.empty()) return "DIRECTORY is empty";
  return {};
}

}  // namespace airtrove
