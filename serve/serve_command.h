// "airtrove --serve DIRECTORY [--port N] [--bind ADDRESS]": the podcast folder over HTTP.
#pragma once

#include <optional>
#include <string>

namespace airtrove {

inline constexpr int kDefaultServePort = 8417;
inline constexpr char kDefaultServeAddress[] = "127.0.0.1";

struct ServeSettings {
  std::string directory;  // UTF-8, unescaped; relative to the current folder unless it starts "/"
  std::string address = kDefaultServeAddress;
  int port = kDefaultServePort;
};

/// The settings of the command line argv[0] --serve DIRECTORY, then "--port N" (0 to 65535; 0
/// lets the system choose a free port) and "--bind ADDRESS", in either order, each at most once.
/// DIRECTORY is unescaped as a job's settings are (UnescapeArgument) and must not be empty.
/// Nothing, with error set to the reason, for anything else.
std::optional<ServeSettings> ParseServeArguments(int argc, const char* const* argv,
                                                 std::string& error);

/// The usage line of the command, as the program's usage text shows it.
inline constexpr char kServeUsage[] =
    "       airtrove --serve DIRECTORY [--port N] [--bind ADDRESS]\n";

/// The whole command: serves the folder (FolderServer) on ADDRESS (default 127.0.0.1) and port N
/// (default kDefaultServePort) until SIGINT, SIGTERM or SIGHUP. Prints the addresses to subscribe
/// to at the start, then one line per request (FolderServer::LogLine) and one per thing the HTTP
/// service did on its own ("* " first), all on standard output through the log's writer
/// (StartStandardOutputWriter): a reader of standard output that stalls holds up no request.
/// Returns the exit code: 0 once stopped by a signal, 2 when the arguments are wrong, the folder
/// cannot be opened or the address and port cannot be listened on (the reason on standard error).
int RunServe(int argc, char** argv);

}  // namespace airtrove
