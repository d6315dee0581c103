// Running MPlayer or LAME as a child process whose output flows into the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace airtrove {

/// The tool of a run; it chooses the wording of the run's messages.
enum class Tool { mplayer, lame };

/// How a tool run ended.
enum class ToolOutcome { launchFailed, aborted, failed, succeeded };

/// The fixed parameters of one of the four tool runs of the capture stage.
struct ToolUse {
  Tool tool = Tool::mplayer;
  int pollInterval = 100;           // milliseconds of each wait on the child
  uint32_t progressStep = 0;        // growth of the output file that earns one progress line
  bool outputCheckedFirst = false;  // output check before the exit code check
  bool emptyOutputFails = false;    // an empty output file counts as missing
};

/// Capturing the stream: an empty dump is a failed capture (MPlayer exits 0 after most refused
/// sessions and leaves an empty file).
inline constexpr ToolUse kDownloadingRm{Tool::mplayer, 10, 102400, false, true};
inline constexpr ToolUse kConvertingToWav{Tool::mplayer, 100, 104857600, true, false};
inline constexpr ToolUse kFindingStart{Tool::mplayer, 100, 104857600, true, false};
inline constexpr ToolUse kConvertingToMp3{Tool::lame, 100, 102400, false, false};

struct ToolResult {
  ToolOutcome outcome = ToolOutcome::failed;
  std::u16string error;  // empty exactly when outcome is succeeded
};

/// Logs commandLine, starts the program it names (its first token) with standard output into the
/// child-output pipe and the program's own standard input and error, at nice 5, and waits for it
/// in waits of use.pollInterval, pumping messages between them. Each time outputFile (relative to
/// the current folder) has grown by more than use.progressStep since the last report, logs its
/// size in whole KiB and "k" ("107k"). When the abort signal is set, kills the child and returns
/// aborted with "* aborted", unlogged, whatever the child did. Otherwise judges the run by its exit
/// code and by outputFile, in the order use gives, and logs and returns the first failure:
/// "* mplayer exit code N" / "* lame exit code N", "* failed to create NAME" /
/// "* lame to create NAME"; a program that cannot be started gives the logged
/// "* Failed to launch mplayer - " / "* Failed to launch lame - " and the system's reason.
ToolResult RunTool(std::u16string_view commandLine, const ToolUse& use,
                   std::u16string_view outputFile);

}  // namespace airtrove
