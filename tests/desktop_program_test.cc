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

// The help page of the build tree, which the program finds from its own folder.
constexpr char kHelpPage[] = AIRTROVE_BINARY_DIR "/share/doc/airtrove/help.html";

// A home folder of the program's own: MPlayer and LAME to be found (the dialog never runs them
// here), and unless told otherwise the user's browser, a desktop application that records each
// address it is given.
// Its icons come from XDG_DATA_DIRS, home/data: none unless a test installs one there; the
// system's MIME database (which tells GLib a page is HTML) is linked into it.
struct Home {
  ScopedTempDir home;
  Process::Options options;

  explicit Home(std::vector<std::string> tools = {"mplayer", "lame"}, bool browser = true) {
    for (const std::string& tool : tools)
      std::filesystem::create_directories(home / ("bin/" + tool));
    std::filesystem::create_directories(home / "data/applications");
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directory_symlink("/usr/share/mime", home / "data/mime");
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
    if (!browser) return;
    WriteFile(home / "browser", "#!/bin/sh\nprintf '%s\\n' \"$1\" >'" + home / "opened" + "'\n",
              0755);
    WriteFile(home / "data/applications/test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + home / "browser" +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;text/html;\n");
    WriteFile(home / "config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
              "x-scheme-handler/https=test-browser.desktop\ntext/html=test-browser.desktop\n");
  }
  std::string operator/(const std::string& name) const { return home / name; }
};

TEST(DesktopProgram, HelpOpensTheBrowserAndEnterWritesTheLauncher) {
  if (!Exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no virtual display: " << display.error();

  Home home;
  std::filesystem::create_directories(home / "Desktop");
  Process program({BinaryPath("airtrove")}, home.options);

  ASSERT_EQ(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Airtrove$"}).exitCode, 0);
  ASSERT_EQ(Xdotool({"key", "alt+h"}).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return ReadFile(home / "opened").ends_with('\n'); }));
  // The installed page; GLib gives the browser a local file's path.
  EXPECT_EQ(ReadFile(home / "opened"), std::string(kHelpPage) + "\n");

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

// Where no browser can show the help page, Help says so in a box (which names the page), and
// the dialog goes on.
TEST(DesktopProgram, HelpWithoutABrowserSaysWhereTheHelpPageIs) {
  if (!Exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no virtual display: " << display.error();

  Home home({"mplayer", "lame"}, false);
  Process program({BinaryPath("airtrove")}, home.options);
  ASSERT_EQ(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Airtrove$", "windowfocus",
                     "--sync"})
                .exitCode,
            0);
  ASSERT_EQ(Xdotool({"key", "alt+h"}).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return VisibleWindows("Airtrove help") == 1; }));
  ASSERT_EQ(Xdotool({"key", "Return"}).exitCode, 0);
  ASSERT_TRUE(WaitUntil([&] { return VisibleWindows("Airtrove help") == 0; }));
  EXPECT_EQ(VisibleWindows("Airtrove"), 1u);
  ASSERT_EQ(Xdotool({"key", "Escape"}).exitCode, 0);
  EXPECT_EQ(program.Wait(kBound), 0) << program.out() << program.err();
  EXPECT_FALSE(Exists(home / "opened"));
}

// OK writes the launcher into the desktop folder that `xdg-user-dir DESKTOP` names, made when
// missing, with the program's icon (by name where the desktop has it installed, else the build
// tree's file) and the program's --length; where it cannot be written the dialog stays.
TEST(DesktopProgram, OkWritesTheLauncherIntoTheUsersDesktopFolder) {
  if (!Exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no virtual display: " << display.error();
  const std::string buildIcon =
      std::string(AIRTROVE_BINARY_DIR) + "/share/icons/hicolor/scalable/apps/airtrove.svg";
  struct Row {
    const char* name;
    std::string userDirs;  // the user-dirs.dirs file; empty: none
    std::string desktop;   // the desktop folder under the home folder; empty: none can be made
    bool iconInstalled;
    std::vector<std::string> arguments;
    std::string exec;  // how the launcher's command starts, after the program
  };
  const std::array rows{
      Row{"no Desktop folder, no user-dirs",
          "",
          "Desktop",
          false,
          {"--length", "1h"},
          " \"--length=3600\" \"http:"},
      Row{"user-dirs name a missing folder",
          "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n",
          "Schreibtisch",
          true,
          {},
          " \"http:"},
      Row{"user-dirs name a folder through a file",
          "XDG_DESKTOP_DIR=\"$HOME/file/Desktop\"\n",
          "",
          false,
          {},
          ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Home home;
    WriteFile(home / "file", "");
    if (!row.userDirs.empty()) WriteFile(home / "config/user-dirs.dirs", row.userDirs);
    if (row.iconInstalled) {
      std::filesystem::create_directories(home / "data/icons/hicolor/scalable/apps");
      std::filesystem::copy_file(buildIcon, home / "data/icons/hicolor/scalable/apps/airtrove.svg");
    }
    std::vector<std::string> command = {BinaryPath("airtrove")};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    Process program(command, home.options);

    ASSERT_EQ(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Airtrove$"}).exitCode, 0);
    ASSERT_EQ(Xdotool({"key", "Return"}).exitCode, 0);
    ASSERT_TRUE(WaitUntil([&] { return VisibleWindows("Airtrove") == 2; }));
    ASSERT_EQ(Xdotool({"key", "Return"}).exitCode, 0);
    if (row.desktop.empty()) {
      // The report box is closed; the dialog stays with its settings until Esc.
      ASSERT_TRUE(WaitUntil([&] { return VisibleWindows("Airtrove") == 1; }));
      EXPECT_TRUE(ProcessAlive(program.pid()));
      ASSERT_EQ(Xdotool({"key", "Escape"}).exitCode, 0);
      EXPECT_EQ(program.Wait(kBound), 0) << program.out() << program.err();
      EXPECT_FALSE(Exists(home / "file/Desktop"));
      continue;
    }
    EXPECT_EQ(program.Wait(kBound), 0) << program.out() << program.err();
    std::string text = ReadFile(home / (row.desktop + "/Brassmoor.desktop"));
    std::string exec = "\nExec=\"" + BinaryPath("airtrove") + "\"" + row.exec;
    EXPECT_NE(text.find(exec), std::string::npos) << text;
    std::string icon = row.iconInstalled ? std::string("airtrove") : buildIcon;
    EXPECT_NE(text.find("\nIcon=" + icon + "\n"), std::string::npos) << text;
  }
}

// Without MPlayer, or LAME, OK in the message opens the help page's part on that tool.
TEST(DesktopProgram, TheMissingToolMessageOpensTheHelpOnThatTool) {
  if (!Exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
  XvfbDisplay display;
  if (!display.running()) GTEST_SKIP() << "no virtual display: " << display.error();
  for (const std::string& missing : {std::string("mplayer"), std::string("lame")}) {
    SCOPED_TRACE(missing);
    Home home({missing == "mplayer" ? "lame" : "mplayer"});
    // Only the tools of the test's own (the system has both).
    home.options.env["PATH"] = home / "bin";
    Process program({BinaryPath("airtrove")}, home.options);
    ASSERT_EQ(Xdotool({"search", "--sync", "--onlyvisible", "--name", "^Airtrove$", "windowfocus",
                       "--sync"})
                  .exitCode,
              0);
    ASSERT_EQ(Xdotool({"key", "alt+o"}).exitCode, 0);
    EXPECT_EQ(program.Wait(kBound), 1) << program.out() << program.err();
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(home / "opened").ends_with('\n'); }));
    EXPECT_EQ(ReadFile(home / "opened"), "file://" + std::string(kHelpPage) + "#" + missing + "\n");
  }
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
