// The run driver with the log window, as GTK shows it on a virtual display.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/program.h"
#include "log/log.h"
#include "platform/window.h"
#include "tests/gtk_driver.h"
#include "tests/support.h"

namespace airtrove {
namespace {

using testing::FindToplevel;
using testing::LogWindowText;

class RunJobWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a virtual display the test is skipped rather than failed.
    if (std::string problem = testing::StartDesktop(); !problem.empty()) {
      GTEST_SKIP() << "no virtual display: " << problem;
    }
    platform::CreateLogWindow(run.abortEvent);
    window = FindToplevel("airtrove-log");
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override { platform::DestroyLogWindow(); }

  RunContext run;
  GtkWidget* window = nullptr;
};

TEST_F(RunJobWindowTest, ClosingTheLogWindowAbortsTheJobHidesItAndIsTheLastLine) {
  int laterStages = 0;
  Stages stages;
  stages.findStream = [](Job&, const RunContext& context) {
    LogText(u"working");
    // The stage polls the abort flag and pumps window messages, so the scripted close can be
    // delivered. The 5000 × 2 ms cap ends it after about ten seconds with a failure if no abort
    // arrives.
    for (int i = 0; i < 5000 && !context.AbortRequested(); ++i) {
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return context.AbortRequested() ? Outcome::Aborted() : Failure(u"* never aborted");
  };
  // Counts calls, so the test can show that RunJob stops after the aborted first stage.
  stages.downloadAndConvert = stages.updatePodcast = [&](Job&, const RunContext&) {
    ++laterStages;
    return Outcome::Done();
  };
  testing::Script script([] {});
  // Closes the window as soon as it becomes visible.
  script.WaitFor([this] { return gtk_widget_get_visible(window); }).Do([this] {
    gtk_window_close(GTK_WINDOW(window));
  });
  script.Start();
  Job job = MakeJob({u"http://a.example/", u"x", u"", u"Show", u"/tmp"}, u"/tmp");
  // An aborted outcome gives exit code 2.
  EXPECT_EQ(RunJob(stages, job, run), 2);
  EXPECT_TRUE(script.finished());
  EXPECT_TRUE(run.AbortRequested());
  EXPECT_FALSE(gtk_widget_get_visible(window));
  EXPECT_EQ(laterStages, 0);
  EXPECT_NE(FindToplevel("airtrove-log"), nullptr);  // hidden, not destroyed

  // The log says why the job stopped, in the window that stays hidden.
  EXPECT_TRUE(platform::LogWindowClosed());
  EXPECT_EQ(LogWindowText(), "working\n* aborted by closing the log window\n");
  // It comes back once the abort is over.
  run.abortEvent = false;
  EXPECT_FALSE(platform::LogWindowClosed());
  LogText(u"after");
  EXPECT_TRUE(gtk_widget_get_visible(window));
  EXPECT_EQ(LogWindowText(), "working\n* aborted by closing the log window\nafter\n");
}

}  // namespace
}  // namespace airtrove
