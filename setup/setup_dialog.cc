#include "setup/setup_dialog.h"

#include <array>

#include "log/log.h"
#include "platform/environment.h"
#include "platform/window.h"
#include "setup/desktop_launcher.h"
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
  std::u16string reportWaiting{};  // the report of a launcher written while a stage ran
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
    platform::ShowMessage("Airtrove", ToNarrow(report), false, false);
  }
  if (dialog.browseWaiting) {
    dialog.browseWaiting = false;
    Browse();
  }
  if (dialog.helpWaiting) {
    dialog.helpWaiting = false;
    platform::OpenInBrowser(platform::HelpPageUrl());
  }
}

void RunTest(SetupDialog& dialog) {
  // A Test from inside a running test (its stages pump the dialog's events) is ignored.
  if (dialog.testInProgress) return;
  dialog.testInProgress = true;
  MakeOfferedFolder(dialog.settings);
  Job job = MakeJob(dialog.settings, dialog.run.startFolder);
  SetLogCaption(job.settings.title);
  dialog.run.abortEvent = false;
  const std::array<const Stage*, 3> stages = {
      &dialog.stages.findStream, &dialog.stages.downloadAndConvert, &dialog.stages.updatePodcast};
  for (const Stage* stage : stages) {
    dialog.testRunning = true;
    Outcome outcome = (*stage)(job, dialog.run);
    dialog.testRunning = false;
    if (dialog.run.AbortRequested() || outcome.kind == Outcome::Kind::aborted) {
      platform::ClearAndHideLogWindow();
      break;
    }
    if (!outcome.IsDone()) {
      platform::ShowMessage("Airtrove test", ToNarrow(outcome.text), false, false);
      break;
    }
  }
  dialog.testInProgress = false;
  RunWaitingCommands(dialog);
}

// OK writes the launcher at once and reports it. While a stage runs it aborts the test, the
// report waits for the stage to stop and the dialog stays; otherwise the dialog ends once the
// launcher is written, and stays with its settings when it is not.
void WriteLauncher(SetupDialog& dialog) {
  MakeOfferedFolder(dialog.settings);
  platform::DesktopLauncher launcher = CreateLauncher(dialog.settings, dialog.run.lengthSeconds);
  std::u16string report = LauncherReport(launcher);
  if (dialog.testRunning) {
    dialog.reportWaiting = std::move(report);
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
    case DialogCommand::ok:
      WriteLauncher(dialog);
      return;
    case DialogCommand::browse:
      if (dialog.testRunning) {
        dialog.browseWaiting = true;
        return;
      }
      Browse();
      return;
    case DialogCommand::test:
      RunTest(dialog);
      return;
    case DialogCommand::help:
      if (dialog.testRunning) {
        dialog.helpWaiting = true;
        return;
      }
      platform::OpenInBrowser(platform::HelpPageUrl());
      return;
  }
}

std::u16string FieldSetting(DialogField field) {
  std::u16string text = ToWide(platform::DialogFieldText(field));
  if (text.size() > kMaxFieldLength) text.resize(kMaxFieldLength);
  return text;
}

}  // namespace

platform::DialogTexts SetupDialogTexts() {
  platform::DialogTexts texts;
  texts.caption = "Airtrove";
  texts.labels = {
      "On this &webpage:", "Find the first realaudio link &after (or including) this text:",
      // Alt+I: Alt+T is the Test button's.
      "and &before (or including) this text:", "Save it as a podcast with this t&itle:",
      "In this &directory:"};
  texts.fields = {ToNarrow(kDefaultProgrammePage), "program)", "", "Brassmoor",
                  platform::PodcastFolder()};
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

void RunSetupDialog(const Stages& stages, RunContext& run) {
  SetupDialog dialog{stages, run};
  platform::RunDialog(SetupDialogTexts(),
                      [&dialog](DialogCommand command) { OnCommand(dialog, command); });
}

}  // namespace airtrove
