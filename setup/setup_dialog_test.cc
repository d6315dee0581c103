// The setup dialog as the user meets it: real GTK windows on a virtual display, driven from the
// test, with stages of the test's making.
#include "setup/setup_dialog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "capture/run_tool.h"
#include "discovery/download_url.h"
#include "discovery/find_stream.h"
#include "job/last_run.h"
#include "log/log.h"
#include "media/media_samples.h"
#include "platform/dialog.h"
#include "platform/environment.h"
#include "platform/window.h"
#include "setup/desktop_launcher.h"
#include "tests/gtk_driver.h"
#include "tests/http_server.h"
#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

using testing::ButtonLabelled;
using testing::FindDescendant;
using testing::FindFolderChooser;
using testing::FindMessageBox;
using testing::FindToplevel;
using testing::LogWindowText;
using testing::MessageText;
using testing::Script;
using testing::WidgetLabelled;

// The child-output pipe and its reader run for the whole test program, as in the real one.
class ChildOutputEnvironment : public ::testing::Environment {
 public:
  // Runs once before the first test and its TearDown once after the last, so every dialog test in
  // the program shares one child-output reader instead of starting its own.
  void SetUp() override { ASSERT_TRUE(StartChildOutput()); }
  void TearDown() override { StopChildOutput(); }
};

// Registering at namespace scope hands the environment to gtest during static initialisation;
// gtest owns it from then on, which is why the unique_ptr is released, and the pointer kept here
// is never used.
const ::testing::Environment* const kChildOutput =
    ::testing::AddGlobalTestEnvironment(std::make_unique<ChildOutputEnvironment>().release());

// How the fake first stage behaves: returns Done, fails with a fixed line, loops until an abort is
// requested, or runs a tool that prints until it is stopped.
enum class FirstStage { succeeds, fails, waitsForAbort, runsTool };

class SetupDialogTest : public ::testing::Test {
 protected:
  // Replaces all three stages with recorders that count their calls in calls, in the order find,
  // download, update. Each test can then check which stages a Test press reached and with what
  // settings.
  void SetUp() override {
    if (std::string problem = testing::StartDesktop(); !problem.empty()) {
      GTEST_SKIP() << "no virtual display: " << problem;
    }
    // The run starts in this test's own temporary folder, which also holds the fake tool and the
    // expected launchers written for comparison.
    run.startFolder = ToWide(folder.path());
    // The log window is made here, before the dialog runs, and is tied to run.abortEvent; TearDown
    // destroys it again.
    platform::CreateLogWindow(run.abortEvent);
    // Keeps the settings, length and MP3 flag the dialog handed to the first stage. seenLength
    // stays -1 and seenMp3Only stays empty when Test never reached it.
    stages.findStream = [this](Job& job, const RunContext& context) {
      ++calls[0];
      seen = job.settings;
      seenLength = context.lengthSeconds;
      seenMp3Only = context.mp3Only;
      return First(context);
    };
    // Logs a line of its own and then leaves the result to the test's second, or returns Done when
    // no test set one.
    stages.downloadAndConvert = [this](Job& job, const RunContext&) {
      ++calls[1];
      LogText(u"stage two");
      return second ? second(job) : Outcome::Done();
    };
    // The third stage only counts and logs. Tests check whether it was reached, which is how a
    // repeat, which skips it, differs from a new episode.
    stages.updatePodcast = [this](Job&, const RunContext&) {
      ++calls[2];
      LogText(u"stage three");
      return Outcome::Done();
    };
  }

  void TearDown() override { platform::DestroyLogWindow(); }

  // Picks its behaviour from firstStage. Only waitsForAbort falls through to the loop below.
  Outcome First(const RunContext& context) {
    LogText(u"stage one");
    // The failing test expects exactly this line both in the log, after "stage one", and as the
    // message box's text.
    if (firstStage == FirstStage::fails) return Failure(u"* Failed to find program)");
    if (firstStage == FirstStage::succeeds) return Outcome::Done();
    if (firstStage == FirstStage::runsTool) return RunPrintingTool(context);
    // stageRunning lets a script step wait until the stage is really inside its loop before
    // pressing anything. It is cleared again on the way out, so a step can also wait for the stage
    // to end.
    stageRunning = true;
    while (!context.AbortRequested()) {
      // The script's steps and the dialog's buttons run while this loop pumps. That is how Cancel,
      // Esc, OK and the close boxes reach the abort flag while the stage still holds the call. The
      // 2 ms sleep keeps the loop from spinning.
      PumpMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stageRunning = false;
    return Outcome::Aborted();
  }

  // A capture by a fake MPlayer that prints a line "tick" every 20 ms until it is stopped.
  Outcome RunPrintingTool(const RunContext& context) {
    // One fake tool per fixture folder. The Exists check lets later rows of the same test reuse
    // the copy made by the first row.
    std::string tool = folder / "mplayer";
    if (!testing::Exists(tool)) testing::CopyFakeTool(tool);
    std::string script;
    // 5000 pairs of a tick and a 20 ms sleep come to about 100 seconds of output, ending in a
    // hang. The tool therefore never finishes by itself within a test and is only ever ended by
    // the abort.
    for (int i = 0; i < 5000; ++i) script += "dump print tick\ndump sleep 20\n";
    testing::WriteFile(tool + ".script", script + "dump hang\n");
    stageRunning = true;
    // Run from the fixture's folder with a dump command line, as a capture would be. The tool
    // writes the ticks that Ticks counts in the log window.
    ToolResult result =
        RunTool(context, ToWide(folder.path()), u"\"" + ToWide(tool) + u"\" -dumpfile out.rm",
                kDownloadingRm, u"out.rm");
    stageRunning = false;
    // Any outcome other than an abort is reported as a failure carrying the tool's own error text,
    // so an unexpected exit shows up in the result.
    if (result.outcome == ToolOutcome::aborted) return Outcome::Aborted();
    return Outcome::Failed(result.error);
  }

  // Runs the dialog with the script's steps; if they stall, the test fails and the dialog ends.
  void RunDialogWith(Script& script) {
    // Start must come first: RunSetupDialog does not return until the dialog has ended, and the
    // script's steps have to run while it is open.
    script.Start();
    RunSetupDialog(stages, run);
    // Unfinished means a step stalled and MakeScript's fallback ended the dialog instead.
    EXPECT_TRUE(script.finished());
    // However the dialog ended, no setup window may outlive RunSetupDialog.
    EXPECT_EQ(FindToplevel("airtrove-setup"), nullptr);
  }

  // The fallback sets the abort flag before ending the dialog. A stage still waiting in First's
  // loop then returns, so the dialog is not held open by a running test.
  Script MakeScript() {
    return Script([this] {
      run.abortEvent = true;
      platform::EndDialog();
    });
  }

  // The tool's lines in the log window so far.
  static size_t Ticks() {
    // Counts every "tick" in the log text, searching again from one past each hit. For example,
    // "tick\ntick\n" gives 2.
    std::string text = LogWindowText();
    size_t count = 0;
    for (size_t at = text.find("tick"); at != std::string::npos; at = text.find("tick", at + 1)) {
      ++count;
    }
    return count;
  }

  // Both windows are found anew on each call, so a helper always sees the current dialog of the
  // running row, or null once it has closed.
  static GtkWidget* Dialog() { return FindToplevel("airtrove-setup"); }
  static GtkWidget* LogWindow() { return FindToplevel("airtrove-log"); }
  // Finds the widget that the given label names, matched with its underscore, and treats it as an
  // entry.
  static GtkEntry* Field(std::string_view label) {
    return GTK_ENTRY(WidgetLabelled(Dialog(), label));
  }
  static void Click(std::string_view label) {
    GtkWidget* button = ButtonLabelled(Dialog(), label);
    // An ASSERT inside a void helper returns only from the helper. The failure is recorded, but
    // the calling step goes on.
    ASSERT_NE(button, nullptr) << label;
    gtk_button_clicked(GTK_BUTTON(button));
  }
  static void SetField(std::string_view label, const std::string& text) {
    gtk_entry_set_text(Field(label), text.c_str());
  }
  // Closes the open message box with its OK button and returns its caption and text.
  static std::pair<std::string, std::string> AnswerMessage() {
    // The title and text are read before the OK response, since each test then waits until no
    // message box is left.
    GtkWidget* box = FindMessageBox();
    std::pair<std::string, std::string> shown{gtk_window_get_title(GTK_WINDOW(box)),
                                              MessageText(box)};
    gtk_dialog_response(GTK_DIALOG(box), GTK_RESPONSE_OK);
    return shown;
  }

  // A new temporary folder for each test, removed with the fixture.
  testing::ScopedTempDir folder;
  // Handed to RunSetupDialog; its startFolder, lengthSeconds and mp3Only set what the dialog opens
  // with, and its abortEvent is what stops a stage.
  RunContext run;
  Stages stages;
  FirstStage firstStage = FirstStage::succeeds;
  bool stageRunning = false;
  // Call counts of the find, download and update stages, in that order; tests with rows reset them
  // for each row.
  std::array<int, 3> calls{};
  JobSettings seen;
  int64_t seenLength = -1;
  std::optional<bool> seenMp3Only;
  std::function<Outcome(Job&)> second;  // what the second stage does besides logging
};

// The dialog's labels as GTK shows them, with an underscore before the mnemonic letter. Field,
// Click and ButtonLabelled match on these exact texts.
constexpr char kWebpage[] = "On this _webpage:";
constexpr char kAfter[] =
    "Find the first link to the programme (RealAudio, HLS, an audio file or a playlist) _after "
    "(or including) this text:";
constexpr char kBefore[] = "and _before (or including) this text:";
constexpr char kLength[] = "_Record for (such as 1h30m; empty: the whole programme):";
constexpr char kTitle[] = "Save it as a podcast with this t_itle:";
constexpr char kDirectory[] = "In this _directory:";
constexpr char kMp3Only[] = "Always make _MP3 files (for players that play nothing else)";

// The podcast folder that the dialog offers.
std::string OfferedFolder() { return testing::TestMusicFolder() + "/Podcasts"; }

// Every access key of the dialog's texts ("&x"), which the Win32 template shows as they are, is
// its control's alone.
TEST(SetupDialogTexts, EachAccessKeyIsOneControlsAlone) {
  // The user folders are read once: those of the test's desktop.
  if (std::string problem = testing::StartDesktop(); !problem.empty()) {
    // Skipped rather than failed when no virtual display can be started, as the fixture does.
    GTEST_SKIP() << "no virtual display: " << problem;
  }
  // These are the Win32-style texts, which mark an access key with "&" instead of GTK's
  // underscore.
  platform::DialogTexts texts = SetupDialogTexts();
  // The field labels first, then the check box and the five buttons.
  std::vector<std::string> all(texts.labels.begin(), texts.labels.end());
  all.insert(all.end(),
             {texts.mp3Only, texts.browse, texts.test, texts.help, texts.cancel, texts.ok});
  std::set<char> keys;
  for (const std::string& text : all) {
    SCOPED_TRACE(text);
    // Only the first "&" of each text is taken, and a text without one, such as the browse
    // button's "...", adds no key.
    size_t at = text.find('&');
    if (at == std::string::npos) continue;
    // Lowercased through unsigned char, so "&T" and "&t" count as the same key, as Alt makes them.
    char key = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at + 1])));
    EXPECT_TRUE(keys.insert(key).second) << "Alt+" << key << " is taken";
  }
  // Eleven keys: the six field labels plus the check box, Test, Help, Cancel and OK; browse has
  // none.
  EXPECT_EQ(keys.size(), 11u);
}

TEST_F(SetupDialogTest, OpensWithItsDefaultsLabelsAndMnemonics) {
  Script script = MakeScript();
  script.Do([&] {
    GtkWidget* dialog = Dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Airtrove");
    // The program's icon, from the build tree: the file, as no icon of the name is installed.
    GList* icons = gtk_window_get_default_icon_list();
    EXPECT_NE(icons, nullptr);
    g_list_free(icons);
    EXPECT_EQ(gtk_entry_get_text(Field(kWebpage)), ToNarrow(kDefaultProgrammePage));
    // The default text searched for after the link, which the recorded settings in the failing
    // test also show.
    EXPECT_STREQ(gtk_entry_get_text(Field(kAfter)), "program)");
    EXPECT_STREQ(gtk_entry_get_text(Field(kBefore)), "");
    EXPECT_STREQ(gtk_entry_get_text(Field(kLength)), "");
    EXPECT_STREQ(gtk_entry_get_text(Field(kTitle)), "Brassmoor");
    EXPECT_EQ(gtk_entry_get_text(Field(kDirectory)), OfferedFolder());
    for (const char* button : {"...", "_Test...", "_Help...", "_Cancel", "_OK"}) {
      EXPECT_NE(ButtonLabelled(dialog, button), nullptr) << button;
    }
    // OK is the default widget, which is why Enter in a field presses it in a later test.
    EXPECT_TRUE(gtk_widget_has_default(ButtonLabelled(dialog, "_OK")));
    GtkWidget* mp3Only = ButtonLabelled(dialog, kMp3Only);
    // An ASSERT in a step's lambda returns from that step only; later steps of the script still
    // run.
    ASSERT_TRUE(GTK_IS_CHECK_BUTTON(mp3Only));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(mp3Only)));

    // Alt and a label's letter moves to its field; screen readers name the field by its label.
    struct Row {
      guint key;
      const char* label;
      const char* name;
    };
    const std::array<Row, 6> rows = {
        {{GDK_KEY_w, kWebpage, "On this webpage:"},
         {GDK_KEY_a, kAfter,
          "Find the first link to the programme (RealAudio, HLS, an audio file or a playlist) "
          "after (or including) this text:"},
         {GDK_KEY_b, kBefore, "and before (or including) this text:"},
         {GDK_KEY_r, kLength, "Record for (such as 1h30m; empty: the whole programme):"},
         {GDK_KEY_i, kTitle, "Save it as a podcast with this title:"},
         {GDK_KEY_d, kDirectory, "In this directory:"}}};
    for (const Row& row : rows) {
      SCOPED_TRACE(row.label);
      // TRUE means a widget took Alt plus the letter; the focus check then proves it was that
      // label's own field.
      EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(dialog), row.key, GDK_MOD1_MASK));
      EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(dialog)), GTK_WIDGET(Field(row.label)));
      AtkObject* accessible = gtk_widget_get_accessible(GTK_WIDGET(Field(row.label)));
      // The relation set comes with a new reference, dropped after the label's name has been read.
      AtkRelationSet* relations = atk_object_ref_relation_set(accessible);
      AtkRelation* labelledBy =
          atk_relation_set_get_relation_by_type(relations, ATK_RELATION_LABELLED_BY);
      ASSERT_NE(labelledBy, nullptr);
      GPtrArray* labels = atk_relation_get_target(labelledBy);
      // Exactly one label must name each field, so a screen reader reads one name.
      ASSERT_EQ(labels->len, 1u);
      EXPECT_STREQ(atk_object_get_name(ATK_OBJECT(g_ptr_array_index(labels, 0))), row.name);
      g_object_unref(relations);
    }

    // Each field gives at most 16,382 characters to its setting.
    SetField(kTitle, std::string(20000, 'x'));
    SetField(kBefore, std::string(kMaxFieldLength, 'y'));
    JobSettings read = ReadDialogFields();
    EXPECT_EQ(read.title, std::u16string(kMaxFieldLength, u'x'));
    EXPECT_EQ(read.beforeText, std::u16string(kMaxFieldLength, u'y'));

    // GTK sees one control for each access key: Alt+T is Test's alone.
    std::set<guint> keys;
    // The callback never reports a match, so the walk is used only to visit each label and collect
    // its mnemonic key.
    FindDescendant(dialog, [&keys](GtkWidget* widget) {
      if (!GTK_IS_LABEL(widget)) return false;
      guint key = gtk_label_get_mnemonic_keyval(GTK_LABEL(widget));
      // Labels without a mnemonic give GDK_KEY_VoidSymbol and are left out of the count.
      if (key != GDK_KEY_VoidSymbol) {
        EXPECT_TRUE(keys.insert(key).second) << key;
      }
      return false;
    });
    EXPECT_EQ(keys.size(), 11u);

    // Alt+C is Cancel: with no test running it ends the dialog.
    EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(dialog), GDK_KEY_c, GDK_MOD1_MASK));
  });
  RunDialogWith(script);
  // No stage ran, since Test was never pressed.
  EXPECT_EQ(calls, (std::array<int, 3>{0, 0, 0}));
}

TEST_F(SetupDialogTest, CancelEscAndTheCloseBoxEndTheDialogWhenNoTestRuns) {
  struct Row {
    const char* how;
    std::function<void(GtkWidget*)> act;
  };
  const std::array<Row, 3> rows = {{
      {"Cancel", [](GtkWidget*) { Click("_Cancel"); }},
      {"Esc",
       [](GtkWidget* dialog) {
         // Esc reaches the dialog through its key bindings, as a real key press would.
         gtk_bindings_activate(G_OBJECT(dialog), GDK_KEY_Escape, static_cast<GdkModifierType>(0));
       }},
      {"close box", [](GtkWidget* dialog) { gtk_window_close(GTK_WINDOW(dialog)); }},
  }};
  // Each row opens its own dialog in turn within the one fixture.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    Script script = MakeScript();
    script.Do([&] { row.act(Dialog()); });
    RunDialogWith(script);
    // Ending the dialog this way writes no launcher to the desktop.
    EXPECT_TRUE(testing::ListFolder(testing::TestDesktopFolder()).empty());
  }
}

TEST_F(SetupDialogTest, TestFailingAtTheFirstStageShowsExactlyItsText) {
  // The first stage fails at once with its fixed line, so neither later stage may run.
  firstStage = FirstStage::fails;
  // The offered folder is made by the test that uses it.
  std::filesystem::remove_all(OfferedFolder());
  Script script = MakeScript();
  script.Do([] { SetField(kTitle, "Morning Show \xc3\xa9"); })
      .Do([] { Click("_Test..."); })
      .WaitFor([] { return FindMessageBox() != nullptr; })
      .Do([&] {
        // The log window appears for the test and takes the job's title as its caption.
        EXPECT_TRUE(gtk_widget_get_visible(LogWindow()));
        EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(LogWindow())), "Morning Show \xc3\xa9");
        // Only the first stage's line and its failure line, since the later stages were never
        // reached.
        EXPECT_EQ(LogWindowText(), "stage one\n* Failed to find program)\n");
        // The box is captioned as a test, unlike the boxes shown by OK or a refused length.
        auto [caption, text] = AnswerMessage();
        EXPECT_EQ(caption, "Airtrove test");
        EXPECT_EQ(text, "* Failed to find program)");
      })
      .WaitFor([] { return FindMessageBox() == nullptr; })
      .Do([] {
        // The log stays up for reading, and the dialog stays open.
        EXPECT_TRUE(gtk_widget_get_visible(LogWindow()));
        Click("_Cancel");
      });
  RunDialogWith(script);
  EXPECT_EQ(calls, (std::array<int, 3>{1, 0, 0}));
  // The first stage saw the fields as the dialog opened them, apart from the title typed in.
  EXPECT_EQ(seen.webpage, kDefaultProgrammePage);
  EXPECT_EQ(seen.afterText, u"program)");
  EXPECT_EQ(seen.beforeText, u"");
  EXPECT_EQ(seen.title, u"Morning Show \u00e9");
  EXPECT_EQ(seen.directory, ToWide(OfferedFolder()));
  // The last-run record sits in the job's directory, named as a dot, the title and ".last-run".
  EXPECT_TRUE(std::filesystem::is_directory(OfferedFolder()));
  // The test counts as the job's last run.
  std::optional<LastRun> last =
      ParseLastRun(testing::ReadFile(OfferedFolder() + "/.Morning Show \xc3\xa9.last-run"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->kind, Outcome::Kind::failed);
  EXPECT_EQ(last->line, "* Failed to find program)");
}

// A marker the page writes otherwise: the failure box says what is true of the page, below the
// failure's own line, as the log does.
TEST_F(SetupDialogTest, TheFailureBoxSaysWhatIsTrueOfThePage) {
  // The page's heading differs from the searched text only in letter case, which is what the
  // second line of the failure reports.
  testing::HttpServer server;
  server.Serve("/page", "<h2>Listen again</h2> <a href=\"/show.mp3\">Today</a>");
  OpenInternetSession();
  // The real finder replaces the counting recorder, so calls stays at zero even though a search
  // ran.
  stages.findStream = [](Job& job, const RunContext& context) { return FindStream(job, context); };
  const std::string failure =
      "* Failed to find Listen Again\nThe page has it as \"Listen again\": letter case counts.";
  Script script = MakeScript();
  script.Do([&] { SetField(kWebpage, server.Url("/page")); })
      .Do([] { SetField(kAfter, "Listen Again"); })
      .Do([] { Click("_Test..."); })
      .WaitFor([] { return FindMessageBox() != nullptr; })
      .Do([&] {
        auto [caption, text] = AnswerMessage();
        EXPECT_EQ(caption, "Airtrove test");
        EXPECT_EQ(text, failure);
        EXPECT_TRUE(LogWindowText().ends_with(failure + "\n")) << LogWindowText();
      })
      .WaitFor([] { return FindMessageBox() == nullptr; })
      .Do([] { Click("_Cancel"); });
  RunDialogWith(script);
  // Closed only after the dialog has ended, because the finder used the session throughout the
  // test.
  CloseInternetSession();
  EXPECT_EQ(calls, (std::array<int, 3>{0, 0, 0}));
}

// A test that goes through ends its log as a run of the launcher's would, then says that it
// worked and what it made, in the log and in a box.
TEST_F(SetupDialogTest, ATestThatGoesThroughSaysWhatItMade) {
  // The episode's file name and the older file that the repeat row reports.
  const std::u16string name = u"Evening News.[20260305].show.mp3";
  const std::string old = "Evening News.[20260304].show.mp3";
  // 1,532 frames of 1152 samples at 44.1 kHz: 40 seconds.
  const std::string episode =
      testing::XingFrame(1532) + testing::Repeated(testing::Mp3Frame(), 1532);
  struct Row {
    const char* what;
    std::function<Outcome(Job&)> second;
    std::string ending;  // the log's last two lines, the second also the box's text
  };
  // The rows differ in whether an episode was made, whether its file holds audio and whether the
  // outcome is a repeat; those are what choose the final report.
  const std::array<Row, 5> rows = {{
      {"an episode of 40 seconds",
       [&](Job& job) {
         job.episodeFile = name;
         job.episodeMade = true;
         testing::WriteFile(job.DiskPathOf(name), episode);
         return Outcome::Done();
       },
       "New episode Evening News.[20260305].show.mp3\nThe test worked: Evening "
       "News.[20260305].show.mp3 is the new episode, 0:40 long.\n"},
      {"an episode whose length cannot be told",
       [&](Job& job) {
         job.episodeFile = name;
         job.episodeMade = true;
         // A file with no audio still counts as the new episode, but the report then gives no
         // length.
         testing::WriteFile(job.DiskPathOf(name), "no audio at all");
         return Outcome::Done();
       },
       "New episode Evening News.[20260305].show.mp3\nThe test worked: Evening "
       "News.[20260305].show.mp3 is the new episode.\n"},
      {"a repeat of the last episode",
       [&](Job& job) {
         job.streamName = u"show";
         job.episodeFile = name;
         // Only the older file is written, and the report names it. The repeat line comes from
         // kAlreadyDownloaded, logged before Repeat is returned.
         testing::WriteFile(job.DiskPathOf(old), episode);
         LogText(kAlreadyDownloaded);
         return Outcome::Repeat();
       },
       "No new episode: today's programme is the same as " + old +
           "\nThe test worked: today's programme is the same as " + old +
           ", so there is no new episode.\n"},
      {"today's episode there already",
       [&](Job& job) {
         // The file is there but episodeMade stays false, which the report words as today's
         // episode being there already.
         job.episodeFile = name;
         testing::WriteFile(job.DiskPathOf(name), episode);
         return Outcome::Done();
       },
       "Today's episode is there already: Evening News.[20260305].show.mp3\nThe test worked: "
       "Evening News.[20260305].show.mp3 is today's episode, 0:40 long.\n"},
      {"no episode named", [](Job&) { return Outcome::Done(); }, "The test worked.\n"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh directory for each row, so a row never reads the last-run record that an earlier row
    // wrote.
    testing::ScopedTempDir podcasts;
    calls = {};
    second = row.second;
    Script script = MakeScript();
    script.Do([&] { SetField(kDirectory, podcasts.path()); })
        .Do([] { SetField(kTitle, "Evening News"); })
        .Do([] { Click("_Test..."); })
        .WaitFor([] { return FindMessageBox() != nullptr; })
        .Do([&] {
          std::string log = LogWindowText();
          EXPECT_TRUE(log.ends_with(row.ending)) << log;
          auto [caption, text] = AnswerMessage();
          EXPECT_EQ(caption, "Airtrove test");
          // Takes the ending's last line. The rfind starts at size - 2 to skip the final newline:
          // for "A\nB\n" it finds the first newline and leaves "B\n". With one line it finds none,
          // and npos + 1 wraps to 0, giving the whole line.
          EXPECT_EQ(text + "\n",
                    row.ending.substr(row.ending.rfind('\n', row.ending.size() - 2) + 1));
        })
        .WaitFor([] { return FindMessageBox() == nullptr; })
        .Do([] {
          EXPECT_TRUE(gtk_widget_get_visible(LogWindow()));
          Click("_Cancel");
        });
    RunDialogWith(script);
    // A repeat skips the third stage and is recorded as a repeat instead of done.
    bool repeat = row.ending.starts_with("No new");
    EXPECT_EQ(calls, (std::array<int, 3>{1, 1, repeat ? 0 : 1}));
    // The record of the last run has the log's line that a run of the launcher's ends with.
    std::optional<LastRun> last =
        ParseLastRun(testing::ReadFile(podcasts / ".Evening News.last-run"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, repeat ? Outcome::Kind::repeat : Outcome::Kind::done);
    // The record's line plus a newline must equal everything before "The test worked". For the row
    // that names no episode that prefix is empty, as is the recorded line.
    EXPECT_EQ(last->line.empty() ? "" : last->line + "\n",
              row.ending.substr(0, row.ending.find("The test worked")));
  }
}

// The "Record for" field starts with the program's --length; its length is the test's and the
// launcher's. Enter writes the launcher, and the report says how to run it and how to get its
// episodes onto a phone.
TEST_F(SetupDialogTest, RecordForGoesIntoTheTestAndTheLauncherThatEnterWrites) {
  // 5400 seconds is what the field must show as "1h30m".
  run.lengthSeconds = 5400;
  std::u16string path = ToWide(testing::TestDesktopFolder()) + u"/Evening News.desktop";
  // When no installed README is found, the report is expected to name the system-wide path.
  std::string readme = platform::InstalledFile("share/doc/airtrove/README.md");
  if (readme.empty()) readme = "/usr/share/doc/airtrove/README.md";
  Script script = MakeScript();
  script.Do([] { EXPECT_STREQ(gtk_entry_get_text(Field(kLength)), "1h30m"); })
      .Do([] { SetField(kTitle, "Evening News"); })
      .Do([] { SetField(kLength, " 45m "); })
      .Do([] { Click("_Test..."); })
      .WaitFor([] { return FindMessageBox() != nullptr; })
      .Do([&] {
        // The test ran with the field's 2700 seconds, not the program's 5400.
        EXPECT_EQ(seenLength, 45 * 60);
        AnswerMessage();
      })
      .WaitFor([] { return FindMessageBox() == nullptr; })
      // Enter in a field presses the default button, OK.
      .Do([] { gtk_widget_activate(GTK_WIDGET(Field(kTitle))); })
      .WaitFor([] { return FindMessageBox() != nullptr; })
      .Do([&] {
        auto [caption, text] = AnswerMessage();
        EXPECT_EQ(caption, "Airtrove");
        EXPECT_EQ(text,
                  "Created a shortcut for this podcast on the desktop.\n"
                  "Run that shortcut to download the most recent episodes.\n"
                  "Use crontab -e or a systemd timer to run it automatically.\n"
                  "To get the episodes onto a phone, serve the folder with airtrove --serve or "
                  "the airtrove-serve service: see \"Subscribing from a podcast client\" in " +
                      readme + ".\n\n" + ToNarrow(path));
      });
  RunDialogWith(script);

  // The dialog's defaults apart from the title, as OK read them.
  JobSettings settings{kDefaultProgrammePage.data(), u"program)", u"", u"Evening News",
                       ToWide(OfferedFolder())};
  // Writes a launcher with the same arguments into the fixture's folder, so the desktop file can
  // be compared with it byte for byte.
  platform::DesktopLauncher expected = platform::WriteDesktopLauncher(
      folder.path(), "Evening News", platform::ExecutablePath(), LauncherArguments(settings, 2700));
  std::string text = testing::ReadFile(ToNarrow(path));
  EXPECT_EQ(text, testing::ReadFile(expected.path));
  // Each argument is quoted on its own, with the length first and then the page.
  EXPECT_NE(text.find("\"--length=2700\" \"" + ToNarrow(kDefaultProgrammePage) + "\""),
            std::string::npos)
      << text;
  struct stat info;
  ASSERT_EQ(stat(ToNarrow(path).c_str(), &info), 0);
  // Read and run for everyone, written only by the owner; the 07777 mask also makes sure no set-id
  // or sticky bit is set.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Removed so that later tests find the desktop folder empty, as the Cancel test requires.
  std::filesystem::remove(ToNarrow(path));
}

// The MP3 check box starts checked when the program was started with --mp3; as it stands when
// Test or OK is pressed, the test makes MP3 files (run.mp3Only) and the launcher gets --mp3.
TEST_F(SetupDialogTest, TheMp3CheckBoxGoesIntoTheTestAndTheLauncher) {
  // The two flags in each row give the check box's state when Test and OK are pressed, which is
  // mp3Only.
  struct Row {
    const char* how;
    bool started;  // the program's --mp3
    bool altM;     // Alt+M is pressed before Test
    bool mp3Only;
  };
  constexpr std::array<Row, 4> rows = {{
      {"started with --mp3", true, false, true},
      {"started with --mp3, unchecked with Alt+M", true, true, false},
      {"checked with Alt+M", false, true, true},
      {"left unchecked", false, false, false},
  }};
  const std::string path = testing::TestDesktopFolder() + "/Brassmoor.desktop";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    // Set before the dialog opens, since the box takes its first state from it.
    run.mp3Only = row.started;
    // Emptied so that each row checks only what its own Test handed over.
    seenMp3Only.reset();
    Script script = MakeScript();
    script
        .Do([&] {
          GtkWidget* box = ButtonLabelled(Dialog(), kMp3Only);
          EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)), row.started);
          if (row.altM) {
            EXPECT_TRUE(
                gtk_window_mnemonic_activate(GTK_WINDOW(Dialog()), GDK_KEY_m, GDK_MOD1_MASK));
          }
        })
        // A button that a key activates shows itself pressed for a moment before it toggles.
        .WaitFor([&] {
          GtkWidget* box = ButtonLabelled(Dialog(), kMp3Only);
          return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(box)) == row.mp3Only;
        })
        .Do([] { Click("_Test..."); })
        .WaitFor([] { return FindMessageBox() != nullptr; })
        .Do([] { AnswerMessage(); })
        .WaitFor([] { return FindMessageBox() == nullptr; })
        .Do([] { Click("_OK"); })
        .WaitFor([] { return FindMessageBox() != nullptr; })
        .Do([] { EXPECT_EQ(AnswerMessage().second.rfind("Created a shortcut", 0), 0u); });
    RunDialogWith(script);
    // The test got the box's state as it stood when Test was pressed.
    EXPECT_EQ(seenMp3Only, row.mp3Only);
    JobSettings settings{kDefaultProgrammePage.data(), u"program)", u"", u"Brassmoor",
                         ToWide(OfferedFolder())};
    platform::DesktopLauncher expected =
        platform::WriteDesktopLauncher(folder.path(), "Brassmoor", platform::ExecutablePath(),
                                       LauncherArguments(settings, 0, row.mp3Only));
    std::string text = testing::ReadFile(path);
    EXPECT_EQ(text, testing::ReadFile(expected.path));
    EXPECT_EQ(text.find("\"--mp3\"") != std::string::npos, row.mp3Only) << text;
    // Removed so the next row's OK writes its launcher anew.
    std::filesystem::remove(path);
  }
}

// Test and OK refuse a "Record for" that is no length before they do anything else.
TEST_F(SetupDialogTest, RecordForThatIsNoLengthStopsTestAndOk) {
  // None of these is a length, so each must be refused by both Test and OK.
  for (const char* length : {"ninety", "1h30", "0", "-5m", "90 m", "2y"}) {
    SCOPED_TRACE(length);
    const std::string refusal = "* Cannot record for '" + std::string(length) +
                                "': it is no length.\nWrite one such as 90m, 1h30m, 45s or 5400 "
                                "(seconds), or leave \"Record for\" empty to get the whole "
                                "programme.";
    Script script = MakeScript();
    script.Do([&] { SetField(kLength, length); })
        .Do([] { Click("_Test..."); })
        .WaitFor([] { return FindMessageBox() != nullptr; })
        .Do([&] {
          auto [caption, text] = AnswerMessage();
          // Captioned as the program, not as a test, because no test has started.
          EXPECT_EQ(caption, "Airtrove");
          EXPECT_EQ(text, refusal);
        })
        .WaitFor([] { return FindMessageBox() == nullptr; })
        .Do([] { Click("_OK"); })
        .WaitFor([] { return FindMessageBox() != nullptr; })
        .Do([&] { EXPECT_EQ(AnswerMessage().second, refusal); })
        .WaitFor([] { return FindMessageBox() == nullptr; })
        .Do([] {
          EXPECT_NE(Dialog(), nullptr);
          // The log window never appeared, which shows the refusal came before any stage.
          EXPECT_FALSE(gtk_widget_get_visible(LogWindow()));
          Click("_Cancel");
        });
    RunDialogWith(script);
    // Neither Test nor OK reached a stage.
    EXPECT_EQ(calls, (std::array<int, 3>{0, 0, 0}));
    // OK wrote no launcher either.
    EXPECT_FALSE(testing::Exists(testing::TestDesktopFolder() + "/Brassmoor.desktop"));
  }
}

TEST_F(SetupDialogTest, OkSaysWhyALauncherCannotBeWrittenAndKeepsTheDialog) {
  // The slash in the title puts the launcher in a folder that does not exist, so writing it fails.
  std::string path = testing::TestDesktopFolder() + "/no/such.desktop";
  Script script = MakeScript();
  script.Do([] { SetField(kTitle, "no/such"); })
      .Do([] { Click("_OK"); })
      .WaitFor([] { return FindMessageBox() != nullptr; })
      .Do([&] {
        // The box gives the path that was tried, then the system's reason on a second line.
        EXPECT_EQ(AnswerMessage().second,
                  "Error creating the shortcut " + path + "\nNo such file or directory");
      })
      .WaitFor([] { return FindMessageBox() == nullptr; })
      .Do([] {
        ASSERT_NE(Dialog(), nullptr);
        // The dialog stays open with the user's text kept, so it can be corrected.
        EXPECT_STREQ(gtk_entry_get_text(Field(kTitle)), "no/such");
        Click("_Cancel");
      });
  RunDialogWith(script);
  // The failed write left nothing behind.
  EXPECT_FALSE(testing::Exists(path));
}

TEST_F(SetupDialogTest, EachWayOfStoppingATestAbortsItAndKeepsTheDialog) {
  struct Row {
    const char* how;
    std::function<void()> act;
    const char* report;  // how the message shown once the test has stopped begins, if any
    bool writesLauncher = false;
  };
  const std::array<Row, 6> rows = {{
      {"Cancel", [] { Click("_Cancel"); }, nullptr},
      {"Esc",
       [] {
         gtk_bindings_activate(G_OBJECT(Dialog()), GDK_KEY_Escape, static_cast<GdkModifierType>(0));
       },
       nullptr},
      {"the dialog's close box", [] { gtk_window_close(GTK_WINDOW(Dialog())); }, nullptr},
      {"the log window's close box", [] { gtk_window_close(GTK_WINDOW(LogWindow())); }, nullptr},
      {"OK", [] { Click("_OK"); }, "Created a shortcut", true},
      // OK still stops the test, but writes no launcher.
      {"OK with a Record for that is no length",
       [] {
         SetField(kLength, "soon");
         Click("_OK");
       },
       "* Cannot record for 'soon'"},
  }};
  // Every row's test stays in the first stage until something requests the abort.
  firstStage = FirstStage::waitsForAbort;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    calls = {};
    Script script = MakeScript();
    script.Do([] { SetField(kTitle, "Stopped"); })
        .Do([] { Click("_Test..."); })
        .WaitFor([&] { return stageRunning; })
        .Do([&] {
          EXPECT_TRUE(gtk_widget_get_visible(LogWindow()));
          // A second Test while one runs is ignored.
          Click("_Test...");
          // The second press started no second first stage.
          EXPECT_EQ(calls[0], 1);
          row.act();
        });
    // Only OK reports anything: the launcher it wrote, or its refusal of the length.
    if (row.report != nullptr) {
      script.WaitFor([] { return FindMessageBox() != nullptr; }).Do([&] {
        EXPECT_EQ(AnswerMessage().second.rfind(row.report, 0), 0u);
      });
    }
    // Once the stage has returned, the log window is hidden and emptied, no box is left, and the
    // abort flag is still set.
    script.WaitFor([&] { return !stageRunning; }).Do([&] {
      EXPECT_NE(Dialog(), nullptr);
      EXPECT_EQ(FindMessageBox(), nullptr);
      EXPECT_FALSE(gtk_widget_get_visible(LogWindow()));
      EXPECT_EQ(LogWindowText(), "");
      EXPECT_TRUE(run.AbortRequested());
      Click("_Cancel");
    });
    RunDialogWith(script);
    // An aborted test never reaches the later stages.
    EXPECT_EQ(calls, (std::array<int, 3>{1, 0, 0}));
    std::optional<LastRun> last =
        ParseLastRun(testing::ReadFile(OfferedFolder() + "/.Stopped.last-run"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->kind, Outcome::Kind::aborted);
    // Every way of stopping is recorded as the same aborted run.
    EXPECT_EQ(last->line, "* aborted");
    // Removed so that each row reads the record written by its own test.
    std::filesystem::remove(OfferedFolder() + "/.Stopped.last-run");
    // Only a plain OK writes a launcher; a refused length stops the test without one.
    EXPECT_EQ(testing::Exists(testing::TestDesktopFolder() + "/Stopped.desktop"),
              row.writesLauncher);
    std::filesystem::remove(testing::TestDesktopFolder() + "/Stopped.desktop");
  }
}

TEST_F(SetupDialogTest, BrowseHelpAndOkPressedWhileAToolRunsNeverHoldItsStage) {
  // Each command waits for the test to stop: the stage goes on logging the tool's output and
  // takes the abort. (A window's loop of its own, run from inside the stage's event pump, would
  // hold both until the window closed.)
  struct Row {
    const char* button;
    bool aborts;                   // the button itself stops the test; Cancel stops it otherwise
    std::function<bool()> shown;   // what the command shows once the test has stopped
    std::function<void()> answer;  // closes it
  };
  // The file the test's fake browser writes the opened address to.
  const std::string record = testing::TestBrowserRecord();
  const std::array<Row, 3> rows = {{
      {"...", false, [] { return FindFolderChooser() != nullptr; },
       [] { gtk_dialog_response(GTK_DIALOG(FindFolderChooser()), GTK_RESPONSE_CANCEL); }},
      {"_Help...", false,
       [&] {
         // The installed page; GLib gives the browser a local file's path.
         return testing::ReadFile(record) == AIRTROVE_BINARY_DIR "/share/doc/airtrove/help.html\n";
       },
       [] {}},
      {"_OK", true, [] { return FindMessageBox() != nullptr; },
       [] { EXPECT_EQ(AnswerMessage().second.rfind("Created a shortcut", 0), 0u); }},
  }};
  // The first stage runs the printing tool until it is stopped.
  firstStage = FirstStage::runsTool;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.button);
    calls = {};
    // Removed before each row, so the Help check sees only this row's press.
    std::remove(record.c_str());
    size_t ticksAtPress = 0;
    Script script = MakeScript();
    script.Do([] { SetField(kTitle, "Running"); })
        .Do([] { Click("_Test..."); })
        .WaitFor([] { return Ticks() > 0; })
        .Do([&] {
          // The count at the press is the base the next wait measures from.
          ticksAtPress = Ticks();
          Click(row.button);
        });
    if (!row.aborts) {
      // Five more ticks, about 100 ms of the tool's output, show that the stage kept logging after
      // the press instead of being held by the command's window.
      script.WaitFor([&] { return Ticks() >= ticksAtPress + 5; }).Do([] { Click("_Cancel"); });
    }
    script.WaitFor([&] { return !stageRunning; })
        .WaitFor(row.shown)
        .Do([&] {
          EXPECT_TRUE(run.AbortRequested());
          EXPECT_FALSE(gtk_widget_get_visible(LogWindow()));
          row.answer();
        })
        .WaitFor([] { return FindMessageBox() == nullptr && FindFolderChooser() == nullptr; })
        .Do([] {
          EXPECT_NE(Dialog(), nullptr);
          Click("_Cancel");
        });
    RunDialogWith(script);
    // Whichever command stopped it, the test never got past the first stage.
    EXPECT_EQ(calls, (std::array<int, 3>{1, 0, 0}));
    // Only OK, which stops the test itself, wrote a launcher.
    EXPECT_EQ(testing::Exists(testing::TestDesktopFolder() + "/Running.desktop"), row.aborts);
    std::filesystem::remove(testing::TestDesktopFolder() + "/Running.desktop");
  }
}

TEST_F(SetupDialogTest, BrowsePreselectsTheDirectoryAndCancelKeepsIt) {
  // Two folders, one with non-ASCII bytes in its name, so the chosen path must pass through the
  // field unchanged.
  std::string first = folder / "first folder", second = folder / "second \xc3\xa9";
  std::filesystem::create_directories(first);
  std::filesystem::create_directories(second);
  auto chooser = [] { return GTK_FILE_CHOOSER(FindFolderChooser()); };
  // The chooser's file name is newly allocated or null; it is copied and freed, and null reads as
  // an empty path.
  auto chosen = [](GtkFileChooser* box) {
    gchar* name = gtk_file_chooser_get_filename(box);
    std::string path = name != nullptr ? name : "";
    g_free(name);
    return path;
  };
  Script script = MakeScript();
  script.Do([&] { SetField(kDirectory, first); })
      .Do([] { Click("..."); })
      .WaitFor([&] { return FindFolderChooser() != nullptr && chosen(chooser()) == first; })
      .Do([&] {
        EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(chooser())), kFolderChooserCaption);
        gtk_file_chooser_set_filename(chooser(), second.c_str());
      })
      .WaitFor([&] { return chosen(chooser()) == second; })
      .Do([&] { gtk_dialog_response(GTK_DIALOG(chooser()), GTK_RESPONSE_ACCEPT); })
      .WaitFor([] { return FindFolderChooser() == nullptr; })
      .Do([&] {
        EXPECT_EQ(gtk_entry_get_text(Field(kDirectory)), second);
        Click("...");
      })
      .WaitFor([] { return FindFolderChooser() != nullptr; })
      .Do([&] { gtk_dialog_response(GTK_DIALOG(chooser()), GTK_RESPONSE_CANCEL); })
      .WaitFor([] { return FindFolderChooser() == nullptr; })
      .Do([&] {
        EXPECT_EQ(gtk_entry_get_text(Field(kDirectory)), second);
        // With the field emptied, cancelling the chooser must leave it empty, not fill in a folder
        // of its own.
        SetField(kDirectory, "");
        Click("...");
      })
      .WaitFor([] { return FindFolderChooser() != nullptr; })
      .Do([&] { gtk_dialog_response(GTK_DIALOG(chooser()), GTK_RESPONSE_CANCEL); })
      .WaitFor([] { return FindFolderChooser() == nullptr; })
      .Do([&] {
        EXPECT_STREQ(gtk_entry_get_text(Field(kDirectory)), "");
        Click("_Cancel");
      });
  RunDialogWith(script);
}

}  // namespace
}  // namespace airtrove
