#include "app/arguments.h"

#include <array>

#include "discovery/find_stream.h"
#include "util/text.h"

namespace airtrove {

JobSettings SettingsFromArguments(int argc, const char* const* argv) {
  auto argument = [&](int index) {
    return index < argc && argv[index] != nullptr ? UnescapeArgument(ToWide(argv[index]))
                                                  : std::u16string();
  };
  return {argument(1), argument(2), argument(3), argument(4), argument(5)};
}

// A page needs a marker to find the link by; a stream's own address needs none.
bool MarkersNeeded(const JobSettings& job) {
  return !IsStreamAddress(job.webpage) && job.afterText.empty() && job.beforeText.empty();
}

bool SettingsComplete(const JobSettings& job) {
  return !job.webpage.empty() && !MarkersNeeded(job) && !job.title.empty() &&
         !job.directory.empty();
}

std::string CommandLineError(int argc, const char* const* argv) {
  if (argc > 6) return std::to_string(argc - 1) + " arguments given, 5 expected";
  if (argc < 2 || argv[1] == nullptr || argv[1][0] != '-') return {};
  std::string option = argv[1];
  if (option == "--help" || option == "--version") return option + " takes no other argument";
  return "unknown option " + option;
}

std::string SettingsError(int argc, const JobSettings& job) {
  static constexpr std::array<const char*, 5> kNames{"WEBPAGE", "AFTER-TEXT", "BEFORE-TEXT",
                                                     "TITLE", "DIRECTORY"};
  size_t given = argc > 1 ? static_cast<size_t>(argc - 1) : 0;
  if (given < kNames.size()) {
    std::string names = kNames[given];
    for (size_t i = given + 1; i < kNames.size(); ++i) {
      names += i + 1 == kNames.size() ? " and " : ", ";
      names += kNames[i];
    }
    return names + (given + 1 == kNames.size() ? " is missing" : " are missing");
  }
  if (job.webpage.empty()) return "WEBPAGE is empty";
  if (MarkersNeeded(job)) return "AFTER-TEXT and BEFORE-TEXT are both empty";
  if (job.title.empty()) return "TITLE is empty";
  if (job.directory.empty()) return "DIRECTORY is empty";
  return {};
}

}  // namespace airtrove
