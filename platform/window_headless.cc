// The desktop when the program is built without a windowing toolkit: always headless.

#include "platform/dialog.h"
#include "platform/message_text.h"
#include "platform/window.h"

namespace airtrove::platform {

// Reports that no display could be opened and leaves the arguments untouched, so callers take
// their headless path.
bool OpenDisplay(int&, char**&) { return false; }
bool HasDisplay() { return false; }
void CreateLogWindow(std::atomic<bool>&) {}
void DestroyLogWindow() {}
bool LogWindowClosed() { return false; }
void AppendToLogWindow(std::string_view, std::string_view) {}
void ClearAndHideLogWindow() {}
void DispatchPendingEvents() {}

// Only the text reaches standard error; the caption is dropped, and false is returned, as when the
// user does not confirm.
bool ShowMessage(std::string_view, std::string_view text, bool, bool) {
  WriteMessageToStandardError(text);
  return false;
}

std::string OpenInBrowser(std::string_view) { return "there is no display"; }

// False tells the caller that no dialog ran, so no command ever reaches the callback.
bool RunDialog(const DialogTexts&, const std::function<void(DialogCommand)>&) { return false; }
std::string DialogFieldText(DialogField) { return {}; }
void SetDialogFieldText(DialogField, std::string_view) {}
bool DialogMp3Only() { return false; }
void EndDialog() {}
std::string ChooseFolder(std::string_view, std::string_view) { return {}; }
std::string MusicFolder() { return {}; }
std::string PodcastFolder() { return {}; }
std::string DesktopFolder() { return {}; }
bool MakeFolders(const std::string&) { return false; }

// Returns the path a launcher would have, with folder and title joined by a slash and no
// extension, but writes nothing to disk.
DesktopLauncher WriteDesktopLauncher(std::string_view folder, std::string_view title,
                                     std::string_view, const std::vector<std::string>&) {
  return {std::string(folder) + "/" + std::string(title), false, "there is no desktop", {}, {}};
}

}  // namespace airtrove::platform
