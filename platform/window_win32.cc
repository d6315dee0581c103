// The Windows desktop: the log window (class "AirtroveClass" holding a multi-line EDIT control),
// the setup dialog from a template built in memory, message boxes, the folder browser, the
// browser, the user's folders and the launcher (a shell link).
#include <objbase.h>
#include <objidl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/files.h"
#include "platform/message_text.h"
#include "platform/win32_text.h"
#include "platform/window.h"

namespace airtrove::platform {
namespace {

constexpr wchar_t kClassName[] = L"AirtroveClass";

// One process-wide instance shared by every entry point below; its pointers refer to objects the
// callers own, kept only between CreateLogWindow and DestroyLogWindow or for the length of
// RunDialog.
struct Desktop {
  bool open = false;
  bool comStarted = false;
  HWND logWindow = nullptr;
  HWND logEdit = nullptr;
  // Set to true when the user closes the log window, telling the running job to stop.
  std::atomic<bool>* abortFlag = nullptr;
  bool logWindowClosed = false;  // the user closed the log window (see LogWindowClosed)
  // Stored at WM_INITDIALOG and cleared when RunDialog returns; the field, check box and end calls
  // do nothing while it is null.
  HWND dialog = nullptr;
  const DialogTexts* dialogTexts = nullptr;
  const std::function<void(DialogCommand)>* onCommand = nullptr;
};

Desktop desktop;

// The control ids of the setup dialog: labels 100, 102, ..., fields 101, 103, ..., the browse,
// test and help buttons 120 to 122, the MP3 check box 123, and the standard Cancel (2) and OK (1).
constexpr int kFirstLabel = 100;
constexpr int kBrowse = 120;
constexpr int kTest = 121;
constexpr int kHelp = 122;
constexpr int kMp3Only = 123;
// For n fields the last field id is 100 + 2n - 1, so 100 + 2n <= 120 keeps every label and field
// below Browse.
static_assert(kFirstLabel + 2 * static_cast<int>(kDialogFieldCount) <= kBrowse);

// A field's id follows its label's: field 0 is 101, field 2 is 105.
int FieldId(DialogField field) { return kFirstLabel + 1 + 2 * static_cast<int>(field); }

LRESULT CALLBACK LogWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Sets logEdit for every window of this class, the probe in OpenDisplay included, which is why
    // OpenDisplay clears it again.
    case WM_CREATE:
      desktop.logEdit =
          CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE, 0, 0,
                          100, 100, window, nullptr, GetModuleHandleW(nullptr), nullptr);
      break;
    case WM_SIZE: {
      RECT client;
      GetClientRect(window, &client);
      if (desktop.logEdit != nullptr) {
        MoveWindow(desktop.logEdit, 0, 0, client.right, client.bottom, TRUE);
      }
      break;
    }
    // Nothing is drawn because the EDIT child covers the area; BeginPaint and EndPaint only
    // validate the region so WM_PAINT is not sent again.
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      break;
    }
    case WM_CLOSE:
      // Closing stops the job; the window is only hidden, and comes back with an entry once the
      // abort flag is cleared.
      desktop.logWindowClosed = true;
      if (desktop.abortFlag != nullptr) desktop.abortFlag->store(true);
      ShowWindow(window, SW_HIDE);
      // Returning here keeps DefWindowProcW from destroying the window, so the handle in desktop
      // stays usable.
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterLogWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = LogWindowProc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = kClassName;
  return RegisterClassExW(&windowClass) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// The log's lines end in "\n"; the EDIT control breaks lines at "\r\n".
std::wstring WithCarriageReturns(std::string_view text) {
  std::wstring wide = Widen(text);
  std::wstring result;
  result.reserve(wide.size() + wide.size() / 16);
  for (size_t i = 0; i < wide.size(); ++i) {
    // Only a bare newline gains a carriage return: a\nb\r\n becomes a\r\nb\r\n, and an existing
    // \r\n is left as it is.
    if (wide[i] == L'\n' && (i == 0 || wide[i - 1] != L'\r')) result += L'\r';
    result += wide[i];
  }
  return result;
}

std::string SpecialFolder(int folder) {
  wchar_t path[MAX_PATH];
  if (FAILED(SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return Narrow(path);
}

// The in-memory dialog template: a DLGTEMPLATE and its controls, each DWORD-aligned.
class DialogTemplate {
 public:
  // Writes the header and the strings after it in their fixed order; the point size and face name
  // are there because DS_SETFONT is in the style, and controls must equal the number of AddControl
  // calls that follow.
  DialogTemplate(DWORD style, short width, short height, const wchar_t* caption,
                 const wchar_t* font, WORD pointSize, WORD controls) {
    Add(DLGTEMPLATE{style, 0, controls, 0, 0, width, height});
    AddWord(0);  // no menu
    AddWord(0);  // the default dialog class
    AddText(caption);
    AddWord(pointSize);
    AddText(font);
  }

  // Each item starts on a DWORD boundary and is followed by its class name, an empty title and a
  // zero count of creation data.
  void AddControl(WORD id, const wchar_t* windowClass, DWORD style, short x, short y, short width,
                  short height) {
    Align();
    Add(DLGITEMTEMPLATE{style, 0, x, y, width, height, id});
    AddText(windowClass);
    AddText(L"");  // no text: the texts are set at initialisation
    AddWord(0);    // no creation data
  }

  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(words_.data()); }

 private:
  template <typename T>
  void Add(const T& value) {
    // The value is copied as raw 16-bit words, so its size must be a whole number of them.
    static_assert(sizeof(T) % 2 == 0);
    const WORD* words = reinterpret_cast<const WORD*>(&value);
    words_.insert(words_.end(), words, words + sizeof(T) / 2);
  }
  void AddWord(WORD word) { words_.push_back(word); }
  void AddText(const wchar_t* text) {
    for (; *text != L'\0'; ++text) words_.push_back(static_cast<WORD>(*text));
    words_.push_back(0);
  }
  // words_ starts on an allocation aligned to at least a DWORD, so an odd count of words means the
  // next item would sit two bytes off; one zero word pads it.
  void Align() {
    if (words_.size() % 2 != 0) words_.push_back(0);
  }

  std::vector<WORD> words_;
};

// The setup dialog's template (dialog units): each field below its label (the first label takes
// two lines, its text wraps), the length's field short, Browse beside the directory's field, the
// MP3 check box below it and the buttons at the bottom.
DialogTemplate SetupDialogTemplate() {
  struct Row {
    short labelY, labelHeight, fieldY, fieldWidth;
  };
  // The label at index 1 is 16 units high for its two lines; the field at index 3 is 60 wide and
  // the last 235, leaving room for Browse.
  constexpr std::array<Row, kDialogFieldCount> kRows = {{{7, 8, 17, 265},
                                                         {36, 16, 54, 265},
                                                         {74, 8, 84, 265},
                                                         {106, 8, 116, 60},
                                                         {138, 8, 148, 265},
                                                         {170, 8, 180, 235}}};
  // The control count is two per field plus six: Browse, the MP3 box, Test, Help, Cancel and OK.
  DialogTemplate dialog(
      WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_CENTER, 280,
      244, L"Airtrove", L"MS Sans Serif", 8, static_cast<WORD>(2 * kDialogFieldCount + 6));
  constexpr DWORD kLabel = WS_CHILD | WS_VISIBLE;
  constexpr DWORD kField = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
  constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | BS_CENTER;
  for (size_t i = 0; i < kRows.size(); ++i) {
    const Row& row = kRows[i];
    int label = kFirstLabel + 2 * static_cast<int>(i);
    dialog.AddControl(static_cast<WORD>(label), L"STATIC", kLabel, 7, row.labelY, 265,
                      row.labelHeight);
    dialog.AddControl(static_cast<WORD>(label + 1), L"EDIT", kField, 7, row.fieldY, row.fieldWidth,
                      14);
  }
  dialog.AddControl(kBrowse, L"BUTTON", kButton, 251, 180, 21, 14);
  dialog.AddControl(kMp3Only, L"BUTTON", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 7, 200, 265, 10);
  dialog.AddControl(kTest, L"BUTTON", kButton, 7, 223, 50, 14);
  dialog.AddControl(kHelp, L"BUTTON", kButton, 63, 223, 50, 14);
  dialog.AddControl(IDCANCEL, L"BUTTON", kButton, 163, 223, 50, 14);
  dialog.AddControl(IDOK, L"BUTTON", kButton | BS_DEFPUSHBUTTON, 222, 223, 50, 14);
  return dialog;
}

void SetText(HWND dialog, int id, const std::string& text) {
  SetDlgItemTextW(dialog, id, Widen(text).c_str());
}

// Reads the texts RunDialog stored before creating the dialog; labels take the even ids and fields
// the odd ones.
void InitialiseDialog(HWND dialog) {
  const DialogTexts& texts = *desktop.dialogTexts;
  SetWindowTextW(dialog, Widen(texts.caption).c_str());
  for (size_t i = 0; i < kDialogFieldCount; ++i) {
    SetText(dialog, kFirstLabel + 2 * static_cast<int>(i), texts.labels[i]);
    SetText(dialog, FieldId(static_cast<DialogField>(i)), texts.fields[i]);
  }
  SetText(dialog, kMp3Only, texts.mp3Only);
  CheckDlgButton(dialog, kMp3Only, texts.mp3OnlyChecked ? BST_CHECKED : BST_UNCHECKED);
  SetText(dialog, kBrowse, texts.browse);
  SetText(dialog, kTest, texts.test);
  SetText(dialog, kHelp, texts.help);
  SetText(dialog, IDCANCEL, texts.cancel);
  SetText(dialog, IDOK, texts.ok);
}

// The handle is stored before the texts are set, so any command callback finds the dialog through
// desktop.dialog; TRUE lets the system give the first control focus.
INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) {
    desktop.dialog = dialog;
    InitialiseDialog(dialog);
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  // The fields' own notifications (a change of text) are no commands.
  if (HIWORD(wParam) != BN_CLICKED) return TRUE;
  DialogCommand command;
  switch (LOWORD(wParam)) {
    case kBrowse:
      command = DialogCommand::browse;
      break;
    case kTest:
      command = DialogCommand::test;
      break;
    case kHelp:
      command = DialogCommand::help;
      break;
    // The close box and Escape also arrive as IDCANCEL with a zero notification code, which equals
    // BN_CLICKED; the dialog ends only when a callback calls EndDialog.
    case IDCANCEL:
      command = DialogCommand::cancel;
      break;
    case IDOK:
      command = DialogCommand::ok;
      break;
    default:
      return TRUE;  // the MP3 check box checks itself, and is read when a command needs it
  }
  (*desktop.onCommand)(command);
  return TRUE;
}

// Once the browser is up, selects the folder whose wide string ChooseFolder passed as the callback
// data; zero means no selection.
int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM initialFolder) {
  if (message == BFFM_INITIALIZED && initialFolder != 0) {
    SendMessageW(window, BFFM_SETSELECTIONW, TRUE, initialFolder);
  }
  return 0;
}

// One argument in double quotes, which the C runtime's rules give back whole: a quote in it is
// escaped, and the backslashes before a quote or the closing quote are doubled.
std::wstring QuotedArgument(std::string_view argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : Widen(argument)) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

// A shell link at path that starts target (a quoted program path) with commandLine in a normal
// window, through the shell's IShellLinkW and IPersistFile (COM started by OpenDisplay).
bool WriteShellLink(const std::wstring& path, const std::wstring& target,
                    const std::wstring& commandLine) {
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link))) ||
      link == nullptr) {
    return false;
  }
  IPersistFile* file = nullptr;
  if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) ||
      file == nullptr) {
    link->Release();
    return false;
  }
  // The setters' results are not checked; Save alone decides the result, and both interfaces are
  // released either way.
  link->SetPath(target.c_str());
  link->SetArguments(commandLine.c_str());
  link->SetShowCmd(SW_SHOWNORMAL);
  bool saved = SUCCEEDED(file->Save(path.c_str(), FALSE));
  file->Release();
  link->Release();
  return saved;
}

}  // namespace

// Once open it returns true at once. A display counts only if the class registers and a probe
// window can be created; the arguments are not used.
bool OpenDisplay(int&, char**&) {
  if (desktop.open) return true;
  if (!RegisterLogWindowClass()) return false;
  // A desktop that can show no window (Wine without a display) counts as none.
  HWND probe = CreateWindowExW(0, kClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 10, 10, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  // The probe's WM_CREATE stored an edit control that is not the log's, so its handle is dropped
  // whether or not the probe was created.
  desktop.logEdit = nullptr;
  if (probe == nullptr) return false;
  DestroyWindow(probe);
  // A failed COM start does not stop the display from opening; comStarted records the outcome.
  desktop.comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  desktop.open = true;
  return true;
}

bool HasDisplay() { return desktop.open; }

// Does nothing without a display or while a log window exists; the window is created hidden, and
// its WM_CREATE sets logEdit.
void CreateLogWindow(std::atomic<bool>& abortFlag) {
  if (!desktop.open || desktop.logWindow != nullptr) return;
  desktop.abortFlag = &abortFlag;
  desktop.logWindowClosed = false;
  desktop.logWindow = CreateWindowExW(WS_EX_NOACTIVATE | WS_EX_APPWINDOW, kClassName, L"Airtrove",
                                      WS_OVERLAPPEDWINDOW, 0, 0, 400, 400, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
}

// Clears all log state so a later CreateLogWindow starts afresh; with no window it only resets the
// fields.
void DestroyLogWindow() {
  if (desktop.logWindow != nullptr) DestroyWindow(desktop.logWindow);
  desktop.logWindow = nullptr;
  desktop.logEdit = nullptr;
  desktop.abortFlag = nullptr;
  desktop.logWindowClosed = false;
}

// Example: after the user closes the window both flags are true and this returns true; once the
// abort flag holds false again, the next call drops the close and returns false.
bool LogWindowClosed() {
  // The close no longer holds once the abort flag has been cleared (a test of the setup dialog
  // starts).
  if (desktop.abortFlag == nullptr || !desktop.abortFlag->load()) desktop.logWindowClosed = false;
  return desktop.logWindowClosed;
}

void AppendToLogWindow(std::string_view caption, std::string_view text) {
  if (desktop.logWindow == nullptr) return;
  SetWindowTextW(desktop.logWindow, Widen(caption).c_str());
  if (!LogWindowClosed()) {
    // A closed window stays hidden; otherwise a hidden one is shown without taking focus, and a
    // visible one is shown again.
    ShowWindow(desktop.logWindow, IsWindowVisible(desktop.logWindow) ? SW_SHOW : SW_SHOWNOACTIVATE);
  }
  if (desktop.logEdit == nullptr) return;
  // Moving the selection to the end and replacing it appends the text and leaves the earlier lines
  // as they are.
  int end = GetWindowTextLengthW(desktop.logEdit);
  SendMessageW(desktop.logEdit, EM_SETSEL, end, end);
  std::wstring wide = WithCarriageReturns(text);
  SendMessageW(desktop.logEdit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(wide.c_str()));
}

void ClearAndHideLogWindow() {
  if (desktop.logEdit != nullptr) SetWindowTextW(desktop.logEdit, L"");
  if (desktop.logWindow != nullptr) ShowWindow(desktop.logWindow, SW_HIDE);
}

// Handles only what is already queued and never waits; while the setup dialog is up, its keyboard
// messages such as Tab go through IsDialogMessageW first.
void DispatchPendingEvents() {
  if (!desktop.open) return;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (desktop.dialog != nullptr && IsDialogMessageW(desktop.dialog, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// The setup dialog owns the box when it is up; the result is true only when OK is pressed.
bool ShowMessage(std::string_view caption, std::string_view text, bool withCancel, bool warning) {
  if (!desktop.open) {
    WriteMessageToStandardError(text);
    return false;
  }
  UINT type = (withCancel ? MB_OKCANCEL : MB_OK) | (warning ? MB_ICONWARNING : 0);
  return MessageBoxW(desktop.dialog, Widen(text).c_str(), Widen(caption).c_str(), type) == IDOK;
}

// Empty on success, otherwise the system's description of the error code.
std::string OpenInBrowser(std::string_view url) {
  std::wstring address = Widen(url);
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  execute.fMask = SEE_MASK_FLAG_NO_UI;  // the caller says what failed
  execute.lpVerb = L"open";
  execute.lpFile = address.c_str();
  execute.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&execute)) return {};
  return ErrorMessage(GetLastError());
}

// Blocks until a command handler calls EndDialog; the template lives in this frame for the whole
// call. True means only that a display was there, since the outcome comes through the commands.
bool RunDialog(const DialogTexts& texts, const std::function<void(DialogCommand)>& onCommand) {
  if (!desktop.open) return false;
  DialogTemplate dialog = SetupDialogTemplate();
  desktop.dialogTexts = &texts;
  desktop.onCommand = &onCommand;
  DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.get(), nullptr, SetupDialogProc, 0);
  desktop.dialog = nullptr;
  desktop.dialogTexts = nullptr;
  desktop.onCommand = nullptr;
  return true;
}

std::string DialogFieldText(DialogField field) {
  if (desktop.dialog == nullptr) return {};
  HWND control = GetDlgItem(desktop.dialog, FieldId(field));
  // One extra character for the terminator GetWindowTextW writes; the string is then cut to the
  // count it copied.
  std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  int length = GetWindowTextW(control, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(length));
  return Narrow(text);
}

void SetDialogFieldText(DialogField field, std::string_view text) {
  if (desktop.dialog != nullptr) SetText(desktop.dialog, FieldId(field), std::string(text));
}

bool DialogMp3Only() {
  return desktop.dialog != nullptr && IsDlgButtonChecked(desktop.dialog, kMp3Only) == BST_CHECKED;
}

void EndDialog() {
  // The :: reaches the Win32 function rather than this one; the modal loop in RunDialog ends once
  // the current message is handled.
  if (desktop.dialog != nullptr) ::EndDialog(desktop.dialog, 0);
}

std::string ChooseFolder(std::string_view caption, std::string_view initialFolder) {
  if (!desktop.open) return {};
  std::wstring initial = Widen(initialFolder);
  std::wstring title = Widen(caption);
  BROWSEINFOW browse{};
  browse.hwndOwner = desktop.dialog;
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
  browse.lpfn = BrowseCallback;
  // Zero when no initial folder is given, so the callback selects nothing; initial outlives the
  // use because SHBrowseForFolderW returns only when the browser closes.
  browse.lParam = initial.empty() ? 0 : reinterpret_cast<LPARAM>(initial.c_str());
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return {};
  wchar_t path[MAX_PATH];
  bool found = SHGetPathFromIDListW(chosen, path) != FALSE;
  CoTaskMemFree(chosen);
  return found ? Narrow(path) : std::string();
}

std::string MusicFolder() { return SpecialFolder(CSIDL_MYMUSIC); }

std::string PodcastFolder() { return MusicFolder() + "\\Podcasts"; }

std::string DesktopFolder() {
  wchar_t path[MAX_PATH] = L"";
  SHGetSpecialFolderPathW(desktop.dialog, path, CSIDL_DESKTOP, FALSE);
  return Narrow(path);
}

// Creates every missing folder on the path, and one that exists already counts as success; on
// failure the code is left as the last error for callers such as WriteDesktopLauncher to read.
bool MakeFolders(const std::string& folder) {
  int result = SHCreateDirectoryExW(nullptr, Widen(folder).c_str(), nullptr);
  if (result == ERROR_SUCCESS || result == ERROR_ALREADY_EXISTS) return true;
  SetLastError(static_cast<DWORD>(result));
  return false;
}

DesktopLauncher WriteDesktopLauncher(std::string_view folder, std::string_view title,
                                     std::string_view program,
                                     const std::vector<std::string>& arguments) {
  DesktopLauncher launcher;
  // For folder D:\Links and title Feeds the shortcut is D:\Links\Feeds.lnk.
  launcher.path = std::string(folder) + "\\" + std::string(title) + ".lnk";
  launcher.scheduling = "Use ControlPanel>ScheduledTasks to run it automatically.";
  std::wstring commandLine;
  // Each argument is quoted and they are joined by spaces: -a and x y give "-a" "x y".
  for (const std::string& argument : arguments) {
    if (!commandLine.empty()) commandLine += L' ';
    commandLine += QuotedArgument(argument);
  }
  if (!MakeFolders(std::string(folder))) {
    launcher.error = ErrorMessage(LastError());
    return launcher;
  }
  // The program path is only wrapped in quotes, not escaped like the arguments; a failed save
  // leaves written false.
  launcher.written =
      WriteShellLink(Widen(launcher.path), L"\"" + Widen(program) + L"\"", commandLine);
  // The shell link reports no reason of the system's own.
  if (!launcher.written) launcher.error = "The shell could not save the shortcut.";
  return launcher;
}

}  // namespace airtrove::platform
