// Today's kinds of source, end to end with the real MPlayer and LAME against the demonstration
// station on 127.0.0.1: an HLS programme, audio files to listen again and the playlists that
// name them, each recorded into an episode as long as the programme; and their faults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <chrono>
#include <string>
#include <vector>

#include "tests/http_server.h"
#include "tests/nginx.h"
#include "tests/station.h"
#include "tests/support.h"

namespace airtrove::testing {
namespace {

using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kMarker[] = "Today's programme";
constexpr char kBefore[] = "Earlier programmes";
constexpr char kTitle[] = "Brassmoor Radio";
constexpr char kDay[] = "2026-03-04";

std::vector<std::string> JobCommand(const std::string& webpage, const std::string& folder) {
  return {BinaryPath("airtrove"), webpage, kMarker, kBefore, kTitle, folder};
}

RunResult RunJob(const Station& station, const std::string& folder) {
  return RunToEnd(JobCommand(station.url(), folder), OnTheDay(kDay));
}

// Today's episode of the stream: an MP3 file, or an .m4a one where the station sends AAC.
std::string Episode(const std::string& stream, const std::string& extension = "mp3") {
  return std::string(kTitle) + ".[20260304]." + stream + "." + extension;
}

std::string FeedFile() { return std::string(kTitle) + ".xml"; }

// The bytes the station serves at path.
std::string Served(const Station& station, const std::string& path) {
  ScopedTempDir dir;
  RunToEnd({"/usr/bin/curl", "-s", "-o", dir / "file", station.Address(path)});
  return ReadFile(dir / "file");
}

// Each kind becomes an episode in the station's own audio where a podcast app plays it: MP3 as it
// came, AAC in an .m4a file (its audio copied, not encoded), anything else encoded to MP3 without
// a WAV file on the disk; --mp3 makes every episode an MP3 file.
TEST(Sources, EachKindBecomesAnEpisodeInTheStationsAudio) {
  struct Row {
    std::vector<std::string> station;
    std::vector<std::string> job;     // the job's options
    const char* episode;              // the episode's stream part and extension
    const char* codec;                // of the episode's audio
    double kilobits;                  // its bit rate; 0: not judged
    std::vector<const char*> logged;  // the steps' headings, in order
  };
  const std::array rows{
      Row{{"--source", "hls"},
          {},
          "showm3u8.m4a",
          "aac",
          96,
          {"Found http://", "Downloading ts...", "Copying the station's audio into the episode...",
           "-c:a copy", "Finished copying the audio."}},
      Row{{"--source", "hls", "--hls-codec", "mp3"},
          {},
          "showm3u8.mp3",
          "mp3",
          64,
          {"Downloading ts...", "Copying the station's audio into the episode...", "-f mp3"}},
      Row{{"--source", "m4a"}, {}, "showm4a.m4a", "aac", 96, {"Downloading m4a..."}},
      Row{{"--source", "aac"},
          {},
          "showaac.m4a",
          "aac",
          96,
          {"Downloading aac...", "Copying the station's audio into the episode..."}},
      Row{{"--source", "ogg"},
          {},
          "showogg.mp3",
          "mp3",
          0,
          {"Downloading ogg...", "Converting to mp3", "pcm:fast:file=/dev/stdout", " - "}},
      Row{{"--source", "opus"}, {}, "showopus.mp3", "mp3", 0, {"Downloading opus...", "-V"}},
      Row{{"--source", "hls"},
          {"--mp3"},
          "showm3u8.mp3",
          "mp3",
          0,
          {"Downloading ts...", "Converting to mp3", "pcm:fast:file=/dev/stdout"}},
      Row{{"--source", "m3u"},
          {},
          "showmp3.mp3",
          "mp3",
          64,
          {"Downloaded playlist contents: ", "Downloading mp3..."}},
      Row{{"--source", "pls"}, {}, "showmp3.mp3", "mp3", 64, {"File1=", "Downloading mp3..."}},
      Row{{"--source", "mp3", "--both-links"},
          {},
          "showrm.mp3",
          "mp3",
          0,
          {"Downloading rm...", "Finding start...", "-V9"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.station[1] + " " + row.episode);
    std::vector<std::string> options{"--seconds", "20"};
    options.insert(options.end(), row.station.begin(), row.station.end());
    Station station(options);
    ScopedTempDir dir;
    std::vector<std::string> command = JobCommand(station.url(), dir.path());
    command.insert(command.begin() + 1, row.job.begin(), row.job.end());
    RunResult run = RunToEnd(command, OnTheDay(kDay));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    size_t at = 0;
    for (const char* line : row.logged) {
      at = run.out.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << " in\n" << run.out;
    }
    const std::string episode = std::string(kTitle) + ".[20260304]." + row.episode;
    EXPECT_EQ(ListFolder(dir.path()),
              (std::vector<std::string>{".BRASSMOOR RADIO.lock", ".Brassmoor Radio.last-run",
                                        episode, FeedFile()}));
    EXPECT_NEAR(MediaDuration(dir / episode), 20.0, 1.0);
    MediaAudio audio = AudioOf(dir / episode);
    EXPECT_EQ(audio.codec, row.codec);
    if (row.kilobits > 0) {
      EXPECT_NEAR(audio.bitRate / 1000, row.kilobits, row.kilobits / 10);
    }
    EXPECT_THAT(ReadFile(dir / FeedFile()), HasSubstr("." + std::string(row.episode)));
    EXPECT_THAT(run.out, HasSubstr("New episode " + episode));
    // An MP3 file, and an M4A file whose index comes first, are the episode as they are.
    for (const char* asReceived : {"showmp3.mp3", "showm4a.m4a"}) {
      if (std::string(row.episode) != asReceived) continue;
      std::string served =
          "/show." + std::string(row.episode).substr(std::string(row.episode).rfind('.') + 1);
      EXPECT_EQ(ReadFile(dir / episode), Served(station, served));
      EXPECT_THAT(run.out, Not(HasSubstr("lame")));
      EXPECT_THAT(run.out, Not(HasSubstr("ffmpeg")));
    }
  }
}

// HLS as stations serve it, made by ffmpeg and served by nginx: each becomes an episode as long as
// the programme, decoded by the real MPlayer.
TEST(Sources, HlsAsFfmpegWritesItInEachModeBecomesAnEpisode) {
  struct Row {
    const char* name;
    std::vector<std::string> options;  // ffmpeg's, after its input of tone
    const char* playlist;              // the address's path
  };
  const std::vector<std::string> audio{"-ac",
                                       "1",
                                       "-ar",
                                       "16000",
                                       "-c:a",
                                       "aac",
                                       "-b:a",
                                       "16k",
                                       "-f",
                                       "hls",
                                       "-hls_time",
                                       "2",
                                       "-hls_playlist_type",
                                       "vod"};
  auto with = [](std::vector<std::string> options, const std::vector<std::string>& more) {
    options.insert(options.end(), more.begin(), more.end());
    return options;
  };
  const std::array rows{
      Row{"fMP4 in one file of byte ranges",
          with(audio, {"-hls_segment_type", "fmp4", "-hls_flags", "single_file",
                       "-hls_segment_filename", "one.m4s", "one.m3u8"}),
          "/one.m3u8"},
      Row{"AES-128",
          with(audio,
               {"-hls_key_info_file", "key.info", "-hls_segment_filename", "e%d.ts", "e.m3u8"}),
          "/e.m3u8"},
      // The master playlist is only there gzip-compressed, and sent so.
      Row{"a master playlist whose audio is a rendition of its own",
          with(with({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=10", "-map", "0:a",
                     "-map", "1:v"},
                    audio),
               {"-c:v", "libx264", "-g", "20", "-master_pl_name", "master.m3u8", "-var_stream_map",
                "a:0,agroup:aud v:0,agroup:aud", "-hls_segment_filename", "v%v/s%d.ts",
                "v%v/index.m3u8"}),
          "/master.m3u8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedTempDir media;
    WriteFile(media / "k.key", "0123456789abcdef");
    WriteFile(media / "key.info", "k.key\nk.key\n");
    std::vector<std::string> argv{"/usr/bin/ffmpeg",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:duration=10"};
    argv.insert(argv.end(), row.options.begin(), row.options.end());
    Process::Options in;
    in.cwd = media.path();
    RunResult made = RunToEnd(argv, in);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    if (Exists(media / "master.m3u8")) {
      ASSERT_EQ(RunToEnd({"/usr/bin/gzip", media / "master.m3u8"}).exitCode, 0);
    }
    Nginx nginx(media.path(), "gzip_static always;");
    ScopedTempDir dir;

    RunResult run =
        RunToEnd({BinaryPath("airtrove"), nginx.Url(row.playlist), "", "", kTitle, dir.path()},
                 OnTheDay(kDay));
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("Copying the station's audio into the episode..."));
    std::string stream = row.playlist;  // the episode's stream part: "/one.m3u8" is "onem3u8"
    std::erase_if(stream, [](char c) { return c == '/' || c == '.'; });
    const std::string episode = Episode(stream, "m4a");
    EXPECT_EQ(ListFolder(dir.path()),
              (std::vector<std::string>{".BRASSMOOR RADIO.lock", ".Brassmoor Radio.last-run",
                                        episode, FeedFile()}));
    EXPECT_NEAR(MediaDuration(dir / episode), 10.0, 1.0) << run.out;
    EXPECT_EQ(AudioOf(dir / episode).codec, "aac");
  }
}

TEST(Sources, TheStreamsOwnAddressNeedsNoPageAndNoMarkers) {
  Station station({"--seconds", "10", "--source", "mp3"});
  ScopedTempDir dir;
  RunResult run =
      RunToEnd({BinaryPath("airtrove"), station.Address("/show.mp3"), "", "", kTitle, dir.path()},
               OnTheDay(kDay));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("searching for")));
  EXPECT_EQ(ReadFile(dir / Episode("showmp3")), Served(station, "/show.mp3"));
}

// A podcast tracker's address names no kind of file; it redirects to the MP3, which is the
// episode, named after the address given.
TEST(Sources, AnAddressThatRedirectsToTheFileNeedsNoMarkers) {
  Station station({"--seconds", "10", "--source", "mp3"});
  HttpServer tracker;
  tracker.Redirect("/e/123", station.Address("/show.mp3"));
  ScopedTempDir dir;
  RunResult run = RunToEnd(
      {BinaryPath("airtrove"), tracker.Url("/e/123"), "", "", kTitle, dir.path()}, OnTheDay(kDay));
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, Not(HasSubstr("searching for")));
  EXPECT_EQ(ReadFile(dir / Episode("123")), Served(station, "/show.mp3"));
}

TEST(Sources, AnHlsProgrammeWithAMissingSegmentPublishesNothing) {
  Station station({"--seconds", "20", "--source", "hls", "--missing-segment", "2"});
  ScopedTempDir dir;
  RunResult run = RunJob(station, dir.path());
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_THAT(run.out, HasSubstr("* segment 3 of 4 ("));
  EXPECT_THAT(run.out, HasSubstr("answered 404 Not Found"));
  EXPECT_THAT(run.out, Not(HasSubstr("Converting to wav")));
  EXPECT_FALSE(Exists(dir / Episode("showm3u8", "m4a")));
  EXPECT_FALSE(Exists(dir / FeedFile()));
}

TEST(Sources, ALiveHlsPlaylistIsRefusedForNow) {
  Station station({"--seconds", "10", "--source", "hls", "--live-hls"});
  ScopedTempDir dir;
  RunResult run = RunJob(station, dir.path());
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_THAT(run.out, HasSubstr("is a live stream (its playlist has no end)"));
}

TEST(Sources, AFileCutShortOrLongerThanAnnouncedIsNoEpisode) {
  Station station({"--seconds", "10", "--source", "mp3", "--wrong-length", "1000"});
  ScopedTempDir dir;
  RunResult run = RunJob(station, dir.path());
  EXPECT_EQ(run.exitCode, 2) << run.out;
  EXPECT_THAT(run.out, HasSubstr("* the download of "));
  EXPECT_THAT(run.out, HasSubstr(" bytes"));
  EXPECT_FALSE(Exists(dir / Episode("showmp3")));
  EXPECT_FALSE(Exists(dir / FeedFile()));
}

// A download killed half-way leaves its part; the next run asks for the rest and, whatever the
// server can do, ends with the whole file.
TEST(Sources, AnInterruptedDownloadResumesIntoTheWholeFile) {
  struct Row {
    const char* name;
    std::vector<std::string> fault;
    const char* answer;  // the station's answer to the rerun's request for the rest
  };
  const std::array rows{
      Row{"ranges", {}, "-> 206"},
      Row{"no ranges", {"--no-ranges"}, "-> 200"},
      Row{"changed file", {"--change-file"}, "-> 200"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> options{"--seconds", "20", "--source", "mp3", "--rate", "40000"};
    options.insert(options.end(), row.fault.begin(), row.fault.end());
    Station station(options);
    ScopedTempDir dir;
    {
      Process first(JobCommand(station.url(), dir.path()), OnTheDay(kDay));
      ASSERT_TRUE(first.WaitForOutput("k\n", seconds(30))) << first.out();
      first.Signal(SIGKILL);
      first.Wait();
    }
    ASSERT_TRUE(Exists(dir / (Episode("showmp3") + ".part")));
    RunResult rerun = RunJob(station, dir.path());
    ASSERT_EQ(rerun.exitCode, 0) << rerun.out;
    EXPECT_THAT(rerun.out, HasSubstr("asking for the rest, from byte "));
    // The station's log line of the rerun's request: "http GET /show.mp3 Range: ... -> 206".
    ASSERT_TRUE(station.WaitForLog("GET /show.mp3 Range: bytes=", seconds(10))) << station.log();
    ASSERT_TRUE(station.WaitForLog("\n", seconds(10)));
    std::string request = station.log().substr(station.log().find("GET /show.mp3 Range: "));
    EXPECT_THAT(request.substr(0, request.find('\n')), HasSubstr(row.answer));
    EXPECT_EQ(ReadFile(dir / Episode("showmp3")), Served(station, "/show.mp3"));
    EXPECT_EQ(ListFolder(dir.path()),
              (std::vector<std::string>{".BRASSMOOR RADIO.lock", ".Brassmoor Radio.last-run",
                                        Episode("showmp3"), FeedFile()}));
  }
}

// SIGTERM or SIGKILL during an HLS capture publishes nothing; the rerun records the programme.
TEST(Sources, AKilledHlsCaptureIsRedoneByTheNextRun) {
  for (int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    Station station({"--seconds", "30", "--source", "hls", "--rate", "30000"});
    ScopedTempDir dir;
    {
      Process first(JobCommand(station.url(), dir.path()), OnTheDay(kDay));
      ASSERT_TRUE(first.WaitForOutput("Downloading ts...", seconds(30))) << first.out();
      ASSERT_TRUE(station.WaitForLog(".ts -> 200", seconds(30)));
      first.Signal(signal);
      EXPECT_EQ(first.Wait(), signal == SIGTERM ? 2 : 128 + SIGKILL);
    }
    EXPECT_FALSE(Exists(dir / Episode("showm3u8", "m4a")));
    EXPECT_FALSE(Exists(dir / FeedFile()));
    RunResult rerun = RunJob(station, dir.path());
    ASSERT_EQ(rerun.exitCode, 0) << rerun.out;
    EXPECT_NEAR(MediaDuration(dir / Episode("showm3u8", "m4a")), 30.0, 1.0);
  }
}

}  // namespace
}  // namespace airtrove::testing
