// Faults from outside the program, each followed by what a person who scheduled it relies on: the
// program killed at each step, a file system that fills up, "quit" on its standard input, and
// tools that leave a child behind or flood their output. The real MPlayer and LAME run against the
// demonstration station wherever the fault involves them; a rerun on the same day must then leave
// exactly a complete episode and a well-formed feed, and no tool running.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "tests/station.h"
#include "tests/support.h"

namespace airtrove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kMarker[] = "Today's programme";
constexpr char kBefore[] = "Earlier programmes";
constexpr char kTitle[] = "Brassmoor Radio";
constexpr char kDay[] = "2026-03-04";
// The files of the day's episode share this name up to their suffix.
constexpr char kStem[] = "Brassmoor Radio.[20260304].showrm";

constexpr char kCapture[] = "Downloading rm...";
constexpr char kDecode[] = "Converting to wav...";
constexpr char kTrim[] = "Finding start...";
constexpr char kEncode[] = "Converting to mp3";

// libfaketime, preloaded into the program itself (rather than started through the faketime
// program) so that the process the test signals is the program.
std::string FakeTimeLibrary() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
    std::filesystem::path library = entry.path() / "faketime/libfaketime.so.1";
    if (Exists(library.string())) return library.string();
  }
  return "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
}

// The program's environment: the day fixed at 10:00 local time, and the tools found on path.
Process::Options OnTheDay(const std::string& path = "/usr/bin:/bin") {
  Process::Options options;
  options.env = {{"PATH", path},
                 {"LD_PRELOAD", FakeTimeLibrary()},
                 {"FAKETIME", std::string("@") + kDay + " 10:00:00"},
                 // Bounded waits measure the real time that passes.
                 {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                 // libfaketime is preloaded before the sanitizer's runtime
                 {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};
  return options;
}

std::vector<std::string> JobCommand(const Station& station, const std::string& folder) {
  return {BinaryPath("airtrove"), station.url(), kMarker, kBefore, kTitle, folder};
}

std::string Episode() { return std::string(kStem) + ".mp3"; }
std::string FeedFile() { return std::string(kTitle) + ".xml"; }

uint64_t SizeOf(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The live processes other than this test that run in folder or name it on their command line:
// the tools start in the job's folder. Each as "PID COMMAND LINE".
std::vector<std::string> ProcessesIn(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == getpid() || !ProcessAlive(pid)) continue;
    std::error_code linkError;
    const std::string cwd = std::filesystem::read_symlink(entry.path() / "cwd", linkError).string();
    std::string command = ReadFile((entry.path() / "cmdline").string());
    for (char& c : command) c = c == '\0' ? ' ' : c;
    if (cwd == folder || command.find(folder) != std::string::npos) {
      found.push_back(name + " " + command);
    }
  }
  return found;
}

// ProcessesIn once they have had a few seconds to go.
std::vector<std::string> ProcessesLeftIn(const std::string& folder) {
  auto deadline = Clock::now() + seconds(5);
  std::vector<std::string> left = ProcessesIn(folder);
  while (!left.empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
    left = ProcessesIn(folder);
  }
  return left;
}

// Whether the process with this id has ended within timeout (a zombie has), without reading its
// output.
bool EndsWithin(pid_t pid, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (ProcessAlive(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

// What a completed day leaves in folder: the run lock, the record of the run, the episode, whole
// (its duration is the programme's), and a well-formed feed that lists it with its size; and no
// tool still running.
void ExpectCompleteDay(const std::string& folder, double programmeSeconds) {
  const std::string episode = Episode();
  EXPECT_EQ(ListFolder(folder),
            (std::vector<std::string>{".BRASSMOOR RADIO.lock", ".Brassmoor Radio.last-run", episode,
                                      FeedFile()}));
  EXPECT_NEAR(MediaDuration(folder + "/" + episode), programmeSeconds, 1.0);
  RunResult lint = RunToEnd({"/usr/bin/xmllint", "--noout", folder + "/" + FeedFile()});
  EXPECT_EQ(lint.exitCode, 0) << lint.err;
  std::string feed = ReadFile(folder + "/" + FeedFile());
  EXPECT_THAT(feed, HasSubstr("<title>" + episode + "</title>"));
  EXPECT_THAT(feed, HasSubstr("length=\"" + std::to_string(SizeOf(folder + "/" + episode)) + "\""));
  EXPECT_THAT(ProcessesLeftIn(folder), IsEmpty());
}

// Waits until path (a step's output) holds more than bytes, so that the step is under way: its
// tool has started writing. MPlayer decodes and trims in well under a second, so the wait is
// short and gives up quietly: the signal then finds the step's tool starting or finishing.
void WaitForOutput(const std::string& path, uint64_t bytes, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (SizeOf(path) <= bytes && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

TEST(Faults, KilledAtAnyStepTheDayCompletesOnTheNextRun) {
  constexpr double kSeconds = 300;
  // The capture is killed while the station sends in real time; the reruns capture unpaced.
  Station paced({"--seconds", "300", "--paced"});
  Station station({"--seconds", "300"});
  ASSERT_FALSE(paced.url().empty() || station.url().empty());

  struct Row {
    int signal;
    const char* heading;
    const char* output;  // the step's output, named after the stem
    uint64_t underWay;   // the step is under way once its output holds more bytes than this
  };
  static constexpr std::array<Row, 8> kRows{{
      {SIGTERM, kCapture, ".rm", 0},
      {SIGKILL, kCapture, ".rm", 0},
      {SIGTERM, kDecode, ".0.wav", 44},
      {SIGKILL, kDecode, ".0.wav", 44},
      {SIGTERM, kTrim, ".wav", 44},
      {SIGKILL, kTrim, ".wav", 44},
      {SIGTERM, kEncode, ".mp3.part", 0},
      {SIGKILL, kEncode, ".mp3.part", 0},
  }};
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(strsignal(row.signal)) + " during " + row.heading);
    ScopedTempDir dir;
    const bool capture = row.heading == std::string(kCapture);
    {
      Process killed(JobCommand(capture ? paced : station, dir.path()), OnTheDay());
      ASSERT_TRUE(killed.WaitForOutput(row.heading, seconds(60))) << killed.out();
      WaitForOutput(dir / (kStem + std::string(row.output)), row.underWay,
                    capture ? seconds(20) : seconds(2));
      killed.Signal(row.signal);
      EXPECT_EQ(killed.Wait(seconds(30)), row.signal == SIGTERM ? 2 : 128 + SIGKILL)
          << killed.out();
      EXPECT_THAT(ProcessesLeftIn(dir.path()), IsEmpty());
      // At most the empty marker that tells the next run where to resume.
      EXPECT_LT(SizeOf(dir / Episode()), 8u);
    }
    RunResult rerun = RunToEnd(JobCommand(station, dir.path()), OnTheDay());
    ASSERT_EQ(rerun.exitCode, 0) << rerun.out << rerun.err;
    EXPECT_THAT(rerun.out, HasSubstr(row.heading));
    ExpectCompleteDay(dir.path(), kSeconds);
  }
}

// A tmpfs mounted over a fresh folder with the given mount options ("size=8m,nr_inodes=16"),
// unmounted (and the folder removed) by the destructor.
class ScopedTmpfs {
 public:
  explicit ScopedTmpfs(const std::string& options) {
    if (mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }
  const std::string& path() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  bool mounted_ = false;
  std::string error_;
};

uint64_t FreeSpace(const std::string& path) {
  struct statvfs info {};
  if (statvfs(path.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// Makes path a file that takes all the free space of its file system but leaveFree bytes.
bool FillLeaving(const std::string& path, uint64_t leaveFree) {
  uint64_t free = FreeSpace(std::filesystem::path(path).parent_path().string());
  if (free <= leaveFree) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool filled = posix_fallocate(fd, 0, static_cast<off_t>(free - leaveFree)) == 0;
  close(fd);
  return filled;
}

TEST(Faults, AFullFileSystemFailsTheStepAndTheDayResumesOnceSpaceIsFreed) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  ScopedTmpfs disk("size=" + std::to_string(4 << 20));
  if (!disk.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << disk.error();

  // A programme of 60 s: a capture of about 97 kB, WAV files of 960 kB and an episode of about
  // 190 kB. Each row leaves free what the steps before it write and half of what its own step
  // writes, so that its step's output is cut short by the full file system.
  constexpr double kSeconds = 60;
  constexpr uint64_t kCaptureBytes = 97 << 10, kWavBytes = 960 << 10, kEpisodeBytes = 190 << 10;
  Station station({"--seconds", "60"});
  ASSERT_FALSE(station.url().empty());

  struct Row {
    const char* heading;
    uint64_t leaveFree;
    const char* failure;  // the program's own text of the failure
    const char* tool;     // what the tool says of it, where it says anything
  };
  const std::string wavFailure =
      "* failed to create " + std::string(kStem) + ".0.wav: No space left on device";
  const std::string trimFailure =
      "* failed to create " + std::string(kStem) + ".wav: No space left on device";
  const std::array<Row, 4> rows{{
      {kCapture, kCaptureBytes / 2, "* mplayer exit code 1: No space left on device",
       "Error writing file."},
      {kDecode, kCaptureBytes + kWavBytes / 2, wavFailure.c_str(), ""},
      {kTrim, kCaptureBytes + kWavBytes + kWavBytes / 2, trimFailure.c_str(), ""},
      {kEncode, kCaptureBytes + 2 * kWavBytes + kEpisodeBytes / 2,
       "* lame exit code 1: No space left on device", "Error writing mp3 output"},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string("full during ") + row.heading);
    const std::string folder = disk.path() + "/job";
    const std::string filler = disk.path() + "/filler";
    ASSERT_TRUE(std::filesystem::create_directory(folder));
    ASSERT_TRUE(FillLeaving(filler, row.leaveFree));

    RunResult full = RunToEnd(JobCommand(station, folder), OnTheDay());
    EXPECT_EQ(full.exitCode, 2) << full.out;
    EXPECT_THAT(full.out, HasSubstr(row.heading));
    EXPECT_THAT(full.out, HasSubstr(std::string(row.failure) + "\n"));
    EXPECT_THAT(full.out, HasSubstr(row.tool));
    EXPECT_LT(SizeOf(folder + "/" + Episode()), 8u);
    EXPECT_FALSE(Exists(folder + "/" + FeedFile()));

    std::filesystem::remove(filler);
    RunResult freed = RunToEnd(JobCommand(station, folder), OnTheDay());
    ASSERT_EQ(freed.exitCode, 0) << freed.out;
    ExpectCompleteDay(folder, kSeconds);
    std::filesystem::remove_all(folder);
  }
}

// Files that take every inode left on the file system of folder (an empty file takes one).
bool FillInodes(const std::string& folder) {
  for (int count = 0;; ++count) {
    const std::string path = folder + "/" + std::to_string(count);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return errno == ENOSPC;
    close(fd);
  }
}

TEST(Faults, AFileSystemWithoutFreeInodesIsFullToo) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  // Bytes to spare, but no file can be made once the few inodes are taken.
  ScopedTmpfs disk("size=8m,nr_inodes=32");
  if (!disk.mounted()) GTEST_SKIP() << "could not mount a tmpfs: " << disk.error();
  constexpr double kSeconds = 20;
  Station station({"--seconds", "20"});
  ASSERT_FALSE(station.url().empty());
  const std::string folder = disk.path() + "/job";
  const std::string filler = disk.path() + "/filler";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  ASSERT_TRUE(std::filesystem::create_directory(filler));
  // The run lock is there already, so that the run gets as far as the capture.
  WriteFile(folder + "/.BRASSMOOR RADIO.lock", "");
  ASSERT_TRUE(FillInodes(filler));
  ASSERT_GT(FreeSpace(folder), uint64_t{4} << 20);
  EXPECT_EQ(platform::FileSystemFull(folder, 64 << 10), true);

  // MPlayer cannot create its dump and says only that.
  RunResult full = RunToEnd(JobCommand(station, folder), OnTheDay());
  EXPECT_EQ(full.exitCode, 2) << full.out;
  EXPECT_THAT(full.out, HasSubstr("Cannot open dump file."));
  EXPECT_THAT(full.out, HasSubstr("* mplayer exit code 1: No space left on device\n"));
  EXPECT_FALSE(Exists(folder + "/" + FeedFile()));

  std::filesystem::remove_all(filler);
  EXPECT_EQ(platform::FileSystemFull(folder, 64 << 10), false);
  RunResult freed = RunToEnd(JobCommand(station, folder), OnTheDay());
  ASSERT_EQ(freed.exitCode, 0) << freed.out;
  ExpectCompleteDay(folder, kSeconds);
}

TEST(Faults, QuitOnStandardInputReachesNoTool) {
  // MPlayer runs with -slave, which takes commands such as "quit" from its standard input.
  Station station({"--seconds", "30"});
  ScopedTempDir dir;
  std::vector<std::string> command{"/bin/sh", "-c", "yes quit | \"$0\" \"$@\""};
  for (const std::string& argument : JobCommand(station, dir.path())) command.push_back(argument);
  RunResult run = RunToEnd(command, OnTheDay());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  ExpectCompleteDay(dir.path(), 30);
}

// A folder of stand-in tools that comes first on the program's PATH; the real ones follow it.
struct FakeTools {
  ScopedTempDir bin;
  void Add(const std::string& name, const std::string& script) {
    WriteFile(bin / name, "#!/bin/sh\n" + script, 0755);
  }
  Process::Options Options() const { return OnTheDay(PathWith(bin.path())); }
};

pid_t WaitForPidFile(const std::string& path, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    std::string text = ReadFile(path);
    if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
    std::this_thread::sleep_for(milliseconds(20));
  }
  return -1;
}

TEST(Faults, AToolsChildHoldingItsOutputDoesNotOutliveTheJob) {
  Station station({"--seconds", "30"});
  struct Row {
    const char* name;
    const char* script;    // the stand-in MPlayer: "$0.child" gets its child's process id
    const char* heading;   // the step under way when the program is terminated
    bool endsWithItsStep;  // the child is gone before the program is terminated
  };
  // A child that calls setsid leaves the tool's process group and so is out of reach of a kill
  // of the group; it writes its id from its own session.
  static constexpr std::array<Row, 4> kRows{{
      {"a capture that starts a child holding its output and hangs",
       "sleep 600 &\necho $! > \"$0.child\"\nexec sleep 600\n", kCapture, false},
      {"a capture that leaves a child holding its output and ends, then a decode that hangs",
       "case \"$2\" in -dumpfile)\n"
       "  sleep 600 &\n  echo $! > \"$0.child\"\n  head -c 5000 /dev/zero > \"$3\"\n  exit 0;;\n"
       "esac\nexec sleep 600\n",
       kDecode, true},
      {"a capture that starts a child in a session of its own and hangs",
       "setsid sh -c 'echo $$ > \"$0.child\"; exec sleep 600' \"$0\" &\nexec sleep 600\n", kCapture,
       false},
      {"a capture that leaves a child in a session of its own and ends, then a decode that hangs",
       "case \"$2\" in -dumpfile)\n"
       "  setsid sh -c 'echo $$ > \"$0.child\"; exec sleep 600' \"$0\" &\n"
       "  while [ ! -s \"$0.child\" ]; do sleep 0.01; done\n"
       "  head -c 5000 /dev/zero > \"$3\"\n  exit 0;;\n"
       "esac\nexec sleep 600\n",
       kDecode, true},
  }};
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    FakeTools tools;
    tools.Add("mplayer", row.script);
    ScopedTempDir dir;
    Process program(JobCommand(station, dir.path()), tools.Options());
    ASSERT_TRUE(program.WaitForOutput(row.heading, seconds(30))) << program.out();
    pid_t child = WaitForPidFile(tools.bin / "mplayer.child", seconds(30));
    ASSERT_GT(child, 0) << program.out();
    if (row.endsWithItsStep) {
      EXPECT_TRUE(EndsWithin(child, seconds(2)));
    }

    program.Signal(SIGTERM);
    auto signalled = Clock::now();
    EXPECT_EQ(program.Wait(seconds(30)), 2) << program.out();
    EXPECT_LT(Clock::now() - signalled, seconds(5));
    EXPECT_TRUE(EndsWithin(child, seconds(2)));
    EXPECT_THAT(ProcessesLeftIn(dir.path()), IsEmpty());
  }
}

// The resident memory of a process in bytes (VmRSS), 0 when it cannot be read.
uint64_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// The stand-in MPlayer writes as fast as it can while no one reads the program's standard output.
TEST(Faults, AFloodingToolNeitherFillsMemoryNorHoldsUpTermination) {
  Station station({"--seconds", "30"});
  FakeTools tools;
  tools.Add("mplayer", "echo $$ > \"$0.pid\"\nexec yes 'MPlayer says this line over and over'\n");
  ScopedTempDir dir;
  Process::Options options = tools.Options();
  // Under AddressSanitizer freed memory is held back (256 MB by default) before it is reused,
  // which would count as resident here.
  options.env["ASAN_OPTIONS"] += ":quarantine_size_mb=16";
  // Nothing reads the program's standard output from here on until it has ended.
  Process program(JobCommand(station, dir.path()), options);
  ASSERT_GT(WaitForPidFile(tools.bin / "mplayer.pid", seconds(30)), 0);

  uint64_t most = 0;
  for (auto until = Clock::now() + seconds(3); Clock::now() < until;) {
    most = std::max(most, ResidentBytes(program.pid()));
    std::this_thread::sleep_for(milliseconds(100));
  }
  EXPECT_GT(most, 0u);
  EXPECT_LT(most, uint64_t{200} << 20);

  program.Signal(SIGTERM);
  EXPECT_TRUE(EndsWithin(program.pid(), seconds(5)));
  EXPECT_EQ(program.Wait(seconds(30)), 2);
  EXPECT_THAT(ProcessesLeftIn(dir.path()), IsEmpty());
}

}  // namespace
}  // namespace airtrove::testing
