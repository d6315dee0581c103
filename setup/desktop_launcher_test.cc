// The launcher read back by GLib's own desktop-entry code: launching it must give the program
// exactly the five settings.
#include "setup/desktop_launcher.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <sstream>
#include <thread>

#include "app/arguments.h"
#include "platform/dialog.h"
#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

using testing::ReadFile;
using testing::ScopedTempDir;
using testing::WriteFile;

// Launches the desktop entry at path with GLib and returns the arguments the program received.
std::vector<std::string> LaunchAndRecord(const std::string& path, const std::string& record) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  if (info == nullptr) {
    ADD_FAILURE() << "GLib does not accept the launcher:\n" << ReadFile(path);
    return {};
  }
  GError* error = nullptr;
  bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  g_object_unref(info);
  if (!launched) {
    ADD_FAILURE() << "launch failed: " << error->message;
    g_error_free(error);
    return {};
  }
  for (int i = 0; i < 1000 && !testing::Exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> arguments;
  std::istringstream lines(ReadFile(record));
  for (std::string line; std::getline(lines, line);) arguments.push_back(line);
  return arguments;
}

// A launcher written with a length (the program was started with --length) gives it back too.
TEST(DesktopLauncher, GivesTheProgramBackItsFiveSettings) {
  struct Row {
    JobSettings settings;
    int64_t lengthSeconds;
  };
  const std::array<Row, 4> rows = {{
      {{u"http://radio.example/show.html?id=7&x=%41", u"programme)", u"", u"Brassmoor",
        u"/home/me/Music"},
       0},
      {{u"https://r.example/a b\"c'd`e$f\\g", u"100% \"live\" $HOME `x`", u"\\\\ back\\slash",
        u"Title with \"quotes\" and 50%", u"/tmp/dir with spaces/$PATH/%u0041"},
       0},
      {{u"http://r\u00e9dio.example/\u00e9mission", u"\u00c9mission du jour",
        u"Fin \u2014 \u65e5\u672c", u"Caf\u00e9 \u65e5\u672c \U0001F4FB",
        u"/home/\u00e9l\u00e8ve/Musique"},
       5400},
      {{u"file:///tmp/page.html", u"%%", u"%u", u"%20", u"relative/dir"}, 0},
  }};
  ScopedTempDir dir;
  // The program path itself holds characters that the quoting must protect. (Not "%": GLib looks
  // for the program before it expands "%%", so it would not find it.)
  std::string program = dir / "prog $dir `x` \"q\" \\ \xc3\xa9";
  mkdir(program.c_str(), 0755);
  program += "/record";
  std::string record = dir / "arguments";
  WriteFile(program,
            "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >'" + record +
                ".tmp'\nmv '" + record + ".tmp' '" + record + "'\n",
            0755);

  for (const Row& row : rows) {
    const JobSettings& settings = row.settings;
    SCOPED_TRACE(ToNarrow(settings.title));
    platform::DesktopLauncher launcher = platform::WriteDesktopLauncher(
        dir.path(), "Launcher", program, LauncherArguments(settings, row.lengthSeconds));
    ASSERT_TRUE(launcher.written);
    ASSERT_EQ(launcher.path, dir / "Launcher.desktop");
    struct stat info;
    ASSERT_EQ(stat(launcher.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    if (testing::Exists("/usr/bin/desktop-file-validate")) {
      testing::RunResult validate = testing::RunToEnd({"desktop-file-validate", launcher.path});
      EXPECT_EQ(validate.exitCode, 0) << validate.out << validate.err;
    }

    std::remove(record.c_str());
    std::vector<std::string> received = LaunchAndRecord(launcher.path, record);
    // The program takes the length out of its arguments first, as it does when started.
    std::vector<char*> argv = {const_cast<char*>("airtrove")};
    for (std::string& argument : received) argv.push_back(argument.data());
    LengthOption length = TakeLengthOption(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(length.error, "");
    EXPECT_EQ(length.seconds, row.lengthSeconds);
    received.assign(length.arguments.begin() + 1, length.arguments.end());
    ASSERT_EQ(received.size(), 5u);
    JobSettings back = SettingsFromArguments(
        6, std::array<const char*, 6>{"airtrove", received[0].c_str(), received[1].c_str(),
                                      received[2].c_str(), received[3].c_str(), received[4].c_str()}
               .data());
    EXPECT_EQ(back.webpage, settings.webpage);
    EXPECT_EQ(back.afterText, settings.afterText);
    EXPECT_EQ(back.beforeText, settings.beforeText);
    EXPECT_EQ(back.title, settings.title);
    EXPECT_EQ(back.directory, settings.directory);
    // The arguments are the argument text's, quotes taken off.
    std::string expected;
    for (const std::string& argument : received) expected += "\"" + argument + "\" ";
    expected.pop_back();
    EXPECT_EQ(expected, ToNarrow(ArgumentText(settings)));
  }
}

TEST(DesktopLauncher, NameIsTheTitleAndTheReportSaysWhereOrThatItFailed) {
  ScopedTempDir dir;
  JobSettings settings{u"http://a.example/", u"x", u"", u"Morning \u00e9 \\ show", u"/tmp"};
  std::string title = ToNarrow(settings.title);
  platform::DesktopLauncher launcher = platform::WriteDesktopLauncher(
      dir.path(), title, "/usr/bin/airtrove", LauncherArguments(settings));
  ASSERT_TRUE(launcher.written);
  EXPECT_EQ(launcher.path, dir / title + ".desktop");
  std::string text = ReadFile(launcher.path);
  EXPECT_EQ(text.substr(0, text.find("Exec=")),
            "[Desktop Entry]\nType=Application\nName=Morning \xc3\xa9 \\\\ show\n");
  // The report names the server for the episodes, where the platform has one.
  const std::u16string report =
      u"Created a shortcut for this podcast on the desktop.\r\n"
      u"Run that shortcut to download the most recent episodes.\r\n"
      u"Use crontab -e or a systemd timer to run it automatically.\r\n";
  EXPECT_EQ(LauncherReport(launcher),
            report + ToWide(launcher.serving) + u"\r\n\r\n" + ToWide(launcher.path));
  EXPECT_NE(launcher.serving.find(" airtrove --serve "), std::string::npos);
  platform::DesktopLauncher unserved = launcher;
  unserved.serving.clear();
  EXPECT_EQ(LauncherReport(unserved), report + u"\r\n" + ToWide(launcher.path));

  // A missing desktop folder is made; a title naming a folder that is not there, and a path
  // through a regular file, fail with the system's reason.
  WriteFile(dir / "file", "");
  struct Row {
    std::string folder;
    std::string title;
    std::string reason;  // empty: written
  };
  const std::array<Row, 4> rows = {{
      {dir / "home/Desktop", "Show", ""},
      {dir.path(), "no/such", "No such file or directory"},
      {dir.path(), "file/x", "Not a directory"},
      {dir / "file/Desktop", "Show", "Not a directory"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder + " " + row.title);
    launcher = platform::WriteDesktopLauncher(row.folder, row.title, "/usr/bin/airtrove",
                                              LauncherArguments(settings));
    EXPECT_EQ(launcher.path, row.folder + "/" + row.title + ".desktop");
    EXPECT_EQ(launcher.written, row.reason.empty());
    EXPECT_EQ(launcher.error, row.reason);
    EXPECT_EQ(testing::Exists(launcher.path), row.reason.empty());
    if (!row.reason.empty()) {
      EXPECT_EQ(LauncherReport(launcher), u"Error creating the shortcut " + ToWide(launcher.path) +
                                              u"\r\n" + ToWide(row.reason));
    }
  }
}

}  // namespace
}  // namespace airtrove
