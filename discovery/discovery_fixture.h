// The fixture of the link discovery tests: a fresh program state, the internet session, a local
// HTTP server and the log entries as LogText received them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/state.h"
#include "discovery/download_url.h"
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
    ResetStateForTesting();
    OpenInternetSession();
    logState.observer = [this](std::u16string_view entry) { entries.push_back(ToNarrow(entry)); };
  }

  void TearDown() override {
    logState.observer = nullptr;
    CloseInternetSession();
    ResetStateForTesting();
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

  std::vector<std::string> entries;
  HttpServer server;
};

}  // namespace airtrove::testing
