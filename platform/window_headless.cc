// The desktop when the program is built without a windowing toolkit: always headless.

#include "platform/dialog.h"
#include "platform/message_text.h"
#include "platform/window.h"

namespace airtrove::platform {

bool OpenDisplay(int&, char**&) { return false; }
bool HasDisplay() { return false; }
void CreateLogWindow(std::atomic<bool>&) {}
void DestroyLogWindow() {}
void AppendToLogWindow(std::string_view, std::string_view) {}
void ClearAndHideLogWindow() {}
void DispatchPendingEvents() {}

bool ShowMessage(std::string_view, std::string_view text, bool, bool) {
  WriteMessageToStandardError(text);
  return false;
}

void OpenInBrowser(std::string_view) {}

bool RunDialog(const DialogTexts&, const std::function<void(DialogCommand)>&) { return false; }
std::string DialogFieldText(DialogField) { return {}; }
void SetDialogFieldText(DialogField, std::string_view) {}
void EndDialog() {}
std::string ChooseFolder(std::string_view) { return {}; }
std::string MusicFolder() { return {}; }
std::string DesktopFolder() { return {}; }
bool DesktopUsesShellLinks() { return false; }
bool WriteShellLink(const std::string&, const std::string&, const std::string&) { return false; }

}  // namespace airtrove::platform
