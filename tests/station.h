// The demonstration station (tools/station/station.py) as a test fixture, and a look at the
// episodes it leads to.
#pragma once

#include <chrono>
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
  /// The address of a file the station serves beside its page ("/show.mp3").
  std::string Address(const std::string& path) const;
  /// Reads the station's request log until it holds text; false after timeout.
  bool WaitForLog(const std::string& text, std::chrono::milliseconds timeout);
  /// The request log read so far.
  const std::string& log() const { return process_->err(); }

 private:
  std::unique_ptr<Process> process_;
  std::string url_;
};

/// The duration of a media file in seconds, as ffprobe reads it; -1 when it cannot.
double MediaDuration(const std::string& path);

/// The codec of a media file's first audio stream ("aac", "mp3") and its bit rate in bit/s, as
/// ffprobe reads them; empty and 0 when it cannot.
struct MediaAudio {
  std::string codec;
  double bitRate = 0;
};
MediaAudio AudioOf(const std::string& path);

}  // namespace airtrove::testing
