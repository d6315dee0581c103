// The log window as GTK shows it, on a virtual display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "job/job.h"
#include "log/log.h"
#include "platform/window.h"
#include "tests/gtk_driver.h"
#include "tests/support.h"

namespace airtrove {
namespace {

using testing::FindToplevel;
using testing::LogWindowText;

// Starts a virtual desktop, creates the log window tied to the run's abort event and finds it by
// name; each test is skipped when no display can be started.
class LogWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty string means the desktop started; otherwise it describes why not.
    if (std::string problem = testing::StartDesktop(); !problem.empty()) {
      GTEST_SKIP() << "no virtual display: " << problem;
    }
    platform::CreateLogWindow(run.abortEvent);
    window = FindToplevel("airtrove-log");
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { platform::DestroyLogWindow(); }

  // Lets GTK lay the window out: dispatches events until condition holds (at most 5 s).
  static bool SettlesTo(const std::function<bool()>& condition) {
    // 500 passes with 10 ms sleeps give about 5 s; PumpMessages dispatches the GTK events that lay
    // out and scroll the window.
    for (int i = 0; i < 500; ++i) {
      PumpMessages();
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  RunContext run;
  GtkWidget* window = nullptr;
};

TEST_F(LogWindowTest, HiddenUntilTheFirstEntryThenShowsEveryEntryUnderTheTitle) {
  PumpMessages();
  EXPECT_FALSE(gtk_widget_get_visible(window));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Airtrove");

  // The caption is set before the first entry, which shows the window with it; the é checks the
  // UTF-16 to UTF-8 conversion of the title.
  SetLogCaption(u"Brass \u00e9 Moor");
  LogText(u"first");
  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Brass \u00e9 Moor");
  LogText(u"");
  LogText(u"two\r\nlines");
  // A tool's output arrives through the pump as one entry.
  logState.pendingOutput = u"mplayer: cannot connect\n";
  PumpMessages();
  // The empty entry gives an empty line, "\r\n" becomes one line break, and the tool's own
  // trailing line feed ends its line, so LogText adds only one.
  EXPECT_EQ(LogWindowText(), "first\n\ntwo\nlines\nmplayer: cannot connect\n");

  int width = 0, height = 0, x = -1, y = -1;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  gtk_window_get_position(GTK_WINDOW(window), &x, &y);
  EXPECT_EQ(width, 400);
  EXPECT_EQ(height, 400);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  // The window is not to take input focus when it appears.
  EXPECT_FALSE(gtk_window_get_focus_on_map(GTK_WINDOW(window)));
  GtkWidget* view =
      testing::FindDescendant(window, [](GtkWidget* w) { return GTK_IS_TEXT_VIEW(w); });
  EXPECT_TRUE(gtk_text_view_get_editable(GTK_TEXT_VIEW(view)));
  EXPECT_NE(gtk_text_view_get_wrap_mode(GTK_TEXT_VIEW(view)), GTK_WRAP_NONE);

  // After many entries the view shows the end of the text.
  for (int i = 0; i < 300; ++i) LogText(u"line of a long log, long enough to wrap in the window");
  GtkAdjustment* scroll = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
  // An upper bound above 1000 shows the text has overflowed the view; value plus page size within
  // 1 of it means the view is scrolled to the end.
  EXPECT_TRUE(SettlesTo([scroll] {
    return gtk_adjustment_get_upper(scroll) > 1000 &&
           gtk_adjustment_get_value(scroll) + gtk_adjustment_get_page_size(scroll) >=
               gtk_adjustment_get_upper(scroll) - 1;
  })) << "value "
      << gtk_adjustment_get_value(scroll) << " page " << gtk_adjustment_get_page_size(scroll)
      << " upper " << gtk_adjustment_get_upper(scroll);
}

}  // namespace
}  // namespace airtrove
