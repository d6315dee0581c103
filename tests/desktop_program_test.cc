// The program on a desktop, as a new user meets it: started without settings it opens the setup
// dialog; Help opens the help page in the user's browser and Enter writes the launcher. Driven
// with real key presses (xdotool) on a virtual display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "app/program.h"
#include "platform/environment.h"
#include "tests/support.h"
#include "tests/xvfb_display.h"

namespace airtrove::testing {
namespace {

// How long a step may take on a loaded machine.
constexpr auto kBound = std::chrono::seconds(60);

// Polls until done holds; false when it still does not after kBound.
bool WaitUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + kBound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

RunResult Xdotool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"timeout", std::to_string(kBound.count()), "xdotool"});
  return RunToEnd(arguments);
}

// How many visible windows are named exactly name.
size_t VisibleWindows(const std::string& name) {
  std::string ids = Xdotool({"search", "--onlyvisible", "--name", "^" + name + "$"}).out;
  return static_cast<size_t>(std::count(ids.begin(), ids.end(), '\n'));
}

TEST(DesktopProgram, HelpOpensTheBrowserAndEnterWritesTheLauncher) {
  if (!Exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no virtual display: " << display.error();

  ScopedTempDir home;
  // MPlayer and LAME only need to be found; the dialog never runs them here.
  std::filesystem::create_directories(home / "bin/mplayer");
  std::filesystem::create_directories(home / "bin/lame");
  std::filesystem::create_directories(home / "Desktop");
  // The user's browser: a desktop application that records the address it was given.
  std::filesystem::create_directories(home / "data/applications");
  std::filesystem::create_directories(home / "config");
  WriteFile(home / "browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >'" + home / "opened" + "'\n",
            0755);
  WriteFile(home / "data/applications/test-browser.desktop",
            "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + home / "browser" +
                " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  WriteFile(home / "config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
            "x-scheme-handler/https=test-browser.desktop\n");

  Process::Options options;
  options.env = {{"HOME", home.path()},
                 {"PATH", PathWith(home / "bin")},
                 {"XDG_DATA_HOME", home / "data"},
                 {"XDG_DATA_DIRS", home / "data"},
                 {"XDG_CONFIG_HOME", home / "config"},
                 {"NO_AT_BRIDGE", "1"},
                 {"GSETTINGS_BACKEND", "memory"},
                 {"LSAN_OPTIONS",
                  std::string("suppressions=") + AIRTROVE_SOURCE_DIR + "/tests/gtk_lsan.supp"}};
  options.cwd = home.path();
  Process program({BinaryPath("airtrove")}, options);

  ASSERT_EQ(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Airtrove$"}).exitCode, 0);
  ASSERT_EQ(Xdotool({"key", "alt+h"}).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(home / "opened").ends_with('\n'); }));
  EXPECT_EQ(ReadFile(home / "opened"), platform::HelpPageUrl() + "\n");

  // Enter presses OK: the launcher is written and reported in a box of the dialog's name, whose
  // OK ends the dialog.
  ASSERT_EQ(Xdotool({"key", "Return"}).exitCode, 0);
  std::string launcher = home / "Desktop/Brassmoor.desktop";
  ASSERT_TRUE(WaitUntil([&] { return VisibleWindows("Airtrove") == 2; }));
  EXPECT_TRUE(Exists(launcher));
  ASSERT_EQ(Xdotool({"key", "Return"}).exitCode, 0);
  EXPECT_EQ(program.Wait(kBound), 0) << program.out() << program.err();
  EXPECT_NE(ReadFile(launcher).find("\nName=Brassmoor\n"), std::string::npos);
  struct stat info;
  ASSERT_EQ(stat(launcher.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

// text as gdbus reads a string argument: in quotes, with "'" and "\\" escaped.
std::string GVariantText(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// A run with a window ends by closing it: when it fails, its log is kept in a file, and a desktop
// notification says so and names the file. The notifier is a stand-in that records its arguments:
// notify-send, or gdbus where there is no notify-send.
TEST(DesktopProgram, AFailedRunKeepsItsLogInAFileThatANotificationNames) {
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no virtual display: " << display.error();
  struct Row {
    std::string notifier;
    std::string title;
    std::string stateHome;  // under the home folder; "-": none set
    std::string logFile;    // under the home folder
    std::vector<std::string> (*arguments)(const std::string& summary, const std::string& body);
  };
  const std::array rows{
      Row{"notify-send", "Brass & Moor", "state", "state/airtrove/Brass & Moor.log",
          [](const std::string& summary, const std::string& body) {
            return std::vector<std::string>{"--app-name=Airtrove", "--icon=dialog-error", "--",
                                            summary, body};
          }},
      Row{"gdbus", "Shows/Brassmoor's", "-", ".local/state/airtrove/Shows_Brassmoor's.log",
          [](const std::string& summary, const std::string& body) {
            return std::vector<std::string>{"call",
                                            "--session",
                                            "--dest=org.freedesktop.Notifications",
                                            "--object-path=/org/freedesktop/Notifications",
                                            "--method=org.freedesktop.Notifications.Notify",
                                            "'Airtrove'",
                                            "uint32 0",
                                            "'dialog-error'",
                                            GVariantText(summary),
                                            GVariantText(body),
                                            "@as []",
                                            "@a{sv} {}",
                                            "int32 -1"};
          }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.notifier);
    ScopedTempDir home;
    std::filesystem::create_directories(home / "bin/mplayer");
    std::filesystem::create_directories(home / "bin/lame");
    const std::string record = home / "notified";
    WriteFile(home / ("bin/" + row.notifier),
              "#!/bin/sh\nprintf '%s\\0' \"$@\" >'" + record + ".part' && /bin/mv '" + record +
                  ".part' '" + record + "'\n",
              0755);
    Process::Options options;
    options.env = {{"HOME", home.path()},
                   {"PATH", home / "bin"},
                   {"XDG_STATE_HOME", row.stateHome == "-" ? "-" : home / row.stateHome},
                   {"NO_AT_BRIDGE", "1"},
                   {"GSETTINGS_BACKEND", "memory"},
                   {"LSAN_OPTIONS",
                    std::string("suppressions=") + AIRTROVE_SOURCE_DIR + "/tests/gtk_lsan.supp"}};
    options.cwd = home.path();
    RunResult run = RunToEnd(
        {BinaryPath("airtrove"), "http://127.0.0.1:1/programme.html", "a", "", row.title, "."},
        options);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    const std::string log = home / row.logFile;
    EXPECT_EQ(ReadFile(log), run.out);
    ASSERT_TRUE(run.out.ends_with('\n'));
    const std::string lines = run.out.substr(0, run.out.size() - 1);
    const std::string failure = lines.substr(lines.rfind('\n') + 1);
    EXPECT_TRUE(failure.starts_with("* Failed to open http://127.0.0.1:1/programme.html: "))
        << failure;

    ASSERT_TRUE(WaitUntil([&] { return Exists(record); }));
    std::vector<std::string> arguments;
    std::string recorded = ReadFile(record);
    for (size_t at = 0, end; (end = recorded.find('\0', at)) != std::string::npos; at = end + 1) {
      arguments.push_back(recorded.substr(at, end - at));
    }
    // The body is markup to the notification service.
    std::string body;
    for (char c : failure + "\nThe log: " + log)
      body += c == '&' ? std::string("&amp;") : std::string(1, c);
    EXPECT_EQ(arguments, row.arguments("Airtrove: " + row.title + " failed", body));
  }
}

}  // namespace
}  // namespace airtrove::testing
