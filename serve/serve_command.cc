/*
 * Runs the --serve command. It parses the folder and options, opens the folder, and starts the
 * HTTP service with a handler that passes each request to a FolderServer and logs a line for it.
 * It then prints the addresses to subscribe to and waits for a termination signal. Output goes
 * through the standard output writer thread, which is started before the service and stopped on
 * every return after that. The signal routing set up before it is undone on those same returns.
 */
#include "serve/serve_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "feed/update_podcast.h"
#include "job/argument_text.h"
#include "log/log.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/http_service.h"
#include "serve/folder_server.h"
#include "util/text.h"

namespace airtrove {
namespace {

// One line of the log on standard output. The log's writer thread writes it, so that a reader
// of standard output that stalls holds up no request.
void PrintLine(std::string_view line) { LogText(ToWide(line)); }

std::optional<int> PortNumber(std::string_view text) {
  // A value DecimalValue accepts but above 65535, such as 70000, is no port.
  std::optional<uint64_t> port = DecimalValue(text, 5);
  if (!port || *port > 65535) return std::nullopt;
  return static_cast<int>(*port);
}

}  // namespace

std::optional<ServeSettings> ParseServeArguments(int argc, const char* const* argv,
                                                 std::string& error) {
  // argv[1] must be "--serve" and argv[2] the folder, so fewer than three arguments cannot name
  // one.
  if (argc < 3 || std::string_view(argv[1]) != "--serve") {
    error = "--serve needs the podcast folder";
    return std::nullopt;
  }
  ServeSettings settings;
  // The folder argument is unescaped through wide text and back; one that unescapes to nothing is
  // refused like a missing one.
  settings.directory = ToNarrow(UnescapeArgument(ToWide(argv[2])));
  if (settings.directory.empty()) {
    error = "--serve needs the podcast folder";
    return std::nullopt;
  }
  bool portGiven = false, addressGiven = false;
  // Options come in pairs from argv[3] on. "--port 80 --port 81" fails on the second with "given
  // twice", and a lone trailing "--bind" fails with "needs a value".
  for (int i = 3; i < argc; i += 2) {
    std::string_view option = argv[i];
    if ((option != "--port" && option != "--bind") || i + 1 >= argc) {
      error = i + 1 >= argc && (option == "--port" || option == "--bind")
                  ? std::string(option) + " needs a value"
                  : "unknown argument: " + std::string(option);
      return std::nullopt;
    }
    std::string_view value = argv[i + 1];
    if (option == "--port") {
      std::optional<int> port = PortNumber(value);
      if (!port || portGiven) {
        // When the port was already given, the message says so even if this second value is also
        // no number.
        error = portGiven ? "--port is given twice" : "not a port number: " + std::string(value);
        return std::nullopt;
      }
      settings.port = *port;
      portGiven = true;
    } else {
      if (value.empty() || addressGiven) {
        error = addressGiven ? "--bind is given twice" : "--bind needs an address";
        return std::nullopt;
      }
      settings.address = std::string(value);
      addressGiven = true;
    }
  }
  return settings;
}

int RunServe(int argc, char** argv) {
  std::string error;
  std::optional<ServeSettings> settings = ParseServeArguments(argc, argv, error);
  if (!settings) {
    std::fprintf(stderr,
                 "airtrove: %s\nUsage: airtrove --serve DIRECTORY [--port N] [--bind ADDRESS]\n",
                 error.c_str());
    // Status 2 for a usage error, the same as for the other failures before serving starts.
    return 2;
  }
  std::string path = settings->directory;
  // The directory is known not to be empty here, so front() is valid; a relative path is joined to
  // the current directory, and that full path is opened and logged.
  if (path.front() != '/') path = platform::CurrentDirectory() + "/" + path;
  platform::Folder folder;
  if (!folder.Open(path)) {
    std::fprintf(stderr, "airtrove: cannot serve %s: %s\n", path.c_str(),
                 platform::ErrorMessage(platform::LastError()).c_str());
    return 2;
  }

  std::atomic<bool> stop{false};
  // The signal routing is given the flag that the wait loop below polls.
  platform::RouteTerminationSignals(&stop);
  // Started before the service, since the handler and notice callbacks print through it from the
  // first request on.
  StartStandardOutputWriter();
  FolderServer server(std::move(folder));
  platform::HttpService service;
  bool started = service.Start(
      settings->address, settings->port,
      [&server](const platform::HttpService::Request& request) {
        platform::HttpService::Reply reply = server.Handle(request);
        // Each request is logged after its reply is made, with the reply's outcome in the line.
        PrintLine(FolderServer::LogLine(request, reply));
        return reply;
      },
      [](std::string_view notice) { PrintLine("* " + std::string(notice)); }, error);
  if (!started) {
    StopStandardOutputWriter();
    // The hint is appended only when the service reports the port taken, not for other start
    // failures.
    if (service.PortTaken())
      error += "\nAnother program uses that port: pick another with --port N.";
    std::fprintf(stderr, "airtrove: %s\n", error.c_str());
    platform::RouteTerminationSignals(nullptr);
    return 2;
  }

  // One base for each host the service reports, with the port it reports rather than the one asked
  // for.
  std::vector<std::string> bases;
  for (const std::string& host : service.Hosts()) {
    bases.push_back("http://" + host + ":" + std::to_string(service.port()) + "/");
  }
  std::string where;
  for (const std::string& base : bases) where += (where.empty() ? "" : " and ") + base;
  PrintLine("Serving " + path + " at " + where);
  std::vector<std::string> feeds = server.FeedNames();
  for (const std::string& feed : feeds) {
    for (const std::string& base : bases) {
      // The name's bytes: a feed's name need not be UTF-8.
      PrintLine("Subscribe to " + feed.substr(0, feed.size() - 4) + ": " +
                ToAddress(base, std::string_view(feed)));
    }
  }
  if (feeds.empty()) PrintLine("There is no feed in the folder yet: the index page lists them.");
  PrintLine("Stop with Ctrl+C.");

  while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  service.Stop();
  platform::RouteTerminationSignals(nullptr);
  PrintLine("Stopped serving " + path);
  // Stopped last, so that "Stopped serving" and any lines still queued are written before exit.
  StopStandardOutputWriter();
  return 0;
}

}  // namespace airtrove
