// The setup dialog: the five settings of a job, a test run, the help page, the folder chooser,
// and OK, which writes the desktop launcher.
#pragma once

#include <cstddef>
#include <string_view>

#include "job/job.h"
#include "job/stages.h"
#include "platform/dialog.h"

namespace airtrove {

/// The programme page the dialog starts with: the demonstration station as `tools/demo.sh
/// --dialog` serves it.
inline constexpr std::u16string_view kDefaultProgrammePage =
    u"http://127.0.0.1:8080/programme.html";

/// The most characters (UTF-16 units) that one field gives its setting; the rest is cut off.
inline constexpr size_t kMaxFieldLength = 16382;

/// The folder chooser's caption.
inline constexpr std::string_view kFolderChooserCaption = "Airtrove: the podcast's folder";

/// The dialog's texts and its fields at the start: the default programme page, "program)", an
/// empty end marker, "Brassmoor" and PodcastFolder (the music folder's "Podcasts"). Each label
/// and button that has an access key has its own.
platform::DialogTexts SetupDialogTexts();

/// The five settings as the dialog's fields show them, each cut to kMaxFieldLength.
JobSettings ReadDialogFields();

/// Shows the setup dialog until OK or Cancel ends it. Test runs the three stages of a job made
/// from the fields, with the progress in the log: an abort (Cancel, OK, the close box or closing
/// the log window while a stage runs) empties and hides the log; a failure is shown in the
/// "Airtrove test" box. A Test while a test runs is ignored. Test and OK make the offered folder
/// (PodcastFolder) when it is the directory. OK writes the desktop launcher (keeping run's
/// --length) and reports it, then ends the dialog; a launcher that cannot be written is reported
/// with the reason, and the dialog stays with its settings. While a stage runs OK aborts the test
/// instead, and the dialog stays. Nothing holds a running stage: OK's report, Browse and Help,
/// pressed while a stage runs, wait until the test has stopped.
void RunSetupDialog(const Stages& stages, RunContext& run);

}  // namespace airtrove
