// The whole Windows program under Wine: airtrove.exe against a server on 127.0.0.1, with the
// stand-in tools as mplayer.exe and lame.exe in the Windows folder, where the program looks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32_text.h"
#include "tests/http_server.h"
#include "tests/support.h"

namespace airtrove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// GetWindowsDirectoryW returns the length without the terminating null, which sizes the view.
std::string WindowsFolder() {
  wchar_t folder[MAX_PATH];
  UINT length = GetWindowsDirectoryW(folder, MAX_PATH);
  return platform::Narrow(std::wstring_view(folder, length));
}

// The local date as eight zero-padded digits, year then month then day; the episode file name
// carries it.
std::string Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

struct ProgramRun {
  uint32_t exitCode = 0;
  std::string out;
};

class WholeJob : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programme page links from the "Today's programme" text to show.ram, which in turn holds
    // the rtsp address the run should report.
    server.Serve("/programme.html", "<p>Today's programme: <a href=\"" + server.Url("/show.ram") +
                                        "\">Listen</a></p><p>Earlier programmes</p>");
    server.Serve("/show.ram", "rtsp://radio.example/live/show.rm\r\n");
  }

  // The tools live in the Windows folder, which outlives each test's temporary folder. Each test
  // therefore removes the copies and the files the fake tool writes beside them.
  void TearDown() override {
    for (const char* tool : {"mplayer", "lame"}) {
      for (const char* suffix : {".exe", ".exe.log", ".exe.pid", ".exe.script"}) {
        DeleteFileW(platform::Widen(WindowsFolder() + "\\" + tool + suffix).c_str());
      }
    }
  }

  static void InstallTools() {
    for (const char* tool : {"mplayer", "lame"}) {
      // FALSE lets CopyFileW overwrite a copy already there.
      ASSERT_TRUE(CopyFileW(platform::Widen(BinaryPath("tests/fake_tool.exe")).c_str(),
                            platform::Widen(WindowsFolder() + "\\" + tool + ".exe").c_str(),
                            FALSE));
    }
  }

  // Runs airtrove.exe on this test's job; its standard output and error are the run's log.
  ProgramRun Run() {
    platform::Pipe pipe;
    EXPECT_TRUE(pipe.Open());
    platform::ChildProcess program;
    // Quoting keeps the paths, the URL and the texts with spaces as single arguments.
    std::string command =
        "\"" + BinaryPath("airtrove.exe") + "\" \"" + server.Url("/programme.html") +
        "\" \"Today's programme\" \"Earlier programmes\" Show \"" + dir.path() + "\"";
    ProgramRun run;
    if (!program.Start(command, &pipe, dir.path())) {
      ADD_FAILURE() << "airtrove.exe did not start: " << platform::LastError();
      return run;
    }
    // The parent's copy of the write end is closed so that Read can return 0 once the program's
    // side is closed, which ends the loop below.
    pipe.CloseWriteEnd();
    char chunk[4096];
    while (size_t count = pipe.Read(chunk, sizeof chunk)) run.out.append(chunk, count);
    run.exitCode = program.Finish();
    return run;
  }

  HttpServer server;
  ScopedTempDir dir;
};

// MPlayer is named whenever it is missing, LAME when only LAME is: by the path looked at.
TEST_F(WholeJob, WithoutAToolTheProgramSaysWhereToInstallIt) {
  // No tools are installed yet, since TearDown removed them, so MPlayer is named first.
  ProgramRun run = Run();
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_THAT(run.out, HasSubstr("We need " + WindowsFolder() +
                                 "\\mplayer.exe to have been installed.\r\n"
                                 "Install mplayer.exe into the Windows folder.\r\n"
                                 "Instructions: https://www.mplayerhq.hu/design7/dload.html"));
  // Installing both tools and then removing lame.exe leaves only LAME missing, so its path is the
  // one named.
  InstallTools();
  DeleteFileW(platform::Widen(WindowsFolder() + "\\lame.exe").c_str());
  run = Run();
  EXPECT_EQ(run.exitCode, 1u);
  EXPECT_THAT(run.out,
              HasSubstr("We need " + WindowsFolder() + "\\lame.exe to have been installed."));
}

TEST_F(WholeJob, CapturesEncodesAndListsTheEpisodeThenSkipsTheSameDay) {
  InstallTools();
  ProgramRun run = Run();
  ASSERT_EQ(run.exitCode, 0u) << run.out;
  for (const char* line :
       {"Found ", "rtsp://radio.example/live/show.rm", "Downloading rm...", "Converting to wav...",
        "Converting to mp3", "Finished download+conversion.", "Updated podcast Show.xml"}) {
    EXPECT_THAT(run.out, HasSubstr(line));
  }
  const std::string episode = "Show.[" + Today() + "].showrm.mp3";
  // ListFolder sorts, so the dot-prefixed lock and last-run files come before the episode and the
  // feed.
  EXPECT_EQ(ListFolder(dir.path()),
            (std::vector<std::string>{".SHOW.lock", ".Show.last-run", episode, "Show.xml"}));
  std::string feed = ReadFile(dir / "Show.xml");
  EXPECT_THAT(feed, HasSubstr("<title>" + episode + "</title>"));
  EXPECT_THAT(feed, HasSubstr("<enclosure url=\"file:///C:/"));
  // The brackets in the episode name appear percent-encoded as %5B and %5D in the enclosure URL.
  EXPECT_THAT(feed, HasSubstr("Show.%5B" + Today() + "%5D.showrm.mp3\" length=\""));
  // The tools ran from the Windows folder, MPlayer first.
  EXPECT_THAT(ReadFile(WindowsFolder() + "\\mplayer.exe.log"), HasSubstr("-dumpfile"));
  EXPECT_THAT(ReadFile(WindowsFolder() + "\\lame.exe.log"), HasSubstr(".wav"));

  // A second run on the same day must skip the download but still rewrite the feed.
  ProgramRun again = Run();
  EXPECT_EQ(again.exitCode, 0u) << again.out;
  EXPECT_THAT(again.out, Not(HasSubstr("Downloading rm")));
  EXPECT_THAT(again.out, HasSubstr("Updated podcast Show.xml"));
}

TEST_F(WholeJob, AFolderThatIsAFileFailsTheJob) {
  InstallTools();
  // The output folder argument names a regular file, and the text after the link is empty here.
  WriteFile(dir / "file", "x");
  platform::Pipe pipe;
  ASSERT_TRUE(pipe.Open());
  platform::ChildProcess program;
  ASSERT_TRUE(program.Start("\"" + BinaryPath("airtrove.exe") + "\" \"" +
                                server.Url("/programme.html") +
                                "\" \"Today's programme\" \"\" Show \"" + (dir / "file") + "\"",
                            &pipe, dir.path()));
  pipe.CloseWriteEnd();
  std::string out;
  char chunk[4096];
  while (size_t count = pipe.Read(chunk, sizeof chunk)) out.append(chunk, count);
  // Exit code 2 marks this failure, unlike the 1 given for missing tools.
  EXPECT_EQ(program.Finish(), 2u);
  EXPECT_THAT(out, HasSubstr("* Failed to open folder "));
}

}  // namespace
}  // namespace airtrove::testing
