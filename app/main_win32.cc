// The Windows program's entry: the command line arrives as UTF-16 and the program takes UTF-8.
#include <windows.h>

#include <string>
#include <vector>

#include "app/program.h"
#include "capture/download_and_convert.h"
#include "discovery/find_stream.h"
#include "feed/update_podcast.h"
#include "setup/setup_dialog.h"

namespace {

std::string ToUtf8(const wchar_t* text) {
  // With a length of -1 the count includes the terminating null, so nonempty text gives its byte
  // length plus one.
  int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  // A result of 1 is empty text, and 0 means the conversion failed; both return empty text.
  if (length <= 1) return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  // Drops the terminating null that the conversion wrote.
  narrow.resize(static_cast<size_t>(length - 1));
  return narrow;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(ToUtf8(argv[i]));
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  // Ends the array with a null pointer, as a C argv has, while argc still counts only the
  // arguments.
  pointers.push_back(nullptr);
  return airtrove::RunProgram(argc, pointers.data(),
                              {airtrove::FindStream, airtrove::DownloadAndConvert,
                               airtrove::UpdatePodcast, airtrove::RunSetupDialog});
}
