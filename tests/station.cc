/*
 * Runs the demonstration station as a child python3 process and reads its address from the
 * station's output. It also provides small media probes built on ffprobe. The constructor waits
 * for the station to announce its programme page, and the destructor stops it with SIGTERM.
 * MediaDuration and AudioOf run ffprobe to its end and parse its bare CSV output.
 */
#include "tests/station.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>

namespace airtrove::testing {

Station::Station(const std::vector<std::string>& options) {
  std::vector<std::string> argv{"/usr/bin/python3",
                                std::string(AIRTROVE_SOURCE_DIR) + "/tools/station/station.py"};
  argv.insert(argv.end(), options.begin(), options.end());
  process_ = std::make_unique<Process>(argv, Process::Options{});
  // This waits up to 60 seconds for a line ending in programme.html; on timeout url_ stays empty.
  if (!process_->WaitForOutput("programme.html\n", std::chrono::seconds(60))) {
    ADD_FAILURE() << "the station did not start: " << process_->err();
    return;
  }
  size_t at = process_->out().find("http://");
  url_ = process_->out().substr(at, process_->out().find('\n', at) - at);
}

Station::~Station() {
  process_->Signal(SIGTERM);
  // Wait sends SIGKILL if the station has not ended within 10 seconds.
  process_->Wait(std::chrono::seconds(10));
}

std::string Station::Address(const std::string& path) const {
  return url_.substr(0, url_.find('/', url_.find("://") + 3)) + path;
}

bool Station::WaitForLog(const std::string& text, std::chrono::milliseconds timeout) {
  return process_->WaitForError(text, timeout);
}

double MediaDuration(const std::string& path) {
  RunResult probe = RunToEnd({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "format=duration",
                              "-of", "csv=p=0", path});
  if (probe.exitCode != 0 || probe.out.empty()) return -1;
  // csv=p=0 prints just the number, and atof stops at the trailing newline.
  return std::atof(probe.out.c_str());
}

MediaAudio AudioOf(const std::string& path) {
  RunResult probe =
      RunToEnd({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                "stream=codec_name,bit_rate", "-of", "csv=p=0", path});
  if (probe.exitCode != 0 || probe.out.empty()) return {};
  size_t comma = probe.out.find(',');
  if (comma == std::string::npos) return {probe.out.substr(0, probe.out.find('\n'))};
  // "aac,128000\n" gives codec "aac" and bit rate 128000; with no comma, only the codec up to the
  // newline is kept.
  return {probe.out.substr(0, comma), std::atof(probe.out.c_str() + comma + 1)};
}

}  // namespace airtrove::testing
