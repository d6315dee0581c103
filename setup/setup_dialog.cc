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
  JobSettings settings;         // the fields as they were at the latest command
  bool testRunning = false;     // a stage of the Test command is running
  bool testInProgress = false;  // the Test command has not returned yet
  std::u16string browseInitialFolder;
};

void RunTest(SetupDialog& dialog) {
  // A Test from inside a running test (its stages pump the dialog's events) is ignored.
  if (dialog.testInProgress) return;
  dialog.testInProgress = true;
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
}

void Browse(SetupDialog& dialog) {
  dialog.browseInitialFolder = dialog.settings.directory;
  std::string chosen = platform::ChooseFolder(ToNarrow(dialog.browseInitialFolder));
  if (!chosen.empty()) platform::SetDialogFieldText(DialogField::directory, chosen);
}

// Cancel and OK leave the dialog, unless a test runs: then they abort it and the dialog stays.
void AbortTestOrEnd(SetupDialog& dialog) {
  if (dialog.testRunning) {
    dialog.run.abortEvent = true;
    return;
  }
  platform::EndDialog();
}

void OnCommand(SetupDialog& dialog, DialogCommand command) {
  dialog.settings = ReadDialogFields();
  switch (command) {
    case DialogCommand::cancel:
      AbortTestOrEnd(dialog);
      return;
    case DialogCommand::ok:
      platform::ShowMessage("Airtrove", ToNarrow(CreateLauncher(dialog.settings)), false, false);
      AbortTestOrEnd(dialog);
      return;
    case DialogCommand::browse:
      Browse(dialog);
      return;
    case DialogCommand::test:
      RunTest(dialog);
      return;
    case DialogCommand::help:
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
      "and &before (or including) this text:", "Save it as a podcast with this &title:",
      "In this &directory:"};
  texts.fields = {ToNarrow(kDefaultProgrammePage), "program)", "", "Brassmoor",
                  platform::MusicFolder()};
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
  SetupDialog dialog{stages, run, {}, false, false, {}};
  platform::RunDialog(SetupDialogTexts(),
                      [&dialog](DialogCommand command) { OnCommand(dialog, command); });
}

}  // namespace airtrove
