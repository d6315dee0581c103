// The setup dialog's window, the folder chooser and the user's special folders. The dialog's
// behaviour lives in the core; this is only the window it talks to.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace airtrove::platform {

/// The text fields of the setup dialog, in their order on it. length is short (a length of time);
/// the others take an address, a text or a path.
enum class DialogField : size_t { webpage, afterText, beforeText, length, title, directory };
inline constexpr size_t kDialogFieldCount = 6;

/// The commands of the setup dialog. Esc and the close box give cancel; Enter in a field gives ok,
/// the default button.
enum class DialogCommand { browse, test, help, cancel, ok };

/// What the setup dialog shows. Texts are UTF-8; "&" marks the next letter as its control's
/// mnemonic (Alt and the letter), "&&" is a plain "&". Each label is its field's mnemonic label.
struct DialogTexts {
  std::string caption;
  std::array<std::string, kDialogFieldCount> labels;  // above each field, in DialogField order
  std::array<std::string, kDialogFieldCount> fields;  // each field's text at the start
  std::string mp3Only;          // the check box below the fields: every episode an MP3 file
  bool mp3OnlyChecked = false;  // whether it starts checked
  std::string browse, test, help, cancel, ok;  // the buttons' texts
};

/// Shows the setup dialog and calls onCommand with each command until EndDialog is called. A
/// command that arrives while onCommand pumps events (a test run) is passed on at once, so
/// onCommand is entered again. Other windows of the program stay usable. Returns false at once
/// when there is no display, true once the dialog has ended.
bool RunDialog(const DialogTexts& texts, const std::function<void(DialogCommand)>& onCommand);

/// The text of a field of the open dialog (UTF-8); empty when no dialog is open.
std::string DialogFieldText(DialogField field);

/// Replaces the text of a field of the open dialog.
void SetDialogFieldText(DialogField field, std::string_view text);

/// Whether the open dialog's MP3 check box is checked; false when no dialog is open.
bool DialogMp3Only();

/// Makes RunDialog close the dialog and return once the command being handled has returned.
void EndDialog();

/// Shows the folder chooser, captioned caption (on Windows: the text above its folders), over the
/// open dialog with initialFolder selected (nothing selected when it is empty). Returns the chosen
/// folder's path, or empty text when the user cancelled or there is no display. Runs an event loop
/// of its own until then: nothing that must keep pumping events (a running stage) may call it.
std::string ChooseFolder(std::string_view caption, std::string_view initialFolder);

/// The user's music folder from the XDG user directories; the home folder when none is set.
std::string MusicFolder();

/// The folder the setup dialog offers for a podcast: the music folder's "Podcasts" (which need
/// not be there: MakeFolders makes it).
std::string PodcastFolder();

/// The user's desktop folder: the XDG user directory DESKTOP, as `xdg-user-dir DESKTOP` gives it
/// (the home folder's "Desktop" when none is set). It need not be there: WriteDesktopLauncher
/// makes it.
std::string DesktopFolder();

/// Makes folder and each folder above it that is missing. True when folder is there (made or
/// not); false (LastError set) when it cannot be made. Always false in a build without windows.
bool MakeFolders(const std::string& folder);

/// A launcher on the desktop, as WriteDesktopLauncher left it.
struct DesktopLauncher {
  std::string path;      // where it is, or was to be written (UTF-8)
  bool written = false;  // it is there whole, ready to be started
  /// The system's reason it is not written ("No such file or directory"); empty when it is.
  std::string error;
  /// How the user has it run by itself at set times: one sentence for the report.
  std::string scheduling;
  /// How the user gets the episodes onto a phone: one sentence for the report; empty where the
  /// program cannot serve them.
  std::string serving;
};

/// Writes a launcher into folder (made first when missing, with MakeFolders) that starts program
/// with arguments, each of which reaches the program as one argument exactly as given (UTF-8),
/// replacing one of the same name. Its name is title as typed and the desktop's ending for
/// launchers: with GTK "folder/title.desktop", a desktop entry named title with the program's
/// icon (its name "airtrove" where the desktop has it installed, otherwise the file that the
/// program's windows show), of mode 0755; on Windows "folder\title.lnk", a shell link that
/// starts the program in a normal window. Nothing is written where there is no desktop.
DesktopLauncher WriteDesktopLauncher(std::string_view folder, std::string_view title,
                                     std::string_view program,
                                     const std::vector<std::string>& arguments);

}  // namespace airtrove::platform
