// The capture stage with fake tools (resume, failures, quoting, abort, lock) and with the real
// MPlayer and LAME (decode, start, encode, awkward titles).
#include "capture/download_and_convert.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "capture/episode_files.h"
#include "log/log.h"
#include "media/media_samples.h"
#include "platform/files.h"
#include "tests/capture_fixture.h"
#include "tests/http_server.h"
#include "util/find_files.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

constexpr char kRm[] = "Show.[20240102].showrm.rm";
constexpr char kWav0[] = "Show.[20240102].showrm.0.wav";
constexpr char kWav[] = "Show.[20240102].showrm.wav";
constexpr char kMp3[] = "Show.[20240102].showrm.mp3";

using DownloadAndConvertTest = CaptureTest;

TEST_F(DownloadAndConvertTest, FirstRunOfTheDayLogsEachStepAndLeavesOnlyTheEpisode) {
  Script("mplayer", "* print MPlayer says hi\n* sleep 250\n* write 1000\n");
  const std::string startedIn = platform::CurrentDirectory();
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
  // The tools ran in the job's folder; the program's own current folder never changed.
  EXPECT_EQ(platform::CurrentDirectory(), startedIn);
  const std::string mplayer = "\"" + ToolPath("mplayer") + "\"";
  const std::string lame = "\"" + ToolPath("lame") + "\"";
  std::vector<std::string> ours;  // the log without the tools' own output
  for (const std::string& entry : entries) {
    if (entry.find("MPlayer says hi") == std::string::npos) ours.push_back(entry);
  }
  EXPECT_THAT(
      ours,
      ElementsAre("\r\n\r\n------------\r\nDownloading rm...",
                  mplayer + " -slave -dumpfile \"" + kRm +
                      "\" -dumpstream \"rtsp://radio.example/live/show.rm\" -bandwidth 100000",
                  "\r\n\r\n------------\r\nConverting to wav...",
                  mplayer + " -slave -quiet \"" + kRm + "\" -ao pcm:fast:file=\"" + kWav0 +
                      "\" -vc null -vo null",
                  "\r\n\r\n------------\r\nFinding start...",
                  mplayer + " -slave -quiet \"" + kWav0 + "\" -ss 0 -ao pcm:fast:file=\"" + kWav +
                      "\" -vc null -vo null",
                  "\r\n\r\n------------\r\nConverting to mp3",
                  lame + " -h -V9 -c --nohist \"" + kWav + "\" \"" + kMp3 + ".part\"",
                  "Finished converting to mp3.\r\n\r\n------------\r\n",
                  "Finished download+conversion.\r\n\r\n------------\r\n"));
  EXPECT_TRUE(Logged("MPlayer says hi"));
  EXPECT_THAT(Files(), ElementsAre(kMp3));
  EXPECT_TRUE(Exists(folder / ".SHOW.lock"));

  // The same day again: nothing left to do but the repeat check.
  entries.clear();
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
  EXPECT_THAT(entries, ElementsAre("Finished download+conversion.\r\n\r\n------------\r\n"));
  EXPECT_EQ(Uses().size(), 4u);
}

// An MP3 file is the episode as the station published it, so it is checked as LAME's output is:
// frames to its end, as many as its Info header counts.
TEST_F(DownloadAndConvertTest, AnMp3FileIsKeptOnlyWhenItIsWhole) {
  const std::string file = XingFrame(40) + Repeated(Mp3Frame(), 40);
  // Another version of the file: frames of 64 kbit/s (208 bytes), so that a part spliced from
  // both versions holds a frame whose successor is no frame.
  std::string slower = Mp3Frame().substr(0, 208);
  slower[2] = '\x50';
  const std::string other = XingFrame(80) + Repeated(slower, 80);
  struct Row {
    std::string_view name;
    std::string served;
    std::optional<std::string> part;  // what an earlier run left, with the validator "v1"
    std::string problem;              // empty: the file is the episode
  };
  const std::array rows = {
      Row{"whole", file, std::nullopt, ""},
      Row{"half of it, whose server announces that half", file.substr(0, 20 * 417), std::nullopt,
          "cut short"},
      Row{"spliced from two versions with one validator", other, file.substr(0, 5000), "damaged"},
      Row{"no MP3 at all", "<html>Not here</html>", std::nullopt, "not an MP3 file"},
  };
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) unsetenv(name);
  HttpServer server;
  job.streamUrl = ToWide(server.Url("/show.mp3"));
  job.kind = SourceKind::audioFile;
  job.audioType = "mp3";
  const std::string episode = "Show.[20240102].showmp3.mp3";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpResponse answer;
    answer.body = row.served;
    answer.headers["ETag"] = "\"v1\"";
    server.Serve("/show.mp3", answer);
    std::remove((folder / episode).c_str());
    if (row.part) {
      WriteFile(folder / (episode + ".part"), *row.part);
      WriteFile(folder / (episode + ".part.if-range"), "\"v1\"");
    }
    Outcome outcome = DownloadAndConvert(job, run);
    if (row.problem.empty()) {
      EXPECT_EQ(outcome.text, u"");
      EXPECT_TRUE(ReadFile(folder / episode) == row.served);
      continue;
    }
    EXPECT_EQ(ToNarrow(outcome.text), "* " + server.Url("/show.mp3") +
                                          " is not audio that can be recorded: " + row.problem);
    // Nothing is published, and the next run downloads the file afresh.
    EXPECT_FALSE(Exists(folder / episode));
    EXPECT_FALSE(Exists(folder / (episode + ".part")));
  }
}

TEST_F(DownloadAndConvertTest, ResumesFromTheMarkersOfTheDay) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;
    std::vector<std::string> uses;
    std::vector<std::string> left;
  };
  const std::string big(8, 'm');
  const std::array<Row, 8> rows{{
      {"nothing", {}, {"dump", "wav", "ss", "lame"}, {kMp3}},
      {"only a partial capture", {{kRm, "partial"}}, {"dump", "wav", "ss", "lame"}, {kMp3}},
      {"capture done", {{kRm, "rm"}, {kWav0, ""}}, {"wav", "ss", "lame"}, {kMp3}},
      {"decode done", {{kRm, "rm"}, {kWav0, "wav0"}, {kWav, ""}}, {"ss", "lame"}, {kMp3}},
      {"start found", {{kRm, "rm"}, {kWav0, "wav0"}, {kWav, "wav"}, {kMp3, ""}}, {"lame"}, {kMp3}},
      {"encode failed once", {{kWav, "wav"}, {kMp3, "7 byte"}}, {"lame"}, {kMp3}},
      {"episode done",
       {{kRm, "rm"}, {kWav0, "wav0"}, {kWav, "wav"}, {kMp3, big}},
       {},
       {kMp3, kWav0, kRm, kWav}},
      {"other day's work is not resumed, and goes once today's episode is made",
       {{"Show.[20240101].showrm.0.wav", ""}},
       {"dump", "wav", "ss", "lame"},
       {kMp3}},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : ListFolder(folder.path())) std::remove((folder / name).c_str());
    ForgetRuns();
    for (const auto& [name, content] : row.files) WriteFile(folder / name, content);
    job.streamUrl = u"rtsp://radio.example/live/show.rm";
    EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
    EXPECT_EQ(Uses(), row.uses);
    std::vector<std::string> left = row.left;
    std::sort(left.begin(), left.end());
    EXPECT_EQ(Files(), left);
  }
}

TEST_F(DownloadAndConvertTest, FailedStepLeavesItsMarkerAndTheNextRunRepeatsIt) {
  struct Row {
    const char* name;
    const char* mplayerScript;
    const char* lameScript;
    std::string error;
    std::vector<std::pair<std::string, size_t>> left;  // name and size
    std::vector<std::string> usesOfNextRun;
  };
  const std::array<Row, 8> rows{{
      {"capture exit code",
       "dump write 500\ndump exit 1",
       "",
       "* mplayer exit code 1",
       {{kRm, 500}},
       {"dump", "wav", "ss", "lame"}},
      {"empty capture: it goes, and the failure says why",
       "dump write 0",
       "",
       std::string("* failed to create ") + kRm +
           "\r\nThe server sent nothing; MPlayer's lines above may say why.",
       {},
       {"dump", "wav", "ss", "lame"}},
      {"decode",
       "wav write 5000\nwav exit 2",
       "",
       "* mplayer exit code 2",
       {{kRm, 100}, {kWav0, 0}},
       {"wav", "ss", "lame"}},
      {"decode cut short (a disk that filled up, a tool killed)",
       "wav short 5000",
       "",
       std::string("* failed to create ") + kWav0 + ": cut short",
       {{kRm, 100}, {kWav0, 0}},
       {"wav", "ss", "lame"}},
      {"start",
       "ss exit 0",
       "",
       std::string("* failed to create ") + kWav,
       {{kRm, 100}, {kWav0, 100}, {kWav, 0}},
       {"ss", "lame"}},
      {"encode",
       "",
       "lame write 300\nlame exit 1",
       "* lame exit code 1",
       {{kRm, 100}, {kWav0, 100}, {kWav, 100}, {kMp3, 0}},
       {"lame"}},
      {"encode killed",
       "",
       "lame write 300\nlame kill 9",
       "* lame exit code 137",
       {{kRm, 100}, {kWav0, 100}, {kWav, 100}, {kMp3, 0}},
       {"lame"}},
      {"encode empty though LAME exits 0 (as on a full disk)",
       "",
       "lame write 0",
       std::string("* lame to create ") + kMp3,
       {{kRm, 100}, {kWav0, 100}, {kWav, 100}, {kMp3, 0}},
       {"lame"}},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : ListFolder(folder.path())) std::remove((folder / name).c_str());
    ForgetRuns();
    entries.clear();
    Script("mplayer", row.mplayerScript);
    Script("lame", row.lameScript);
    EXPECT_EQ(ToNarrow(DownloadAndConvert(job, run).text), row.error);
    // An explaining line is logged after the failure's own.
    size_t lastLine = row.error.rfind("\r\n");
    EXPECT_EQ(entries.back(),
              lastLine == std::string::npos ? row.error : row.error.substr(lastLine + 2));
    std::vector<std::pair<std::string, size_t>> left;
    for (const std::string& name : Files()) left.emplace_back(name, ReadFile(folder / name).size());
    std::vector<std::pair<std::string, size_t>> expected = row.left;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);

    ForgetRuns();
    Script("mplayer", "");
    Script("lame", "");
    EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
    EXPECT_EQ(Uses(), row.usesOfNextRun);
    EXPECT_THAT(Files(), ElementsAre(kMp3));
  }
}

// Tools that exit 0 with less than the whole programme, or with something else: each step's
// output is judged against what the step was given, the episode is not published, and the step's
// input stays for the next run of the day.
TEST_F(DownloadAndConvertTest, AToolThatExitsZeroWithTooLittlePublishesNothing) {
  ScopedTempDir samples;
  // 20 s of programme in each form, and the short or wrong forms the tools were seen to leave.
  const std::string wholeRm = RealMedia(20000, Every(20, 20000));
  const std::string wholeWav = WavHeader(20 * 16000) + std::string(20 * 16000, '\0');
  const int frames = 20 * 44100 / 1152;
  WriteFile(samples / "whole.rm", wholeRm);
  WriteFile(samples / "dropped.rm", RealMedia(20000, Every(20, 6780)));
  WriteFile(samples / "whole.wav", wholeWav);
  WriteFile(samples / "third.wav", WavHeader(7 * 16000) + std::string(7 * 16000, '\0'));
  WriteFile(samples / "liar.wav", WavHeader(16000) + std::string(20 * 16000, '\0'));
  WriteFile(samples / "whole.mp3", XingFrame(frames) + Repeated(Mp3Frame(), frames));
  WriteFile(samples / "third.mp3", XingFrame(frames) + Repeated(Mp3Frame(), frames / 3));
  WriteFile(samples / "junk.mp3", std::string(110, '\x5a'));
  const std::string dumpWhole = "dump copy " + samples / "whole.rm" + "\n";
  const std::string decodeWhole = "wav copy " + samples / "whole.wav" + "\n";
  const std::string trimWhole = "ss copy " + samples / "whole.wav" + "\n";

  struct Row {
    const char* name;
    std::string mplayerScript;
    std::string lameScript;
    std::string error;
    std::vector<std::string> left;  // the next run of the day goes on from these
  };
  const std::array<Row, 6> rows{{
      {"a capture whose packets stop at a third of what its header announces",
       "dump copy " + samples / "dropped.rm",
       "",
       "* the stream ended at 0:06 of 0:20",
       {kRm}},
      {"a decode that holds a third of the capture",
       dumpWhole + "wav copy " + samples / "third.wav",
       "",
       std::string("* failed to create ") + kWav0 + ": it holds 0:07 of 0:20",
       {kRm, kWav0}},
      {"a decode whose header says 1 s while the file holds 20 s",
       dumpWhole + "wav copy " + samples / "liar.wav",
       "",
       std::string("* failed to create ") + kWav0 + ": holds more than its header says",
       {kRm, kWav0}},
      {"an encode cut to a third, its Xing header claiming the whole",
       dumpWhole + decodeWhole + trimWhole,
       "lame copy " + samples / "third.mp3",
       std::string("* lame to create ") + kMp3 + ": cut short",
       {kRm, kWav0, kMp3, kWav}},
      {"110 bytes that are no MP3",
       dumpWhole + decodeWhole + trimWhole,
       "lame copy " + samples / "junk.mp3",
       std::string("* lame to create ") + kMp3 + ": not an MP3 file",
       {kRm, kWav0, kMp3, kWav}},
      {"the whole programme at every step",
       dumpWhole + decodeWhole + trimWhole,
       "lame copy " + samples / "whole.mp3",
       "",
       {kMp3}},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (const std::string& name : ListFolder(folder.path())) std::remove((folder / name).c_str());
    entries.clear();
    Script("mplayer", row.mplayerScript);
    Script("lame", row.lameScript);
    EXPECT_EQ(ToNarrow(DownloadAndConvert(job, run).text), row.error);
    EXPECT_THAT(Files(), ::testing::UnorderedElementsAreArray(row.left));
    if (row.error.empty()) continue;
    EXPECT_EQ(entries.back(), row.error);
    // Nothing of a step that fell short is left under a name that a later run takes as done.
    EXPECT_LT(ReadFile(folder / kMp3).size(), kMinEpisodeSize);
  }
}

TEST_F(DownloadAndConvertTest, ToolGoneOrAbortLeavesTheStepToTheNextRun) {
  // LAME removed after start-up: the launch fails; the encode's empty marker stays.
  ASSERT_EQ(std::remove(ToolPath("lame").c_str()), 0);
  EXPECT_EQ(DownloadAndConvert(job, run).text,
            u"* Failed to launch lame - No such file or directory");
  EXPECT_THAT(Files(), ElementsAre(kWav0, kMp3, kRm, kWav));

  // The next run starts again at "Converting to mp3". An abort already signalled: the due tool
  // starts, is killed at once, nothing is logged, and what it wrote is no episode.
  InstallTool("lame");
  Script("lame", "lame write 5000\nlame hang");
  run.abortEvent = true;
  entries.clear();
  Outcome aborted = DownloadAndConvert(job, run);
  EXPECT_EQ(aborted.kind, Outcome::Kind::aborted);
  EXPECT_EQ(aborted.text, u"* aborted");
  EXPECT_EQ(entries.size(), 2u);  // heading and command line
  EXPECT_THAT(Uses(), ElementsAre("dump", "wav", "ss", "lame"));
  EXPECT_FALSE(ProcessAlive(std::stoi(ReadFile(ToolPath("lame") + ".pid"))));
  EXPECT_EQ(ReadFile(folder / kMp3), "");

  // The next run encodes again, and the unfinished output of the killed one is gone.
  run.abortEvent = false;
  Script("lame", "");
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
  EXPECT_THAT(Files(), ElementsAre(kMp3));
  EXPECT_EQ(ReadFile(folder / kMp3).size(), 4 * 576u);  // the fake LAME's four frames

  // With every step done, the abort is never looked at.
  run.abortEvent = true;
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
}

TEST_F(DownloadAndConvertTest, TodaysEpisodeClearsEarlierDaysWorkButKeepsTheirCaptures) {
  const std::string earlier = "Show.[20240101].showrm";
  const std::vector<std::string> leftovers = {
      earlier + ".0.wav", earlier + ".wav", earlier + ".mp3" /* a failed encode's marker */,
      earlier + ".mp3.part", "show.[20231231].news.rm" /* an empty capture */};
  for (const std::string& name : leftovers) WriteFile(folder / name, "");
  WriteFile(folder / (earlier + ".mp3.part"), "half an episode");
  WriteFile(folder / (earlier + ".rm"), "the only copy of that programme");
  WriteFile(folder / "Show.[20231225].showrm.mp3", "ID3 an earlier episode");
  WriteFile(folder / "Other.[20240101].x.wav", "another job's");
  WriteFile(folder / "Show.[20240101].notes.txt", "");  // no work file: not the job's to delete

  // A failed run removes nothing: today's episode is not there yet.
  Script("lame", "lame exit 1");
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"* lame exit code 1");
  for (const std::string& name : leftovers) EXPECT_TRUE(Exists(folder / name)) << name;

  Script("lame", "");
  entries.clear();
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
  EXPECT_THAT(Files(), ElementsAre("Other.[20240101].x.wav", "Show.[20231225].showrm.mp3",
                                   "Show.[20240101].notes.txt", earlier + ".rm", kMp3));
  // The capture is named once, and nothing else is: an earlier episode is no capture.
  std::vector<std::string> kept;
  std::copy_if(entries.begin(), entries.end(), std::back_inserter(kept),
               [](const std::string& entry) { return entry.starts_with("Kept the capture"); });
  EXPECT_THAT(kept, ElementsAre("Kept the capture of an earlier day: " + earlier + ".rm"));
}

TEST_F(DownloadAndConvertTest, AbortWhileCapturingKeepsWhatTheToolWrote) {
  Script("mplayer", "dump write 150000\ndump hang");
  logState.observer = [this](std::u16string_view text) {
    entries.push_back(ToNarrow(text));
    if (text.ends_with(u"k")) run.abortEvent = true;
  };
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"* aborted");
  EXPECT_FALSE(ProcessAlive(std::stoi(ReadFile(ToolPath("mplayer") + ".pid"))));
  EXPECT_THAT(Files(), ElementsAre(kRm));
  EXPECT_EQ(ReadFile(folder / kRm).size(), 150000u);
  EXPECT_EQ(entries.back(), "146k");
}

TEST_F(DownloadAndConvertTest, NamesAndAddressesReachTheToolsAsSingleArguments) {
  // The arguments each tool received, by use.
  auto runs = [](const std::string& stem, const std::string& url, const std::string& start,
                 const std::string& wav0Option, const std::string& wavOption) {
    return std::array<std::vector<std::string>, 4>{
        {{"dump", "-slave", "-dumpfile", stem + ".rm", "-dumpstream", url, "-bandwidth", "100000"},
         {"wav", "-slave", "-quiet", stem + ".rm", "-ao", "pcm:fast:file=" + wav0Option, "-vc",
          "null", "-vo", "null"},
         {"ss", "-slave", "-quiet", stem + ".0.wav", "-ss", start, "-ao",
          "pcm:fast:file=" + wavOption, "-vc", "null", "-vo", "null"},
         {"lame", "-h", "-V9", "-c", "--nohist", stem + ".wav", stem + ".mp3.part"}}};
  };
  struct Case {
    const char16_t* title;
    const char16_t* url;
    const char16_t* start;
    std::array<std::vector<std::string>, 4> runs;
  };
  const std::string s = ".[20240102].showrm";
  const std::array<Case, 8> cases{{
      {u"Plain", u"rtsp://h/show.rm", u"12.5",
       runs("Plain" + s, "rtsp://h/show.rm", "12.5", "Plain" + s + ".0.wav", "Plain" + s + ".wav")},
      {u"News: a,b", u"rtsp://h/show.rm", u"1:02",
       runs("News: a,b" + s, "rtsp://h/show.rm", "1:02", "%33%News: a\\,b" + s + ".0.wav",
            "%31%News: a\\,b" + s + ".wav")},
      {u"-dash", u"rtsp://h/show.rm", u"0",
       runs("./-dash" + s, "rtsp://h/show.rm", "0", "./-dash" + s + ".0.wav",
            "./-dash" + s + ".wav")},
      {u"%pc", u"rtsp://h/show.rm", u"0",
       runs("%pc" + s, "rtsp://h/show.rm", "0", "%27%%pc" + s + ".0.wav", "%25%%pc" + s + ".wav")},
      {u"say \"hi\" \\\\", u"rtsp://h/show.rm", u"0",
       runs("say \"hi\" \\\\" + s, "rtsp://h/show.rm", "0", "say \"hi\" \\\\" + s + ".0.wav",
            "say \"hi\" \\\\" + s + ".wav")},
      {u"back\\", u"rtsp://h/x\" -vo \"y/show.rm", u"5 -af x",
       runs("back\\" + s, "rtsp://h/x%22 -vo %22y/show.rm", "0", "back\\" + s + ".0.wav",
            "back\\" + s + ".wav")},
      {u"Empty start", u"rtsp://h/show.rm", u"",
       runs("Empty start" + s, "rtsp://h/show.rm", "0", "Empty start" + s + ".0.wav",
            "Empty start" + s + ".wav")},
      {u"Guarded", u"rtsp://h/x\" -vo \"y/show.rm", u"5 -af x",
       runs("Guarded" + s, "rtsp://h/x%22 -vo %22y/show.rm", "0", "Guarded" + s + ".0.wav",
            "Guarded" + s + ".wav")},
  }};
  for (const Case& row : cases) {
    SCOPED_TRACE(ToNarrow(row.title));
#ifdef _WIN32
    // Names that Windows refuses: quotes, colons, and a backslash that names a folder.
    if (std::u16string_view(row.title).find_first_of(u"\"\\:") != std::u16string_view::npos) {
      continue;
    }
#endif
    ForgetRuns();
    job.settings.title = row.title;
    job.streamUrl = row.url;
    job.streamStart = row.start;
    entries.clear();
    ASSERT_EQ(CaptureAndConvert(job, run).text, u"");
    std::vector<std::string> received = Runs("mplayer");
    for (const std::string& lameRun : Runs("lame")) received.push_back(lameRun);
    ASSERT_EQ(received.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
      std::string expected;
      for (const std::string& argument : row.runs[i])
        expected += (expected.empty() ? "" : "\t") + argument;
      EXPECT_EQ(received[i], expected);
    }
    bool guarded = std::u16string_view(row.start).find_first_not_of(u"0123456789:.") !=
                       std::u16string_view::npos ||
                   *row.start == u'\0';
    // Said once, before the command that starts at 0: not again by the check of its output.
    EXPECT_EQ(std::count(entries.begin(), entries.end(),
                         "start=" + ToNarrow(row.start) + " is not a time; starting at 0"),
              guarded ? 1 : 0);
    EXPECT_TRUE(Exists(folder / (ToNarrow(row.title) + s + ".mp3")));
  }
}

#ifndef _WIN32  // the lock is held from a shell
TEST_F(DownloadAndConvertTest, AnotherRunOfTheSameJobIsRefused) {
  // Another process holds the lock on its descriptor 9 until it is killed. The lock's name is the
  // title without letter case: a job titled "SHOW" or "show" writes the same episodes and feed.
  Process holder({"sh", "-c", "exec 9>\"$0\" && flock -n 9 && echo locked && exec sleep 60",
                  folder / ".SHOW.lock"},
                 {});
  ASSERT_TRUE(holder.WaitForOutput("locked", std::chrono::seconds(10)));
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"* Another run of Show is still in progress.");
  EXPECT_THAT(entries, ElementsAre("* Another run of Show is still in progress."));
  EXPECT_TRUE(Uses().empty());
  EXPECT_THAT(Files(), IsEmpty());
  holder.Signal(SIGKILL);
  holder.Wait();
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
}
#endif

TEST_F(DownloadAndConvertTest, FolderOrLockFileThatCannotBeUsedEndsTheStage) {
  WriteFile(folder / "file", "");
  SetDirectory(ToWide(folder / "file/sub"));
  std::string error = "* Failed to open folder " + (folder / "file/sub") + ": Not a directory";
  EXPECT_EQ(ToNarrow(DownloadAndConvert(job, run).text), error);
  EXPECT_THAT(entries, ElementsAre(error));

  SetDirectory(ToWide(folder.path()));
  ASSERT_EQ(mkdir((folder / ".SHOW.lock").c_str(), 0755), 0);
  entries.clear();
  // The hidden lock file is the user's folder's: the line after the failure names the folder.
  const std::string lockFailure =
      "* Failed to write .SHOW.lock: Is a directory\r\nAirtrove keeps the run's lock file "
      ".SHOW.lock in the folder " +
      folder.path() +
      " beside the episodes and the feed: it must be a folder Airtrove can write in.";
  EXPECT_EQ(ToNarrow(DownloadAndConvert(job, run).text), lockFailure);
  EXPECT_THAT(entries, ElementsAre(lockFailure));
  EXPECT_TRUE(Uses().empty());
}

TEST_F(DownloadAndConvertTest, ATitleThatLeadsOutOfTheFolderWritesNothing) {
  mkdir((folder / "pods").c_str(), 0755);
  SetDirectory(ToWide(folder / "pods"));
  job.settings.title = u"../escape";
  std::string error = "* The title ../escape names a file outside " + (folder / "pods") +
                      ": a title may not hold a \"..\" part";
  EXPECT_EQ(ToNarrow(DownloadAndConvert(job, run).text), error);
  EXPECT_THAT(entries, ElementsAre(error));
  EXPECT_TRUE(Uses().empty());
  EXPECT_THAT(ListFolder(folder.path()), ElementsAre("pods"));
}

TEST_F(DownloadAndConvertTest, RelativeFolderIsTakenFromTheStartFolder) {
  run.startFolder = ToWide(folder.path());
  mkdir((folder / "pods").c_str(), 0755);
  SetDirectory(u"pods");
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
  EXPECT_TRUE(Exists(folder / (std::string("pods/") + kMp3)));
  // A second job in the same process, with the same relative folder, finds the same one.
  SetDirectory(u"pods");
  job.settings.title = u"Other";
  EXPECT_EQ(DownloadAndConvert(job, run).text, u"");
  EXPECT_TRUE(Exists(folder / "pods/Other.[20240102].showrm.mp3"));
}

#ifndef _WIN32  // the build machine's own MPlayer, LAME and ffmpeg
// The real MPlayer and LAME from a RealAudio file made by ffmpeg; the capture itself needs RTSP,
// so the .rm stands in for it with the capture's "done" marker beside it.
class RealToolsTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    for (const char* tool :
         {"/usr/bin/mplayer", "/usr/bin/lame", "/usr/bin/ffmpeg", "/usr/bin/ffprobe"}) {
      ASSERT_TRUE(Exists(tool)) << tool << " is needed: apt-get install mplayer lame ffmpeg";
    }
    run.mplayerPath = u"/usr/bin/mplayer";
    run.lamePath = u"/usr/bin/lame";
  }
  // Makes seconds of a 440 Hz tone as RealAudio 1.0 (14.4) in the file.
  void MakeRealAudio(const std::string& path, int seconds) {
    RunResult made = RunToEnd({"/usr/bin/ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                               "sine=frequency=440:duration=" + std::to_string(seconds), "-c:a",
                               "real_144", "-f", "rm", path});
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }
  double Duration(const std::string& path) {
    RunResult probe = RunToEnd({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                "format=duration:stream=codec_name", "-of", "default=nw=1", path});
    EXPECT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_THAT(probe.out, HasSubstr("codec_name=mp3"));
    size_t at = probe.out.find("duration=");
    return at == std::string::npos ? 0 : std::stod(probe.out.substr(at + 9));
  }
};

TEST_F(RealToolsTest, DecodesFromTheStartAndEncodesAnMp3) {
  struct Row {
    const char16_t* title;
    const char16_t* start;
    int seconds;
    double expected;
  };
  const std::array<Row, 4> rows{{
      {u"Show", u"5", 20, 15.0},
      {u"Show at 0", u"0", 6, 6.0},
      {u"News: a,b", u"1", 6, 5.0},
      {u"-dash", u"0:02", 6, 4.0},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(ToNarrow(row.title));
    for (const std::string& name : ListFolder(folder.path())) std::remove((folder / name).c_str());
    job.settings.title = row.title;
    job.streamStart = row.start;
    MakeEpisodeNames(job, run.todayStamp);
    MakeRealAudio(InFolder(ToNarrow(job.captureFile)), row.seconds);
    WriteFile(InFolder(ToNarrow(job.wav0File)), "");
    ASSERT_EQ(CaptureAndConvert(job, run).text, u"");
    EXPECT_THAT(ListFolder(folder.path()),
                UnorderedElementsAre("." + ToNarrow(FoldCase(row.title)) + ".lock",
                                     ToNarrow(job.episodeFile)));
    EXPECT_NEAR(Duration(InFolder(ToNarrow(job.episodeFile))), row.expected, 0.3);
  }
}
#endif

}  // namespace
}  // namespace airtrove::testing
