// The fixture of the link discovery tests: a fresh job and run, the internet session, a local
// HTTP server and the log entries as LogText received them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "discovery/download_url.h"
#include "job/job.h"
#include "log/log.h"
#include "tests/http_server.h"
#include "util/text.h"

namespace airtrove::testing {

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A proxy of the machine the tests run on must not stand between them and 127.0.0.1.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
    OpenInternetSession();
    logState.observer = [this](std::u16string_view entry) { entries.push_back(ToNarrow(entry)); };
  }

  void TearDown() override {
    logState.observer = nullptr;
    CloseInternetSession();
    logState.pendingOutput.clear();
  }

  /// The log entries without the "." entry of each read.
  std::vector<std::string> EntriesWithoutDots() const {
    std::vector<std::string> kept;
    for (const std::string& entry : entries) {
      if (entry != ".") kept.push_back(entry);
    }
    return kept;
  }

  /// Starts a fresh job: no settings, no stream values, no abort.
  void ResetJob() {
    job = Job();
    run.abortEvent = false;
  }

  std::vector<std::string> entries;
  RunContext run;
  Job job;
  HttpServer server;
};

}  // namespace airtrove::testing
