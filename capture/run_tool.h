// Running MPlayer or LAME as a child process whose output flows into the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "job/job.h"

namespace airtrove {

/// The tool of a run; it chooses the wording of the run's messages.
enum class Tool { mplayer, lame, ffmpeg };

/// How a tool run ended.
enum class ToolOutcome { launchFailed, aborted, failed, succeeded };

/// What a tool's output file must be for the run to count as done.
enum class OutputCheck {
  exists,    // there at all
  notEmpty,  // there and not empty
  wav,       // a WAV file whose header agrees with its length (not cut short)
  episode,   // an MP3 episode: at least kMinEpisodeSize long
};

/// The fixed parameters of one of the four tool runs of the capture stage.
struct ToolUse {
  Tool tool = Tool::mplayer;
  int pollInterval = 100;           // milliseconds of each wait on the child
  uint32_t progressStep = 0;        // growth of the output file that earns one progress line
  bool outputCheckedFirst = false;  // output check before the exit code check
  OutputCheck output = OutputCheck::exists;
  /// A capture whose output has not grown for this long has stalled: the tool is stopped and the
  /// run fails. 0: a tool may take as long as it likes (a decode or an encode always ends).
  int stallSeconds = 0;
};

/// Capturing the stream: an empty dump is a failed capture (MPlayer exits 0 after most refused
/// sessions and leaves an empty file). Each later step's output is checked before the next step
/// relies on it: a full disk or a killed tool leaves a short WAV file or an empty MP3 file.
/// A capture that gets nothing for a minute has stalled (MPlayer waits for ever on a server that
/// accepts the connection and says nothing).
inline constexpr int kCaptureStallSeconds = 60;
inline constexpr ToolUse kDownloadingRm{
    Tool::mplayer, 10, 102400, false, OutputCheck::notEmpty, kCaptureStallSeconds};
inline constexpr ToolUse kConvertingToWav{Tool::mplayer, 100, 104857600, true, OutputCheck::wav};
inline constexpr ToolUse kFindingStart{Tool::mplayer, 100, 104857600, true, OutputCheck::wav};
inline constexpr ToolUse kConvertingToMp3{Tool::lame, 100, 102400, false, OutputCheck::episode};
/// Copying the station's audio into the episode's file with ffmpeg.
inline constexpr ToolUse kCopyingAudio{Tool::ffmpeg, 100, 1048576, false, OutputCheck::episode};
/// Recording a live HLS stream with ffmpeg: its capture is checked as MPlayer's is.
inline constexpr ToolUse kRecordingHls{
    Tool::ffmpeg, 100, 102400, false, OutputCheck::notEmpty, kCaptureStallSeconds};

struct ToolResult {
  ToolOutcome outcome = ToolOutcome::failed;
  std::u16string error;  // empty exactly when outcome is succeeded
};

/// Logs commandLine (its control characters escaped) and starts the program it names (its first
/// token) in folder, with standard input the null device, standard output and error into the
/// child-output pipe, at nice 5, and waits for it in waits of use.pollInterval, pumping messages
/// between them. Each time outputFile (a name in folder) has grown by more than use.progressStep
/// since the last report, logs its size in whole KiB and "k" ("107k"). When the run's abort signal
/// is set, kills the tool and all it started and returns aborted with "* aborted", unlogged,
/// whatever the tool did. When use.stallSeconds is set and outputFile has not grown for that long,
/// kills the tool and fails with "* the stream stalled: mplayer captured nothing for 1:00" (the
/// tool's name). Otherwise judges the run by its exit code and by outputFile (use.output), in the
/// order use gives, and logs and returns the first failure: "* mplayer exit code N" / "* lame exit
/// code N",
/// "* failed to create NAME" / "* lame to create NAME" (NAME is outputName, outputFile when
/// empty), followed by ": " and the cause where one is known: "No space left on device" whenever
/// the folder's file system is full (the tools exit 0 or 1 on a full disk and say so only in their
/// output), otherwise the output's own fault ("cut short"). A program that cannot be started gives
/// the logged
/// "* Failed to launch mplayer - " / "* Failed to launch lame - " and the system's reason. All the
/// tool wrote is in the log before RunTool returns.
ToolResult RunTool(const RunContext& run, std::u16string_view folder,
                   std::u16string_view commandLine, const ToolUse& use,
                   std::u16string_view outputFile, std::u16string_view outputName = {});

/// Runs decoderCommand and encoderCommand at once, what the decoder writes to its standard output
/// (platform::StandardOutputFileName) going into the encoder's standard input, so that no decoded
/// audio touches the disk. Each command is logged and started as RunTool starts one; the growth of
/// outputFile (the encoder's) is logged and an abort kills both, as RunTool does. Fails with the
/// decoder's exit code when it is not 0 ("* mplayer exit code N"), otherwise judges the encoder as
/// RunTool judges a tool by use.
ToolResult RunPipeline(const RunContext& run, std::u16string_view folder,
                       std::u16string_view decoderCommand, Tool decoder,
                       std::u16string_view encoderCommand, const ToolUse& use,
                       std::u16string_view outputFile, std::u16string_view outputName = {});

}  // namespace airtrove
