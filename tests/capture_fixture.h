// The surroundings of the tests that run MPlayer and LAME: a job folder, fake MPlayer and LAME,
// and the log as a list.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/job.h"
#include "tests/support.h"

namespace airtrove::testing {

#ifdef _WIN32
/// A tool's priority as the fake tool's "nice" reports it.
inline constexpr char kToolPriority[] = "16384";  // BELOW_NORMAL_PRIORITY_CLASS
#else
inline constexpr char kToolPriority[] = "5";  // the nice value
#endif

/// Each test starts with a fresh job and run: title "Show", today 20240102, the stream
/// rtsp://radio.example/live/show.rm from 0, the job's folder a new temporary folder, and MPlayer
/// and LAME the fake tool (each doing what its script says). The log is collected in entries.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  /// The path of the fake "mplayer" or "lame" (named as the system names programs).
  std::string ToolPath(const std::string& tool) const;
  /// Puts the fake tool in place as "mplayer" or "lame".
  void InstallTool(const std::string& tool);
  /// Forgets the runs that Runs and Uses report.
  void ForgetRuns();
  /// Replaces the script of "mplayer" or "lame" (see tests/fake_tool.cc).
  void Script(const std::string& tool, const std::string& text);
  /// Every run of the tool so far: its use, then its arguments, tab-separated.
  std::vector<std::string> Runs(const std::string& tool) const;
  /// The uses of every run so far, MPlayer's before LAME's.
  std::vector<std::string> Uses() const;
  /// The names in the job folder, sorted, without the run lock's file.
  std::vector<std::string> Files() const;
  /// A file in the job folder.
  std::string InFolder(const std::string& name) const { return folder / name; }
  /// The job made again for another directory setting (a new folder, nothing else kept).
  void SetDirectory(const std::u16string& directory);
  /// The log entries that are progress lines ("107k").
  std::vector<std::string> ProgressLines() const;
  /// True when some entry is exactly text.
  bool Logged(const std::string& text) const;

  ScopedTempDir folder;
  ScopedTempDir tools;
  RunContext run;
  Job job;
  std::vector<std::string> entries;  // the log, entry by entry, as UTF-8
};

}  // namespace airtrove::testing
