/*
 * Test fixture for the MPlayer and LAME tests. Each test gets a temporary job folder and a tools
 * folder with copies of a fake tool. Runs and scripts go through files beside each tool: tests
 * write "<tool>.script", and the tool's runs are read back from "<tool>.log". A log observer
 * collects every log entry as UTF-8. A global environment starts the child-output reader once for
 * the whole program.
 */
#include "tests/capture_fixture.h"

#include <algorithm>
#include <fstream>
#include <memory>

#include "log/log.h"
#include "platform/files.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

// The child-output pipe and its reader run for the whole test program, as in the real one.
class ChildOutputEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(StartChildOutput()); }
  void TearDown() override { StopChildOutput(); }
};

// Registered at namespace scope so it exists before any test runs. gtest takes ownership of the
// environment, hence release().
const ::testing::Environment* const kChildOutput =
    ::testing::AddGlobalTestEnvironment(std::make_unique<ChildOutputEnvironment>().release());

// A missing file yields an empty list, so a tool that never ran, or whose log ForgetRuns removed,
// has no runs.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace

void CaptureTest::SetUp() {
  // The tools are installed before their paths go into run. startFolder is set before
  // SetDirectory, whose MakeJob reads it.
  for (const char* tool : {"mplayer", "lame"}) InstallTool(tool);
  run.mplayerPath = ToWide(ToolPath("mplayer"));
  run.lamePath = ToWide(ToolPath("lame"));
  run.todayStamp = u"20240102";
  run.startFolder = ToWide(platform::CurrentDirectory());
  SetDirectory(ToWide(folder.path()));
  // The observer captures this; TearDown clears it so logging after the test cannot reach a
  // destroyed fixture.
  logState.observer = [this](std::u16string_view text) { entries.push_back(ToNarrow(text)); };
}

void CaptureTest::TearDown() { logState.observer = nullptr; }

void CaptureTest::SetDirectory(const std::u16string& directory) {
  // The job is rebuilt from scratch, so the stream and start must be set again each time.
  job = MakeJob({u"", u"", u"", u"Show", directory}, run.startFolder);
  job.streamUrl = u"rtsp://radio.example/live/show.rm";
  job.streamStart = u"0";
}

std::string CaptureTest::ToolPath(const std::string& tool) const {
  return tools / (tool + kProgramSuffix);
}

void CaptureTest::InstallTool(const std::string& tool) { CopyFakeTool(ToolPath(tool)); }

void CaptureTest::ForgetRuns() {
  for (const char* tool : {"mplayer", "lame"}) std::remove((ToolPath(tool) + ".log").c_str());
}

void CaptureTest::Script(const std::string& tool, const std::string& text) {
  WriteFile(ToolPath(tool) + ".script", text);
}

std::vector<std::string> CaptureTest::Runs(const std::string& tool) const {
  return Lines(ToolPath(tool) + ".log");
}

std::vector<std::string> CaptureTest::Uses() const {
  std::vector<std::string> uses;
  for (const char* tool : {"mplayer", "lame"}) {
    // The use is the text before the first tab; a line without a tab counts whole.
    for (const std::string& run : Runs(tool)) uses.push_back(run.substr(0, run.find('\t')));
  }
  return uses;
}

std::vector<std::string> CaptureTest::Files() const {
  std::vector<std::string> names = ListFolder(folder.path());
  std::erase_if(names, [](const std::string& name) { return name.ends_with(".lock"); });
  return names;
}

std::vector<std::string> CaptureTest::ProgressLines() const {
  std::vector<std::string> lines;
  for (const std::string& entry : entries) {
    // Kept only when one or more digits are followed by a single trailing 'k': "107k" passes, "k"
    // and "10kb" do not.
    if (entry.size() > 1 && entry.back() == 'k' &&
        std::all_of(entry.begin(), entry.end() - 1, [](char c) { return c >= '0' && c <= '9'; })) {
      lines.push_back(entry);
    }
  }
  return lines;
}

// Whole-entry match: a text that is only part of an entry does not count.
bool CaptureTest::Logged(const std::string& text) const {
  return std::find(entries.begin(), entries.end(), text) != entries.end();
}

}  // namespace airtrove::testing
