// The demonstration station (tools/station/station.py) as a test fixture, and a look at the
// episodes it leads to.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support.h"

namespace airtrove::testing {

/// The station on 127.0.0.1, started with the given options (see tools/station/README.md) and
/// stopped by the destructor.
class Station {
 public:
  explicit Station(const std::vector<std::string>& options);
  ~Station();
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;
  /// The programme page's address; empty when the station did not start (a failure is added).
  const std::string& url() const { return url_; }

 private:
  std::unique_ptr<Process> process_;
  std::string url_;
};

/// The duration of a media file in seconds, as ffprobe reads it; -1 when it cannot.
double MediaDuration(const std::string& path);

}  // namespace airtrove::testing
