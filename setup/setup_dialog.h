// The setup dialog: the five settings of a job, a test run, the help page, the folder chooser,
// and OK, which writes the desktop launcher.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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
/// empty end marker, the length (LengthArgument of lengthSeconds, the program's --length; empty
/// for none), "Brassmoor" and PodcastFolder (the music folder's "Podcasts"); the MP3 check box
/// checked when mp3Only (the program's --mp3). Each label, check box and button that has an
/// access key has its own.
platform::DialogTexts SetupDialogTexts(int64_t lengthSeconds = 0, bool mp3Only = false);

/// A length as the "Record for" field shows it and ParseDuration reads it back: "1h30m", "45s",
/// "2h0m5s" is "2h5s"; empty for 0 (none).
std::string LengthArgument(int64_t seconds);

/// The five settings as the dialog's fields show them, each cut to kMaxFieldLength.
JobSettings ReadDialogFields();

/// The "Record for" field as seconds (ParseDuration, spaces around it ignored): 0 when it is
/// empty (the whole programme), nothing when it names no length.
std::optional<int64_t> ReadDialogLength();

/// The message that refuses a "Record for" text that is no length.
std::u16string LengthFieldError(std::u16string_view text);

/// Opens the help page (platform::HelpPageUrl of section) in the user's web browser; where none
/// can be started, says so in the "Airtrove help" box with the reason and the page's address.
void OpenHelpPage(std::string_view section = {});

/// Shows the setup dialog until OK or Cancel ends it; its MP3 check box starts as run.mp3Only. Test
/// runs the three stages of a job made from the fields, recording for the "Record for" length
/// (run.lengthSeconds is set to it) and making MP3 files when the box is checked (run.mp3Only),
/// with the progress in the log: an abort (Cancel, OK, the close box or closing the log window
/// while a stage runs) empties and hides the log; a failure is shown in the "Airtrove test" box. A
/// test that goes through (a new episode, or a repeat of the last one) ends the log as a run does
/// (ResultLine), then says that it worked and names the episode and its length (EpisodeSeconds)
/// in a line of the log and in the "Airtrove test" box. Every test that ran leaves the record of
/// its end as a run does (RecordLastRun: the log's last line, "* aborted" for an abort). A Test
/// while a test runs is ignored. A
/// "Record for" text that is no length stops Test and OK with LengthFieldError before they do
/// anything else (OK still stops a running test). Test and OK make the offered folder
/// (PodcastFolder) when it is the directory. OK writes the desktop launcher (recording for the
/// "Record for" length, with --mp3 when the box is checked) and reports it, then ends the dialog;
/// a launcher that cannot be written
/// is reported with the reason, and the dialog stays with its settings. While a stage runs OK
/// aborts the test instead, and the dialog stays. Nothing holds a running stage: OK's report,
/// Browse and Help, pressed while a stage runs, wait until the test has stopped. Help opens the
/// help page (OpenHelpPage).
void RunSetupDialog(const Stages& stages, RunContext& run);

}  // namespace airtrove
