#include "app/program.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/arguments.h"
#include "capture/episode_result.h"
#include "discovery/download_url.h"
#include "log/log.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/message_text.h"
#include "platform/window.h"
#include "serve/serve_command.h"
#include "setup/setup_dialog.h"
#include "util/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

std::string UsageText() {
  std::string program = platform::ExecutablePath();
  if (program.empty()) program = "airtrove";
  const std::string port = std::to_string(kDefaultServePort);
  std::string text =
      "Usage: airtrove WEBPAGE AFTER-TEXT BEFORE-TEXT TITLE DIRECTORY\n"
      "       airtrove --length DURATION WEBPAGE AFTER-TEXT BEFORE-TEXT TITLE DIRECTORY\n";
  text += kServeUsage;
  text +=
      "       airtrove --help | --version\n"
      "\n"
      "Turns a radio programme published on a web page into a podcast. Downloads WEBPAGE and\n"
      "takes the first .ram link after AFTER-TEXT and before BEFORE-TEXT (either marker may be\n"
      "empty); without one, the first link there to an HLS stream (.m3u8), an audio file\n"
      "(.mp3 .m4a .aac .ogg .oga .opus) or a playlist (.m3u .pls; its first entry is followed),\n"
      "relative ones, single-quoted ones and those in a script's data too. A link is read as a\n"
      "browser reads it (&amp; is &), and only an http://, https:// or rtsp:// one is followed.\n"
      "A WEBPAGE that is a stream, file or playlist itself needs no page: both markers may be ''.\n"
      "So may any address: one naming no kind of file is taken for what its server answers (the\n"
      "address it redirects to, else the content type).\n"
      "MPlayer captures a RealAudio stream; Airtrove downloads an HLS stream segment by segment\n"
      "and an audio file (the next run resumes a download cut short).\n"
      "An MP3 file is the episode as it is; the rest is decoded by MPlayer and encoded by LAME\n"
      "into DIRECTORY/TITLE.[YYYYMMDD].STREAM.mp3, each step's output checked before the next\n"
      "uses it. The episode is dropped when it repeats the last episode of that stream, and the\n"
      "feed DIRECTORY/TITLE.xml is rewritten. Work left by a failed or aborted run resumes on\n"
      "the same day.\n"
      "\n"
      "--length DURATION (90m, 1h30m, 45s or seconds; also --length=DURATION, before or after\n"
      "the settings) records live radio for DURATION from its first byte: an Icecast or\n"
      "Shoutcast stream (audio without Content-Length, or with icy- headers) or a live HLS\n"
      "playlist (no #EXT-X-ENDLIST, recorded by ffmpeg). WEBPAGE is then a page or playlist\n"
      "leading to it, or, with both markers '', the stream's own address (any address).\n"
      "A stream that breaks off is reconnected while DURATION lasts, each gap logged. A live\n"
      "source without --length fails; a programme on demand is cut to DURATION. A live\n"
      "recording that is aborted publishes nothing, and the next run records anew.\n"
      "\n"
      "--serve serves the feeds in DIRECTORY and the episodes they list over HTTP, for podcast\n"
      "apps to subscribe to, on ADDRESS (default 127.0.0.1; 0.0.0.0 for the local network) and\n";
  text += "port N (default " + port + ") until SIGINT or SIGTERM; exit status 0 then, 2 when it\n";
  text +=
      "cannot start.\n"
      "\n"
      "In an argument, \"%\" and two hexadecimal digits stand for that character (write a\n"
      "literal \"%\" as %25), and \"%u\" and four hexadecimal digits for any other character.\n"
      "Without complete settings on a desktop, the setup dialog opens.\n"
      "\n"
      "SIGINT, SIGTERM and SIGHUP abort the job; its log then ends with \"* aborted by\" and the\n"
      "signal's name.\n"
      "\n"
      "Exit status:\n"
      "  0  the job is done, or the new episode repeated the last one\n"
      "  1  MPlayer or LAME is not installed\n"
      "  2  the job failed or was aborted, or the arguments are wrong or incomplete\n"
      "\n"
      "A crontab line that runs a job every morning at 7:30, ends a run still going after two\n"
      "hours and appends its log, each run after the time it started (cron reads a bare % as a\n"
      "line break, so write \\% for each % of an argument):\n";
  // One line of the crontab, longer than a line of source: the job of the README's example page.
  text += "30 7 * * * mkdir -p \"$HOME/Podcasts\" && { date; timeout 2h " + program;
  text +=
      " 'http://radio.example/programme.html' \"Today's programme\" 'Earlier programmes'"
      " 'Programme' \"$HOME/Podcasts\"; } >>\"$HOME/Podcasts/airtrove.log\" 2>&1\n";
  return text;
}

// The usage after the line that names what is wrong with the command line.
void PrintUsageError(const std::string& problem) {
  std::fputs((problem + "\n\n" + UsageText()).c_str(), stderr);
}

// The missing-tool report without a display: no button to press, so it says how to install the
// tool here and where to read more.
std::string MissingToolHelp(const std::string& tool) {
  return "We need " + platform::MissingToolPath(tool) + " to have been installed.\n" +
         platform::ToolInstallAdvice(tool) + "\nInstructions: " + platform::HelpPageUrl(tool) +
         "\n";
}

// The missing-tool check: names LAME when only LAME is missing, MPlayer whenever MPlayer is.
std::string MissingTool(const std::string& mplayer, const std::string& lame) {
  std::string missing;
  if (lame.empty()) missing = "lame";
  if (mplayer.empty()) missing = "mplayer";
  return missing;
}

}  // namespace

std::u16string TodayStamp() {
  platform::CivilTime now = platform::LocalNow();
  char text[32];
  std::snprintf(text, sizeof text, "%04i%02i%02i", now.year, now.month, now.day);
  return ToWide(text);
}

namespace {

// Who aborted the job: the termination signal's name, "closing the log window", or empty text
// when neither did.
std::u16string AbortCause() {
  std::string signal = platform::ReceivedTerminationSignal();
  if (!signal.empty()) return ToWide(signal);
  if (platform::LogWindowClosed()) return u"closing the log window";
  return {};
}

// The log's last line says how the job ended, so that a log read later (or only its end) tells.
// A failure has logged itself.
void LogEnding(const Job& job, const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::aborted) {
    std::u16string cause = AbortCause();
    LogText(std::u16string(kAborted) + (cause.empty() ? u"" : u" by " + cause));
    return;
  }
  if (std::u16string line = ResultLine(job, outcome); !line.empty()) LogText(line);
}

// RunJob without the exit code.
Outcome RunStages(const Stages& stages, Job& job, const RunContext& run) {
  SetLogCaption(job.settings.title);
  Outcome outcome = stages.findStream(job, run);
  if (outcome.IsDone()) outcome = stages.downloadAndConvert(job, run);
  if (outcome.IsDone()) outcome = stages.updatePodcast(job, run);
  LogEnding(job, outcome);
  return outcome;
}

int ExitCode(const Outcome& outcome) {
  return outcome.kind == Outcome::Kind::done || outcome.kind == Outcome::Kind::repeat ? 0 : 2;
}

// Starts keeping the log in RunLogFolder()/TITLE.log (a "/" of the title, which names a folder
// below the job's, as "_"). Returns the file's path; empty when it cannot be kept.
std::string StartRunLog(std::u16string_view title) {
  std::string folder = platform::RunLogFolder();
  if (folder.empty()) return {};
  std::string name = ToNarrow(title);
  std::replace(name.begin(), name.end(), '/', '_');
  std::string path = folder + "/" + name + ".log";
  return StartLogFile(path) ? path : std::string();
}

// A run with a window closes it when it ends: the desktop is told of a failure, and where the
// log is.
void NotifyFailure(std::u16string_view title, std::u16string_view failure,
                   const std::string& logPath) {
  std::string body = platform::WithoutCarriageReturns(ToNarrow(failure));
  if (!logPath.empty()) body += "\nThe log: " + logPath;
  platform::NotifyDesktop("Airtrove: " + ToNarrow(title) + " failed", body);
}

}  // namespace

int RunJob(const Stages& stages, Job& job, const RunContext& run) {
  return ExitCode(RunStages(stages, job, run));
}

int RunProgram(int argc, char** argv, const Stages& stages) {
  platform::EnsureStandardDescriptors();
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(UsageText().c_str(), stdout);
    return 0;
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::puts("airtrove " AIRTROVE_VERSION);
    return 0;
  }
  // Serving needs neither a display nor MPlayer and LAME.
  if (argc >= 2 && std::string(argv[1]) == "--serve") return RunServe(argc, argv);
  LengthOption length = TakeLengthOption(argc, argv);
  if (!length.error.empty()) {
    PrintUsageError(length.error);
    return 2;
  }
  argc = static_cast<int>(length.arguments.size());
  length.arguments.push_back(nullptr);
  argv = length.arguments.data();
  if (std::string problem = CommandLineError(argc, argv); !problem.empty()) {
    PrintUsageError(problem);
    return 2;
  }
  platform::OpenDisplay(argc, argv);

  std::string mplayer = platform::FindInSearchPath("mplayer");
  std::string lame = platform::FindInSearchPath("lame");
  if (std::string missing = MissingTool(mplayer, lame); !missing.empty()) {
    if (!platform::HasDisplay()) {
      std::fputs(MissingToolHelp(missing).c_str(), stderr);
      return 1;
    }
    // The instructions are the help page's part on the tool ("#mplayer", "#lame"): a page
    // installed with the program, read in the browser without going online.
    std::string text = "We need " + platform::MissingToolPath(missing) +
                       " to have been installed.\r\nClick OK to go online and read instructions";
    if (platform::ShowMessage("Airtrove", text, true, true)) OpenHelpPage(missing);
    return 1;
  }

  RunContext run;
  run.mplayerPath = ToWide(mplayer);
  run.lamePath = ToWide(lame);
  run.ffmpegPath = ToWide(platform::FindInSearchPath("ffmpeg"));
  run.todayStamp = TodayStamp();
  run.startFolder = ToWide(platform::CurrentDirectory());
  run.lengthSeconds = length.seconds;
  platform::RouteTerminationSignals(&run.abortEvent);
  OpenInternetSession();
  platform::CreateLogWindow(run.abortEvent);
  StartStandardOutputWriter();
  // Without the pipe (no descriptor left for it, say) the job runs all the same: each step is
  // judged by the files it leaves, not by what the tools say, and a scheduled run that stopped
  // here would lose the day's programme for the sake of the tools' progress lines. Their output
  // then goes to the program's own standard output and error (nowhere on Windows).
  if (!StartChildOutput()) {
    LogText(u"* Failed to create the pipe for the tools' output: " + LastErrorText() +
            u"; their lines are left out of the log");
  }
  JobSettings settings = SettingsFromArguments(argc, argv);

  int exitCode = 0;
  if (SettingsComplete(settings)) {
    Job job = MakeJob(std::move(settings), run.startFolder);
    // The window closes when the program ends: its log is kept in a file.
    const bool windowed = platform::HasDisplay();
    const std::string logPath = windowed ? StartRunLog(job.settings.title) : std::string();
    Outcome outcome = RunStages(stages, job, run);
    StopLogFile();
    if (windowed && outcome.kind == Outcome::Kind::failed) {
      NotifyFailure(job.settings.title, outcome.text, logPath);
    }
    exitCode = ExitCode(outcome);
  } else if (platform::HasDisplay() && stages.setupDialog) {
    stages.setupDialog(stages, run);
  } else {
    PrintUsageError(SettingsError(argc, settings));
    exitCode = 2;
  }

  StopChildOutput();
  StopStandardOutputWriter();
  platform::DestroyLogWindow();
  CloseInternetSession();
  platform::RouteTerminationSignals(nullptr);
  return exitCode;
}

}  // namespace airtrove
