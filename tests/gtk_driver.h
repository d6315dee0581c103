// Driving the program's real GTK windows from a test, on a virtual display.
#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace airtrove::testing {

/// Once per test program: starts Xvfb, opens the display through the platform layer, and gives
/// the program user folders of its own (music and desktop under a temporary folder) and a
/// browser of its own (for web addresses and HTML files). Returns empty text when the desktop is
/// ready, otherwise why the test must be skipped.
std::string StartDesktop();

/// The user folders that StartDesktop set up.
std::string TestMusicFolder();
std::string TestDesktopFolder();
/// The file where the browser writes each address it is given, one a line (absent until then).
std::string TestBrowserRecord();

/// The top-level window with this widget name ("airtrove-log", "airtrove-setup"), or null.
GtkWidget* FindToplevel(std::string_view widgetName);
/// The visible message box or folder chooser, or null.
GtkWidget* FindMessageBox();
GtkWidget* FindFolderChooser();

/// The first widget under root (root included) that match accepts, internal children included.
GtkWidget* FindDescendant(GtkWidget* root, const std::function<bool(GtkWidget*)>& match);
/// The widget whose mnemonic label reads label ("On this _webpage:"), or null.
GtkWidget* WidgetLabelled(GtkWidget* root, std::string_view label);
/// The button with this label ("_Test..."), or null.
GtkWidget* ButtonLabelled(GtkWidget* root, std::string_view label);

/// The whole text of the log window's view.
std::string LogWindowText();
/// The primary text of a message box.
std::string MessageText(GtkWidget* box);

/// Steps run one after another from the main loop, one every 10 ms, also while an earlier step is
/// still running (a step that presses Test runs the stages, which pump the events): the next
/// step then runs from inside it. A step that returns false is tried again at the next tick
/// (waiting for a window to appear). When the steps take longer than the deadline the test fails
/// and rescue runs (it should end the dialog), after any open message box is closed.
class Script {
 public:
  using Step = std::function<bool()>;
  explicit Script(std::function<void()> rescue);
  ~Script();
  Script(const Script&) = delete;
  Script& operator=(const Script&) = delete;

  Script& Then(Step step);
  /// A step that always succeeds at once.
  Script& Do(std::function<void()> action);
  /// A step that waits until condition holds.
  Script& WaitFor(std::function<bool()> condition);
  /// Starts the ticks; the steps run once the main loop runs.
  void Start();
  bool finished() const { return steps_.empty(); }

 private:
  static gboolean Tick(gpointer self);
  std::deque<Step> steps_;
  std::function<void()> rescue_;
  GSource* source_ = nullptr;
  int ticks_ = 0;
};

}  // namespace airtrove::testing
