// The desktop with GTK 3: the log window, message boxes, the setup dialog, the folder chooser,
// the browser, the user's folders and the launcher (a desktop entry).
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/message_text.h"
#include "platform/window.h"

namespace airtrove::platform {
namespace {

// A string that GLib allocated, freed with g_free.
struct GFreeDeleter {
  void operator()(gchar* text) const { g_free(text); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

// GTK takes only valid UTF-8; anything else is shown with replacement characters.
std::string ValidUtf8(std::string_view text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    return std::string(text);
  }
  GString_ valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
  return valid.get();
}

bool displayOpen = false;

struct LogWindow {
  GtkWidget* window = nullptr;
  GtkTextView* view = nullptr;
  GtkTextBuffer* buffer = nullptr;
  GtkAdjustment* scroll = nullptr;  // the view's vertical scrolling
  // True from an entry until the user scrolls away: the view then shows the end of the text,
  // also when GTK, measuring wrapped lines in the background, makes the text taller.
  bool followEnd = false;
  bool pinning = false;  // the scrolling is ours, not the user's
  std::string caption;
  std::atomic<bool>* abortFlag = nullptr;
  bool closed = false;  // the user closed the window (see LogWindowClosed)
};
LogWindow logWindow;

struct SetupDialog {
  GtkWidget* window = nullptr;  // null while no dialog is open
  std::array<GtkEntry*, kDialogFieldCount> fields{};
  GtkToggleButton* mp3Only = nullptr;
  std::function<void(DialogCommand)> onCommand;
  bool ended = false;
};
SetupDialog dialog;

void PinToEnd() {
  logWindow.pinning = true;
  gtk_adjustment_set_value(logWindow.scroll, gtk_adjustment_get_upper(logWindow.scroll) -
                                                 gtk_adjustment_get_page_size(logWindow.scroll));
  logWindow.pinning = false;
}

void OnLogSizeChanged(GtkAdjustment*, gpointer) {
  if (logWindow.followEnd) PinToEnd();
}

void OnLogScrolled(GtkAdjustment* scroll, gpointer) {
  if (logWindow.pinning) return;
  logWindow.followEnd = gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
                        gtk_adjustment_get_upper(scroll) - 1;
}

gboolean OnLogWindowDelete(GtkWidget* window, GdkEvent*, gpointer) {
  logWindow.closed = true;
  if (logWindow.abortFlag != nullptr) logWindow.abortFlag->store(true);
  gtk_widget_hide(window);
  return TRUE;  // hidden, not destroyed
}

// "&x" marks a mnemonic, "&&" is a plain "&"; GTK writes them "_x" and "&", and a plain "_" "__".
std::string Mnemonic(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      result += "__";
    } else if (text[i] == '&' && i + 1 < text.size() && text[i + 1] == '&') {
      result += '&';
      ++i;
    } else if (text[i] == '&') {
      result += '_';
    } else {
      result += text[i];
    }
  }
  return result;
}

void Command(DialogCommand command) {
  // A copy: the handler may end the dialog, and a command may come in again while it runs.
  std::function<void(DialogCommand)> handler = dialog.onCommand;
  if (handler) handler(command);
}

void OnButtonClicked(GtkButton*, gpointer command) {
  Command(static_cast<DialogCommand>(GPOINTER_TO_INT(command)));
}

// The close box and Esc (which GtkDialog turns into a delete event) act as Cancel.
gboolean OnDialogDelete(GtkWidget*, GdkEvent*, gpointer) {
  Command(DialogCommand::cancel);
  return TRUE;
}

GtkWidget* Button(std::string_view text, DialogCommand command, bool mnemonic) {
  std::string label = ValidUtf8(text);
  GtkWidget* button = mnemonic ? gtk_button_new_with_mnemonic(Mnemonic(label).c_str())
                               : gtk_button_new_with_label(label.c_str());
  g_signal_connect(button, "clicked", G_CALLBACK(OnButtonClicked),
                   GINT_TO_POINTER(static_cast<int>(command)));
  return button;
}

// A label above its field; the label is the field's mnemonic label, which also names the field
// for screen readers. A long label wraps within the fields' width; the length's field is short.
GtkWidget* LabelledField(const DialogTexts& texts, DialogField field, GtkWidget* beside) {
  size_t index = static_cast<size_t>(field);
  const bool wide = field != DialogField::length;
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), ValidUtf8(texts.fields[index]).c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_entry_set_width_chars(GTK_ENTRY(entry), wide ? 56 : 12);
  gtk_widget_set_hexpand(entry, wide);
  dialog.fields[index] = GTK_ENTRY(entry);

  GtkWidget* label = gtk_label_new_with_mnemonic(Mnemonic(ValidUtf8(texts.labels[index])).c_str());
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), entry);
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 64);

  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), entry, wide, wide, 0);
  if (beside != nullptr) gtk_box_pack_start(GTK_BOX(row), beside, FALSE, FALSE, 0);

  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), row, FALSE, FALSE, 0);
  return box;
}

void BuildDialog(const DialogTexts& texts) {
  dialog.window = gtk_dialog_new();
  GtkWindow* window = GTK_WINDOW(dialog.window);
  gtk_widget_set_name(dialog.window, "airtrove-setup");
  gtk_window_set_title(window, ValidUtf8(texts.caption).c_str());
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(window, FALSE);
  g_signal_connect(dialog.window, "delete-event", G_CALLBACK(OnDialogDelete), nullptr);

  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog.window));
  gtk_box_set_spacing(GTK_BOX(content), 8);
  gtk_container_set_border_width(GTK_CONTAINER(content), 10);
  for (size_t i = 0; i < kDialogFieldCount; ++i) {
    auto field = static_cast<DialogField>(i);
    GtkWidget* beside = field == DialogField::directory
                            ? Button(texts.browse, DialogCommand::browse, false)
                            : nullptr;
    gtk_box_pack_start(GTK_BOX(content), LabelledField(texts, field, beside), FALSE, FALSE, 0);
  }
  GtkWidget* mp3Only =
      gtk_check_button_new_with_mnemonic(Mnemonic(ValidUtf8(texts.mp3Only)).c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(mp3Only), texts.mp3OnlyChecked);
  dialog.mp3Only = GTK_TOGGLE_BUTTON(mp3Only);
  gtk_box_pack_start(GTK_BOX(content), mp3Only, FALSE, FALSE, 0);

  // Test and Help on the left, Cancel and OK on the right; OK is the default button.
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_widget_set_margin_top(buttons, 8);
  gtk_box_pack_start(GTK_BOX(buttons), Button(texts.test, DialogCommand::test, true), FALSE, FALSE,
                     0);
  gtk_box_pack_start(GTK_BOX(buttons), Button(texts.help, DialogCommand::help, true), FALSE, FALSE,
                     0);
  GtkWidget* ok = Button(texts.ok, DialogCommand::ok, true);
  gtk_box_pack_end(GTK_BOX(buttons), ok, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(buttons), Button(texts.cancel, DialogCommand::cancel, true), FALSE,
                   FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), buttons, FALSE, FALSE, 0);

  gtk_widget_set_can_default(ok, TRUE);
  gtk_window_set_default(window, ok);
}

// One argument of a launcher's Exec value in double quotes, inside which '"', '`', '$' and '\'
// keep their literal meaning only after a backslash.
std::string ExecQuoted(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The escapes of a desktop entry's string values, which are undone before anything else reads
// the value; a leading space would otherwise be dropped.
std::string ValueEscaped(std::string_view value) {
  std::string escaped;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == ' ' && i == 0) {
      escaped += "\\s";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The Exec value of a launcher: the program and each argument quoted, every "%" doubled (it
// would start a field code, which the launching desktop replaces), then value-escaped. Read back
// by the Desktop Entry rules, it gives the program exactly the arguments.
std::string LauncherExec(std::string_view program, const std::vector<std::string>& arguments) {
  std::string command = ExecQuoted(program);
  for (const std::string& argument : arguments) command += " " + ExecQuoted(argument);
  std::string withPercents;
  for (char c : command) {
    withPercents += c;
    if (c == '%') withPercents += '%';
  }
  return ValueEscaped(withPercents);
}

// The program's icon, as installed in the icon theme's fallback (hicolor) under a data folder.
constexpr char kIconName[] = "airtrove";
constexpr char kIconPath[] = "icons/hicolor/scalable/apps/airtrove.svg";

// The program's icon for a window or a desktop entry: its name where the desktop finds it
// installed (in a data folder of the user or the system), otherwise the file installed with the
// program (the build tree's), otherwise the name all the same.
std::string ProgramIcon() {
  std::vector<std::string> dataFolders = {g_get_user_data_dir()};
  for (const gchar* const* folder = g_get_system_data_dirs(); *folder != nullptr; ++folder) {
    dataFolders.push_back(*folder);
  }
  for (const std::string& folder : dataFolders) {
    if (PathExists(folder + "/" + kIconPath)) return kIconName;
  }
  std::string file = InstalledFile(std::string("share/") + kIconPath);
  return file.empty() ? kIconName : file;
}

}  // namespace

bool OpenDisplay(int& argc, char**& argv) {
  // The program keeps the C locale whatever the desktop's, so that its texts and numbers are the
  // same with and without a display.
  gtk_disable_setlocale();
  displayOpen = gtk_init_check(&argc, &argv);
  if (!displayOpen) return false;
  // Every window of the program (log, dialog, message boxes, folder chooser) shows its icon.
  std::string icon = ProgramIcon();
  if (icon.front() == '/') {
    gtk_window_set_default_icon_from_file(icon.c_str(), nullptr);
  } else {
    gtk_window_set_default_icon_name(icon.c_str());
  }
  return true;
}

bool HasDisplay() { return displayOpen; }

void CreateLogWindow(std::atomic<bool>& abortFlag) {
  if (!displayOpen || logWindow.window != nullptr) return;
  logWindow.abortFlag = &abortFlag;
  logWindow.caption = "Airtrove";
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(window, "airtrove-log");
  gtk_window_set_title(GTK_WINDOW(window), logWindow.caption.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 400);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnLogWindowDelete), nullptr);

  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_ALWAYS);
  GtkWidget* view = gtk_text_view_new();
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(view), GTK_WRAP_WORD_CHAR);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(view), TRUE);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_container_add(GTK_CONTAINER(window), scrolled);
  gtk_widget_show_all(scrolled);

  logWindow.window = window;
  logWindow.view = GTK_TEXT_VIEW(view);
  logWindow.buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  logWindow.scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  g_signal_connect(logWindow.scroll, "changed", G_CALLBACK(OnLogSizeChanged), nullptr);
  g_signal_connect(logWindow.scroll, "value-changed", G_CALLBACK(OnLogScrolled), nullptr);
}

void DestroyLogWindow() {
  if (logWindow.window == nullptr) return;
  gtk_widget_destroy(logWindow.window);
  logWindow = LogWindow{};
}

bool LogWindowClosed() {
  // The close no longer holds once the abort flag has been cleared (a test of the setup dialog
  // starts).
  if (logWindow.abortFlag == nullptr || !logWindow.abortFlag->load()) logWindow.closed = false;
  return logWindow.closed;
}

void AppendToLogWindow(std::string_view caption, std::string_view text) {
  if (logWindow.window == nullptr) return;
  if (caption != logWindow.caption) {
    logWindow.caption = ValidUtf8(caption);
    gtk_window_set_title(GTK_WINDOW(logWindow.window), logWindow.caption.c_str());
  }
  if (!LogWindowClosed()) gtk_widget_show(logWindow.window);
  std::string valid = ValidUtf8(text);
  GtkTextIter end;
  gtk_text_buffer_get_end_iter(logWindow.buffer, &end);
  gtk_text_buffer_insert(logWindow.buffer, &end, valid.data(), static_cast<gint>(valid.size()));
  logWindow.followEnd = true;
  PinToEnd();
}

void ClearAndHideLogWindow() {
  if (logWindow.window == nullptr) return;
  gtk_text_buffer_set_text(logWindow.buffer, "", 0);
  gtk_widget_hide(logWindow.window);
}

void DispatchPendingEvents() {
  if (!displayOpen) return;
  // Bounded, so that a source that always has work cannot keep a stage from going on.
  for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool ShowMessage(std::string_view caption, std::string_view text, bool withCancel, bool warning) {
  if (!displayOpen) {
    WriteMessageToStandardError(text);
    return false;
  }
  GtkWidget* box =
      gtk_message_dialog_new(dialog.window != nullptr ? GTK_WINDOW(dialog.window) : nullptr,
                             GTK_DIALOG_MODAL, warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_OTHER,
                             withCancel ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s",
                             // GTK draws a carriage return as a glyph of its own.
                             ValidUtf8(WithoutCarriageReturns(text)).c_str());
  gtk_window_set_title(GTK_WINDOW(box), ValidUtf8(caption).c_str());
  gint response = gtk_dialog_run(GTK_DIALOG(box));
  gtk_widget_destroy(box);
  return response == GTK_RESPONSE_OK;
}

std::string OpenInBrowser(std::string_view url) {
  if (!displayOpen) return "there is no display";
  std::string address(url);
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(address.c_str(), nullptr, &error)) return {};
  std::string reason = error != nullptr ? error->message : "no web browser could be started";
  g_clear_error(&error);
  return reason;
}

bool RunDialog(const DialogTexts& texts, const std::function<void(DialogCommand)>& onCommand) {
  if (!displayOpen || dialog.window != nullptr) return false;
  dialog.onCommand = onCommand;
  dialog.ended = false;
  BuildDialog(texts);
  gtk_widget_show_all(dialog.window);
  // Not modal: the log window stays usable (scrolling, its close box) while a test runs.
  while (!dialog.ended) g_main_context_iteration(nullptr, TRUE);
  gtk_widget_destroy(dialog.window);
  dialog = SetupDialog{};
  DispatchPendingEvents();
  return true;
}

std::string DialogFieldText(DialogField field) {
  if (dialog.window == nullptr) return {};
  return gtk_entry_get_text(dialog.fields[static_cast<size_t>(field)]);
}

void SetDialogFieldText(DialogField field, std::string_view text) {
  if (dialog.window == nullptr) return;
  gtk_entry_set_text(dialog.fields[static_cast<size_t>(field)], ValidUtf8(text).c_str());
}

bool DialogMp3Only() {
  return dialog.window != nullptr && gtk_toggle_button_get_active(dialog.mp3Only);
}

void EndDialog() { dialog.ended = true; }

std::string ChooseFolder(std::string_view caption, std::string_view initialFolder) {
  if (!displayOpen) return {};
  GtkWidget* chooser = gtk_file_chooser_dialog_new(
      ValidUtf8(caption).c_str(), dialog.window != nullptr ? GTK_WINDOW(dialog.window) : nullptr,
      GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Cancel", GTK_RESPONSE_CANCEL, "_OK",
      GTK_RESPONSE_ACCEPT, nullptr);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (!initialFolder.empty()) {
    gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(chooser), std::string(initialFolder).c_str());
  }
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    GString_ path(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser)));
    if (path) chosen = path.get();
  }
  gtk_widget_destroy(chooser);
  return chosen;
}

std::string MusicFolder() {
  const gchar* music = g_get_user_special_dir(G_USER_DIRECTORY_MUSIC);
  return music != nullptr ? music : g_get_home_dir();
}

std::string PodcastFolder() { return MusicFolder() + "/Podcasts"; }

std::string DesktopFolder() {
  const gchar* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  return desktop != nullptr ? desktop : std::string(g_get_home_dir()) + "/Desktop";
}

bool MakeFolders(const std::string& folder) {
  return g_mkdir_with_parents(folder.c_str(), 0755) == 0;
}

DesktopLauncher WriteDesktopLauncher(std::string_view folder, std::string_view title,
                                     std::string_view program,
                                     const std::vector<std::string>& arguments) {
  DesktopLauncher launcher;
  launcher.path = std::string(folder) + "/" + std::string(title) + ".desktop";
  launcher.scheduling = "Use crontab -e or a systemd timer to run it automatically.";
  std::string readme = InstalledFile("share/doc/airtrove/README.md");
  if (readme.empty()) readme = "/usr/share/doc/airtrove/README.md";
  launcher.serving =
      "To get the episodes onto a phone, serve the folder with airtrove --serve or the "
      "airtrove-serve service: see \"Subscribing from a podcast client\" in " +
      readme + ".";
  std::string text = "[Desktop Entry]\nType=Application\nName=" + ValueEscaped(title) +
                     "\nExec=" + LauncherExec(program, arguments) +
                     "\nIcon=" + ValueEscaped(ProgramIcon()) + "\n";
  if (!MakeFolders(std::string(folder))) {
    launcher.error = ErrorMessage(LastError());
    return launcher;
  }
  launcher.written = WriteWholeFile(launcher.path, text) && MakeExecutable(launcher.path);
  if (!launcher.written) launcher.error = ErrorMessage(LastError());
  return launcher;
}

}  // namespace airtrove::platform
