// The desktop when the program is built without a windowing toolkit: always headless.
#include <cstdio>

#include "platform/dialog.h"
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
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    std::fputc(text[i], stderr);
  }
  std::fputc('\n', stderr);
  std::fflush(stderr);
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
