#include "setup/setup_dialog.h"

#include <array>
#include <optional>

#include "capture/episode_files.h"
#include "capture/episode_result.h"
#include "job/last_run.h"
#include "log/log.h"
#include "media/media_facts.h"
#include "platform/environment.h"
#include "platform/window.h"
#include "setup/desktop_launcher.h"
#include "util/duration.h"
#include "util/text.h"

namespace airtrove {
namespace {

using platform::DialogCommand;
using platform::DialogField;

// What one open dialog knows between its commands.
struct SetupDialog {
  const Stages& stages;
  RunContext& run;
  JobSettings settings{};       // the fields as they were at the latest command
  bool testRunning = false;     // a stage of the Test command is running
  bool testInProgress = false;  // the Test command has not returned yet
  // Commands that open a window waiting for the user (or the browser) wait while a stage runs:
  // a command arrives from inside the stage's event pump, and a window's loop of its own there
  // would hold the stage, its abort check and its tool's output until the window closed. They
  // run once the test has stopped.
  bool browseWaiting = false;
  bool helpWaiting = false;
  std::u16string reportWaiting{};  // what OK has to say, pressed while a stage ran
  bool reportIsWarning = false;
};

void Browse() {
  std::string chosen = platform::ChooseFolder(kFolderChooserCaption,
                                              platform::DialogFieldText(DialogField::directory));
  if (!chosen.empty()) platform::SetDialogFieldText(DialogField::directory, chosen);
}

// The folder the dialog offers is made when a test or a launcher uses it; a folder the user
// typed must be there already, so that a mistyped one fails instead of appearing.
void MakeOfferedFolder(const JobSettings& settings) {
  std::string folder = platform::PodcastFolder();
  if (!folder.empty() && ToNarrow(settings.directory) == folder) platform::MakeFolders(folder);
}

void RunWaitingCommands(SetupDialog& dialog) {
  if (!dialog.reportWaiting.empty()) {
    std::u16string report = std::move(dialog.reportWaiting);
    dialog.reportWaiting.clear();
    platform::ShowMessage("Airtrove", ToNarrow(report), false, dialog.reportIsWarning);
  }
  if (dialog.browseWaiting) {
    dialog.browseWaiting = false;
    Browse();
  }
  if (dialog.helpWaiting) {
    dialog.helpWaiting = false;
    OpenHelpPage();
  }
}

// The "Record for" field's text without the spaces around it.
std::u16string LengthText() {
  std::u16string text = ToWide(platform::DialogFieldText(DialogField::length));
  size_t first = text.find_first_not_of(u" \t");
  if (first == std::u16string::npos) return {};
  return text.substr(first, text.find_last_not_of(u" \t") + 1 - first);
}

// Says that the "Record for" field names no length.
void RefuseLength(SetupDialog& dialog) {
  std::u16string message = LengthFieldError(LengthText());
  if (!dialog.testRunning) {
    platform::ShowMessage("Airtrove", ToNarrow(message), false, true);
    return;
  }
  dialog.reportWaiting = std::move(message);
  dialog.reportIsWarning = true;
}

// What a test that went through says: that it worked, and the episode it made with its length.
std::u16string TestVerdict(const Job& job, const Outcome& outcome) {
  if (outcome.kind == Outcome::Kind::repeat) {
    std::u16string last = FindOldEpisode(job);
    return u"The test worked: today's programme is the same as " +
           (last.empty() ? u"the last episode" : last) + u", so there is no new episode.";
  }
  if (job.episodeFile.empty()) return u"The test worked.";
  std::u16string verdict = u"The test worked: " + job.episodeFile +
                           (job.episodeMade ? u" is the new episode" : u" is today's episode");
  if (std::optional<double> seconds = EpisodeSeconds(job.DiskPathOf(job.episodeFile))) {
    verdict += u", " + ClockText(*seconds) + u" long";
  }
  return verdict + u".";
}

void RunTest(SetupDialog& dialog, int64_t lengthSeconds, bool mp3Only) {
  dialog.testInProgress = true;
  MakeOfferedFolder(dialog.settings);
  Job job = MakeJob(dialog.settings, dialog.run.startFolder);
  SetLogCaption(job.settings.title);
  dialog.run.abortEvent = false;
  dialog.run.lengthSeconds = lengthSeconds;
  dialog.run.mp3Only = mp3Only;
  const std::array<const Stage*, 3> stages = {
      &dialog.stages.findStream, &dialog.stages.downloadAndConvert, &dialog.stages.updatePodcast};
  Outcome outcome;
  for (const Stage* stage : stages) {
    dialog.testRunning = true;
    outcome = (*stage)(job, dialog.run);
    dialog.testRunning = false;
    if (dialog.run.AbortRequested()) outcome = Outcome::Aborted();
    if (!outcome.IsDone()) break;
  }
  switch (outcome.kind) {
    case Outcome::Kind::aborted:
      RecordLastRun(job, outcome.kind, kAborted);
      platform::ClearAndHideLogWindow();
      break;
    case Outcome::Kind::failed:
      RecordLastRun(job, outcome.kind, outcome.text);
      platform::ShowMessage("Airtrove test", ToNarrow(outcome.text), false, false);
      break;
    case Outcome::Kind::done:
    case Outcome::Kind::repeat: {
      // The log ends as a run of the launcher's would, then says what the test made.
      std::u16string line = ResultLine(job, outcome);
      if (!line.empty()) LogText(line);
      RecordLastRun(job, outcome.kind, line);
      std::u16string verdict = TestVerdict(job, outcome);
      LogText(verdict);
      platform::ShowMessage("Airtrove test", ToNarrow(verdict), false, false);
      break;
    }
  }
  dialog.testInProgress = false;
  RunWaitingCommands(dialog);
}

// OK writes the launcher at once and reports it. While a stage runs it aborts the test, the
// report waits for the stage to stop and the dialog stays; otherwise the dialog ends once the
// launcher is written, and stays with its settings when it is not.
void WriteLauncher(SetupDialog& dialog, int64_t lengthSeconds, bool mp3Only) {
  MakeOfferedFolder(dialog.settings);
  platform::DesktopLauncher launcher = CreateLauncher(dialog.settings, lengthSeconds, mp3Only);
  std::u16string report = LauncherReport(launcher);
  if (dialog.testRunning) {
    dialog.reportWaiting = std::move(report);
    dialog.reportIsWarning = !launcher.written;
    dialog.run.abortEvent = true;
    return;
  }
  platform::ShowMessage("Airtrove", ToNarrow(report), false, !launcher.written);
  if (launcher.written) platform::EndDialog();
}

void OnCommand(SetupDialog& dialog, DialogCommand command) {
  dialog.settings = ReadDialogFields();
  switch (command) {
    case DialogCommand::cancel:
      // While a stage runs, Cancel aborts the test and the dialog stays.
      if (dialog.testRunning) {
        dialog.run.abortEvent = true;
        return;
      }
      platform::EndDialog();
      return;
    case DialogCommand::ok: {
      // A length that is none stops OK before it writes anything; while a test runs, OK still
      // stops the test, and the message waits for it.
      std::optional<int64_t> length = ReadDialogLength();
      if (!length) {
        if (dialog.testRunning) dialog.run.abortEvent = true;
        RefuseLength(dialog);
        return;
      }
      WriteLauncher(dialog, *length, platform::DialogMp3Only());
      return;
    }
    case DialogCommand::browse:
      if (dialog.testRunning) {
        dialog.browseWaiting = true;
        return;
      }
      Browse();
      return;
    case DialogCommand::test: {
      // A Test from inside a running test (its stages pump the dialog's events) is ignored.
      if (dialog.testInProgress) return;
      std::optional<int64_t> length = ReadDialogLength();
      if (!length) {
        RefuseLength(dialog);
        return;
      }
      RunTest(dialog, *length, platform::DialogMp3Only());
      return;
    }
    case DialogCommand::help:
      if (dialog.testRunning) {
        dialog.helpWaiting = true;
        return;
      }
      OpenHelpPage();
      return;
  }
}

std::u16string FieldSetting(DialogField field) {
  std::u16string text = ToWide(platform::DialogFieldText(field));
  if (text.size() > kMaxFieldLength) text.resize(kMaxFieldLength);
  return text;
}

}  // namespace

std::u16string LengthFieldError(std::u16string_view text) {
  return u"* Cannot record for '" + std::u16string(text) +
         u"': it is no length.\r\nWrite one such as 90m, 1h30m, 45s or 5400 (seconds), or leave "
         u"\"Record for\" empty to get the whole programme.";
}

std::string LengthArgument(int64_t seconds) {
  if (seconds <= 0) return {};
  std::string text;
  if (seconds >= 3600) text += std::to_string(seconds / 3600) + "h";
  if (seconds % 3600 >= 60) text += std::to_string(seconds % 3600 / 60) + "m";
  if (seconds % 60 != 0) text += std::to_string(seconds % 60) + "s";
  return text;
}

void OpenHelpPage(std::string_view section) {
  std::string url = platform::HelpPageUrl(section);
  std::string failure = platform::OpenInBrowser(url);
  if (failure.empty()) return;
  platform::ShowMessage(
      "Airtrove help",
      "* Failed to open the help page in a web browser: " + failure + "\r\nThe help page is " + url,
      false, true);
}

platform::DialogTexts SetupDialogTexts(int64_t lengthSeconds, bool mp3Only) {
  platform::DialogTexts texts;
  texts.caption = "Airtrove";
  texts.labels = {"On this &webpage:",
                  "Find the first link to the programme (RealAudio, HLS, an audio file or a "
                  "playlist) &after (or including) this text:",
                  "and &before (or including) this text:",
                  "&Record for (such as 1h30m; empty: the whole programme):",
                  // Alt+I: Alt+T is the Test button's.
                  "Save it as a podcast with this t&itle:", "In this &directory:"};
  texts.fields = {ToNarrow(kDefaultProgrammePage), "program)",  "",
                  LengthArgument(lengthSeconds),   "Brassmoor", platform::PodcastFolder()};
  texts.mp3Only = "Always make &MP3 files (for players that play nothing else)";
  texts.mp3OnlyChecked = mp3Only;
  texts.browse = "...";
  texts.test = "&Test...";
  texts.help = "&Help...";
  texts.cancel = "&Cancel";
  texts.ok = "&OK";
  return texts;
}

JobSettings ReadDialogFields() {
  JobSettings settings;
  settings.webpage = FieldSetting(DialogField::webpage);
  settings.afterText = FieldSetting(DialogField::afterText);
  settings.beforeText = FieldSetting(DialogField::beforeText);
  settings.title = FieldSetting(DialogField::title);
  settings.directory = FieldSetting(DialogField::directory);
  return settings;
}

std::optional<int64_t> ReadDialogLength() {
  std::u16string text = LengthText();
  if (text.empty()) return 0;
  return ParseDuration(ToNarrow(text));
}

void RunSetupDialog(const Stages& stages, RunContext& run) {
  SetupDialog dialog{stages, run};
  platform::RunDialog(SetupDialogTexts(run.lengthSeconds, run.mp3Only),
                      [&dialog](DialogCommand command) { OnCommand(dialog, command); });
}

}  // namespace airtrove
