// The Windows desktop: the log window, message boxes, the browser and the user's folders.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>

#include "platform/dialog.h"
#include "platform/win32_text.h"
#include "platform/window.h"

namespace airtrove::platform {
namespace {

bool displayOpen = false;

std::string SpecialFolder(int folder) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Narrow(path);
}

}  // namespace

bool OpenDisplay(int&, char**&) { return displayOpen; }
bool HasDisplay() { return displayOpen; }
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

void OpenInBrowser(std::string_view url) {
  ShellExecuteW(nullptr, L"open", Widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool RunDialog(const DialogTexts&, const std::function<void(DialogCommand)>&) { return false; }
std::string DialogFieldText(DialogField) { return {}; }
void SetDialogFieldText(DialogField, std::string_view) {}
void EndDialog() {}
std::string ChooseFolder(std::string_view) { return {}; }
std::string MusicFolder() { return SpecialFolder(CSIDL_MYMUSIC); }
std::string DesktopFolder() { return SpecialFolder(CSIDL_DESKTOPDIRECTORY); }

}  // namespace airtrove::platform
