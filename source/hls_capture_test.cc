// HLS programmes as ffmpeg writes them in each of its modes (segments, one file of byte ranges,
// AES-128, fMP4, a master playlist whose audio is a rendition of its own), served by Debian's
// nginx on 127.0.0.1 and downloaded by DownloadHls.
#include "source/hls_capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "media/media_facts.h"
#include "tests/capture_fixture.h"
#include "tests/nginx.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr double kSeconds = 5;
// The key, and the key info file that ffmpeg reads: the key's URI, its file, and an IV or none.
constexpr std::string_view kKey = "0123456789abcdef";
constexpr char kIv[] = "00112233445566778899aabbccddeeff";

class DownloadHlsTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
    WriteFile(media / "k.key", std::string(kKey));
    WriteFile(media / "iv.info", "k.key\nk.key\n" + std::string(kIv) + "\n");
    WriteFile(media / "noiv.info", "k.key\nk.key\n");
  }

  // Has ffmpeg write 5 s of tone as HLS into the media folder with the given options (its
  // -hls_* options and their outputs), as a station does.
  void MakeHls(const std::vector<std::string>& options) {
    std::vector<std::string> argv{"/usr/bin/ffmpeg",
                                  "-nostdin",
                                  "-loglevel",
                                  "error",
                                  "-f",
                                  "lavfi",
                                  "-i",
                                  "sine=frequency=440:duration=" + std::to_string(kSeconds)};
    argv.insert(argv.end(), options.begin(), options.end());
    Process::Options in;
    in.cwd = media.path();
    RunResult made = RunToEnd(argv, in);
    ASSERT_EQ(made.exitCode, 0) << made.err;
  }

  static std::vector<std::string> Audio() {
    return {"-ac",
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
            "1",
            "-hls_playlist_type",
            "vod"};
  }

  Outcome Download(const std::string& url) {
    job.streamUrl = ToWide(url);
    std::u16string liveUrl;
    return DownloadHls(job, run, written, liveUrl);
  }

  ScopedTempDir media;
  const std::u16string written = u"Show.ts.part";
  const std::string part = InFolder("Show.ts.part");
};

// text with every from replaced by to.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::vector<std::string> With(std::vector<std::string> options,
                              const std::vector<std::string>& more) {
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

TEST_F(DownloadHlsTest, RecordsEachModeAsFfmpegWritesIt) {
  struct Row {
    std::string_view name;
    std::vector<std::string> options;            // ffmpeg's, after its input of tone
    std::string playlist;                        // the address's path
    std::string_view directives = "";            // nginx's
    std::string sameAs = "";                     // a file the capture equals, if any
    std::vector<std::string> requests = {};      // lines of the access log, in order
    std::vector<std::string> notRequested = {};  // texts no line of the access log holds
  };
  const std::vector<std::string> audio = Audio();
  const std::array rows = {
      Row{"segments", With(audio, {"-hls_segment_filename", "seg%d.ts", "prog.m3u8"}),
          "/prog.m3u8"},
      Row{"one file of byte ranges",
          With(audio, {"-hls_flags", "single_file", "-hls_segment_filename", "one.ts", "one.m3u8"}),
          "/one.m3u8",
          "",
          "one.ts",
          {"GET /one.ts 206 3384 bytes=0-3383", "GET /one.ts 206 3196 bytes=3384-6579"},
          {"GET /one.ts 200"}},
      Row{"AES-128 with an IV",
          With(audio,
               {"-hls_key_info_file", "iv.info", "-hls_segment_filename", "iv%d.ts", "iv.m3u8"}),
          "/iv.m3u8",
          "",
          "",
          {"GET /k.key 200 16 -", "GET /iv0.ts 200"}},
      // Each segment has a key line of its own, whose IV the test takes out: the IV is then each
      // segment's media sequence number, from 5.
      Row{"AES-128 without an IV",
          With(audio, {"-hls_key_info_file", "noiv.info", "-hls_flags", "periodic_rekey",
                       "-start_number", "5", "-hls_segment_filename", "noiv%d.ts", "noiv.m3u8"}),
          "/noiv.m3u8",
          "",
          "",
          {"GET /k.key 200 16 -", "GET /noiv5.ts 200", "GET /noiv6.ts 200"}},
      Row{"fMP4",
          With(audio, {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4",
                       "-hls_segment_filename", "f%d.m4s", "f.m3u8"}),
          "/f.m3u8",
          "",
          "",
          {"GET /init.mp4 200", "GET /f0.m4s 200"}},
      Row{"fMP4 in one file of byte ranges",
          With(audio, {"-hls_segment_type", "fmp4", "-hls_flags", "single_file",
                       "-hls_segment_filename", "one.m4s", "one-mp4.m3u8"}),
          "/one-mp4.m3u8",
          "",
          "one.m4s",
          {"GET /one.m4s 206", "GET /one.m4s 206"},
          {"GET /one.m4s 200"}},
      // Only the compressed playlist is there, sent compressed whatever the request asks for.
      Row{"a playlist sent gzip-compressed",
          With(audio, {"-hls_segment_filename", "gz%d.ts", "gz.m3u8"}),
          "/gz.m3u8",
          "gzip_static always;",
          "",
          {"GET /gz.m3u8 200", "GET /gz0.ts 200"}},
      Row{"a master playlist whose audio is a rendition of its own",
          With(
              With({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=5", "-map", "0:a",
                    "-map", "1:v", "-map", "1:v"},
                   audio),
              {"-c:v", "libx264", "-g", "10", "-b:v:0", "200k", "-b:v:1", "100k", "-master_pl_name",
               "master.m3u8", "-var_stream_map", "a:0,agroup:aud v:0,agroup:aud v:1,agroup:aud",
               "-hls_segment_filename", "v%v/s%d.ts", "v%v/index.m3u8"}),
          "/master.m3u8",
          "",
          "",
          {"GET /master.m3u8 200", "GET /v0/index.m3u8 200", "GET /v0/s0.ts 200"},
          {"/v1/", "/v2/"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_NO_FATAL_FAILURE(MakeHls(row.options));
    if (row.name == "AES-128 without an IV") {
      std::string text = ReadFile(media / "noiv.m3u8");
      ASSERT_THAT(text, HasSubstr("IV=0x00000000000000000000000000000006"));
      for (size_t at = text.find(",IV=0x"); at != std::string::npos; at = text.find(",IV=0x")) {
        text.erase(at, text.find('\n', at) - at);
      }
      WriteFile(media / "noiv.m3u8", text);
    }
    if (row.name.find("gzip") != std::string_view::npos) {
      RunResult zipped = RunToEnd({"/usr/bin/gzip", media / "gz.m3u8"});
      ASSERT_EQ(zipped.exitCode, 0);
      ASSERT_FALSE(Exists(media / "gz.m3u8"));
    }
    Nginx nginx(media.path(), std::string(row.directives));
    entries.clear();

    Outcome outcome = Download(nginx.Url(row.playlist));
    EXPECT_EQ(ToNarrow(outcome.text), "");
    EXPECT_TRUE(outcome.IsDone());
    MediaFacts facts = FileFacts(part);
    EXPECT_EQ(ToNarrow(facts.problem), "");
    EXPECT_NEAR(facts.seconds, kSeconds, 0.25);  // AAC starts with a frame of priming
    if (!row.sameAs.empty()) {
      EXPECT_TRUE(ReadFile(part) == ReadFile(media / row.sameAs));
    }
    std::string log = nginx.AccessLog();
    size_t at = 0;
    for (const std::string& request : row.requests) {
      at = log.find(request, at);
      EXPECT_NE(at, std::string::npos) << request << " in\n" << log;
    }
    for (const std::string& text : row.notRequested) EXPECT_THAT(log, Not(HasSubstr(text)));
    // A key is fetched once.
    size_t keys = 0;
    for (size_t found = log.find("GET /k.key"); found != std::string::npos;
         found = log.find("GET /k.key", found + 1)) {
      ++keys;
    }
    EXPECT_LE(keys, 1u);
  }
}

TEST_F(DownloadHlsTest, RefusesWhatItCannotRecordAndSaysWhy) {
  struct Row {
    std::string_view name;
    std::string playlistFrom;  // a text of the playlist, and
    std::string playlistTo;    // what it becomes
    std::string key;           // the key file's bytes
    std::string error;         // the message after "* " (URL: the server's address), after the
                               // playlist's address when it starts with a space
  };
  ASSERT_NO_FATAL_FAILURE(MakeHls(With(
      Audio(), {"-hls_key_info_file", "iv.info", "-hls_segment_filename", "e%d.ts", "e.m3u8"})));
  const std::array rows = {
      Row{"another method", "METHOD=AES-128", "METHOD=SAMPLE-AES", std::string(kKey),
          " is encrypted (SAMPLE-AES): it cannot be recorded"},
      Row{"a key without its address", ",URI=\"k.key\"", "", std::string(kKey),
          " is encrypted (AES-128) but names no address of its key"},
      Row{"a wrong key", "", "", "fedcba9876543210",
          "segment 1 of 6 (URL/e0.ts) cannot be decrypted with its key: the key or IV is wrong, "
          "or it was cut"},
      Row{"a key that is no key", "", "", "0123456789abcde",
          "the key (URL/k.key) holds 15 bytes, not the 16 of an AES-128 key"},
      Row{"a line that cannot be read", "IV=0x" + std::string(kIv), "IV=0xZZ", std::string(kKey),
          " has a line that cannot be read: #EXT-X-KEY:METHOD=AES-128,URI=\"k.key\",IV=0xZZ"},
  };
  const std::string original = ReadFile(media / "e.m3u8");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteFile(media / "e.m3u8", row.playlistFrom.empty()
                                    ? original
                                    : Replaced(original, row.playlistFrom, row.playlistTo));
    WriteFile(media / "k.key", row.key);
    Nginx nginx(media.path());
    const std::string url = nginx.Url("/e.m3u8");
    std::string error = Replaced(row.error, "URL", nginx.Url(""));
    if (error.starts_with(" ")) error = url + error;

    Outcome outcome = Download(url);
    EXPECT_EQ(outcome.kind, Outcome::Kind::failed);
    EXPECT_EQ(ToNarrow(outcome.text), "* " + error);
    EXPECT_TRUE(Logged("* " + error));
    if (!row.name.starts_with("a wrong key") && !row.name.starts_with("a key that")) {
      EXPECT_THAT(nginx.AccessLog(), Not(HasSubstr(".ts ")));  // refused before any segment
    }
  }
}

TEST_F(DownloadHlsTest, AServerThatSendsTheWholeFileForARangeFails) {
  ASSERT_NO_FATAL_FAILURE(MakeHls(
      With(Audio(), {"-hls_flags", "single_file", "-hls_segment_filename", "one.ts", "one.m3u8"})));
  Nginx nginx(media.path(), "max_ranges 0;");  // ranges are not answered
  Outcome outcome = Download(nginx.Url("/one.m3u8"));
  EXPECT_EQ(ToNarrow(outcome.text),
            "* segment 1 of 6 (" + nginx.Url("/one.ts") +
                ") was not sent as the range asked for (bytes=0-3383): the server answered 200 OK");
  EXPECT_THAT(nginx.AccessLog(), Not(HasSubstr("bytes=3384")));  // no second try
}

}  // namespace
}  // namespace airtrove::testing
