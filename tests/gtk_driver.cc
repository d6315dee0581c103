/*
 * Sets up, once per process, a private desktop for GTK tests: a virtual display, XDG config and
 * data folders under a temporary home, and a shell script registered as the default handler for
 * web addresses and HTML files. It then hands out those paths. Lookup helpers walk the toplevel
 * list and then each widget tree depth-first, internal children included, to find windows,
 * labelled fields, buttons and text. Script queues steps on a 10 ms GLib timeout source and runs
 * the front step at each tick, so the steps run strictly in order and a waiting step holds back
 * the rest. When the deadline passes, the test fails, open dialogs are dismissed and the rescue
 * callback runs.
 */
#include "tests/gtk_driver.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "platform/window.h"
#include "tests/support.h"
#include "tests/xvfb_display.h"

namespace airtrove::testing {
namespace {

constexpr int kDeadlineTicks = 3000;  // 30 s at one tick every 10 ms

// Built on first use through TheDesktop; when the display does not start, problem is set and the
// folder strings stay empty.
struct Desktop {
  ScopedTempDir home;
  XvfbDisplay display;
  std::string problem;
  std::string music, desktop, opened;

  Desktop() {
    if (!display.running()) {
      problem = display.error();
      return;
    }
    music = home / "Music";
    desktop = home / "Desktop";
    // Written into the folder that becomes XDG_CONFIG_HOME below, so the user-folder lookup
    // resolves Music and Desktop to these test folders instead of the real user's.
    WriteFile(home / "user-dirs.dirs",
              "XDG_MUSIC_DIR=\"" + music + "\"\nXDG_DESKTOP_DIR=\"" + desktop + "\"\n");
    std::filesystem::create_directories(music);
    std::filesystem::create_directories(desktop);
    setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // The user's browser: a desktop application that writes down each address it is given.
    opened = home / "opened";
    // Appends its first argument as one line to the record file; mode 0755 lets the launcher
    // execute it.
    WriteFile(home / "browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + opened + "'\n", 0755);
    std::filesystem::create_directories(home / "data/applications");
    WriteFile(home / "data/applications/test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + home / "browser" +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n");
    // Makes the desktop entry the default for http, https and HTML; the entry itself is found
    // under XDG_DATA_HOME/applications, set next.
    WriteFile(home / "mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
              "x-scheme-handler/https=test-browser.desktop\ntext/html=test-browser.desktop\n");
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    // No accessibility bus and no settings daemon on a test machine: keep GTK from asking.
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    int argc = 1;
    char name[] = "test";
    char* args[] = {name, nullptr};
    char** argv = args;
    // All the environment above is set before the display opens, so GTK and GLib see it when they
    // start; argv is a writable one-name array ending in null, as GTK's start-up arguments
    // require.
    if (!platform::OpenDisplay(argc, argv))
      problem = "GTK cannot open the display " + display.name();
  }
};

// A function-local static: the first caller builds the desktop (thread-safe in C++), and every
// getter below shares that one instance.
Desktop& TheDesktop() {
  static Desktop desktop;
  return desktop;
}

}  // namespace

std::string StartDesktop() { return TheDesktop().problem; }
std::string TestMusicFolder() { return TheDesktop().music; }
std::string TestDesktopFolder() { return TheDesktop().desktop; }
std::string TestBrowserRecord() { return TheDesktop().opened; }

// Matches the name set with gtk_widget_set_name and stops at the first hit; only the list is
// freed, because it does not own the windows.
GtkWidget* FindToplevel(std::string_view widgetName) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (widgetName == gtk_widget_get_name(window)) found = window;
  }
  g_list_free(windows);
  return found;
}

// The same walk, but matched by GType and visibility, so a hidden dialog that is still a toplevel
// is skipped.
static GtkWidget* FindVisibleToplevel(GType type) {
  GList* windows = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = windows; item != nullptr && found == nullptr; item = item->next) {
    GtkWidget* window = GTK_WIDGET(item->data);
    if (G_TYPE_CHECK_INSTANCE_TYPE(window, type) && gtk_widget_get_visible(window)) found = window;
  }
  g_list_free(windows);
  return found;
}

GtkWidget* FindMessageBox() { return FindVisibleToplevel(GTK_TYPE_MESSAGE_DIALOG); }
GtkWidget* FindFolderChooser() { return FindVisibleToplevel(GTK_TYPE_FILE_CHOOSER_DIALOG); }

// Preorder depth-first; gtk_container_forall also visits internal children, such as a dialog's
// button box. The C callback receives only a gpointer, so Search carries match and the result, and
// once found the remaining siblings are not searched.
GtkWidget* FindDescendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (root == nullptr) return nullptr;
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  struct Search {
    const std::function<bool(GtkWidget*)>* match;
    GtkWidget* found;
  } search{&match, nullptr};
  gtk_container_forall(
      GTK_CONTAINER(root),
      [](GtkWidget* child, gpointer data) {
        auto* search = static_cast<Search*>(data);
        if (search->found == nullptr) search->found = FindDescendant(child, *search->match);
      },
      &search);
  return search.found;
}

GtkWidget* WidgetLabelled(GtkWidget* root, std::string_view label) {
  // gtk_label_get_label returns the text with its mnemonic underscore, so the label passed in must
  // include it, as in "On this _webpage:".
  GtkWidget* found = FindDescendant(root, [label](GtkWidget* widget) {
    return GTK_IS_LABEL(widget) && label == gtk_label_get_label(GTK_LABEL(widget));
  });
  // Null also when the label has no mnemonic widget.
  return found != nullptr ? gtk_label_get_mnemonic_widget(GTK_LABEL(found)) : nullptr;
}

GtkWidget* ButtonLabelled(GtkWidget* root, std::string_view label) {
  return FindDescendant(root, [label](GtkWidget* widget) {
    if (!GTK_IS_BUTTON(widget)) return false;
    const gchar* text = gtk_button_get_label(GTK_BUTTON(widget));
    // Buttons built without a text label return null and never match.
    return text != nullptr && label == text;
  });
}

std::string LogWindowText() {
  GtkWidget* view = FindDescendant(FindToplevel("airtrove-log"),
                                   [](GtkWidget* widget) { return GTK_IS_TEXT_VIEW(widget); });
  // Empty when the log window or its text view is absent.
  if (view == nullptr) return {};
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, TRUE);
  std::string result = text;
  g_free(text);
  return result;
}

std::string MessageText(GtkWidget* box) {
  gchar* text = nullptr;
  // The message dialog's "text" property; g_object_get hands back a copy that must be freed.
  g_object_get(box, "text", &text, nullptr);
  std::string result = text != nullptr ? text : "";
  g_free(text);
  return result;
}

Script::Script(std::function<void()> rescue) : rescue_(std::move(rescue)) {}

Script::~Script() {
  if (source_ == nullptr) return;
  // Detaching the source keeps Tick from running later with a dangling this; the unref drops the
  // reference from g_timeout_source_new.
  g_source_destroy(source_);
  g_source_unref(source_);
}

Script& Script::Then(Step step) {
  steps_.push_back(std::move(step));
  return *this;
}

Script& Script::Do(std::function<void()> action) {
  return Then([action = std::move(action)] {
    action();
    return true;
  });
}

Script& Script::WaitFor(std::function<bool()> condition) { return Then(std::move(condition)); }

void Script::Start() {
  source_ = g_timeout_source_new(10);
  // A step may run the stages, which pump the events: the next tick must run inside it.
  g_source_set_can_recurse(source_, TRUE);
  // this is the callback data, so the Script must outlive its ticks, which the destructor ensures.
  g_source_set_callback(source_, &Script::Tick, this, nullptr);
  g_source_attach(source_, nullptr);
}

gboolean Script::Tick(gpointer data) {
  auto* self = static_cast<Script*>(data);
  // An empty queue leaves the source idle but attached, so steps added later still run; idle ticks
  // do not count toward the deadline.
  if (self->steps_.empty()) return G_SOURCE_CONTINUE;
  if (++self->ticks_ > kDeadlineTicks) {
    ADD_FAILURE() << "the window script did not finish; " << self->steps_.size()
                  << " steps were left";
    self->steps_.clear();
    // Each box is hidden after its response because FindMessageBox only finds visible ones;
    // otherwise the loop would find the same box forever.
    for (GtkWidget* box = FindMessageBox(); box != nullptr; box = FindMessageBox()) {
      gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_DELETE_EVENT);
      gtk_widget_hide(box);
    }
    if (GtkWidget* chooser = FindFolderChooser()) {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    }
    if (self->rescue_) self->rescue_();
    return G_SOURCE_CONTINUE;
  }
  // The step leaves the queue before it runs, so a recursive tick from inside it takes the next
  // step instead of this one; a false result puts it back at the front to retry.
  Step step = std::move(self->steps_.front());
  self->steps_.pop_front();
  if (!step()) self->steps_.push_front(std::move(step));
  return G_SOURCE_CONTINUE;
}

}  // namespace airtrove::testing

// Under LeakSanitizer: the font caches that fontconfig keeps until the process ends are not leaks
// of ours (the same list as tests/gtk_lsan.supp, which the tests give the program they start).
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
