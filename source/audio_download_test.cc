// An audio file downloaded from a server on 127.0.0.1, on each system's HTTP backend: the rest of
// what an earlier run left asked for with Range and If-Range, a fresh file when the server's
// file has changed, and a download that falls short kept for the next run.
#include "source/audio_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/hls_capture.h"
#include "tests/capture_fixture.h"
#include "tests/http_server.h"
#include "util/text.h"

namespace airtrove::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr size_t kFileSize = 50000;
constexpr char kDate[] = "Tue, 01 Dec 2026 10:00:00 GMT";

// The server's file: bytes that differ from one position to the next, so that a part put
// together from the wrong places cannot pass for it.
std::string AudioBytes() {
  std::string bytes(kFileSize, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

class DownloadCaptureTest : public CaptureTest {
 protected:
  void SetUp() override {
    CaptureTest::SetUp();
    // A proxy of the machine the tests run on must not stand between them and 127.0.0.1.
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
      unsetenv(name);
    }
  }

  // The server's answer for the file, with fault.
  HttpResponse Answer(HttpFault fault = HttpFault::none, size_t faultOffset = 0) const {
    HttpResponse answer;
    answer.body = body;
    answer.fault = fault;
    answer.faultOffset = faultOffset;
    return answer;
  }

  Outcome Download() {
    bool recorded = false;
    return DownloadAudioFile(run, ToWide(url), part, recorded);
  }

  // The Range and If-Range headers of each request so far ("" where one had none).
  std::vector<std::string> RangesAsked() const {
    std::vector<std::string> ranges;
    for (HttpRequestRecord request : server.Requests()) {
      ranges.push_back(request.headers["range"] + "|" + request.headers["if-range"]);
    }
    return ranges;
  }

  const std::string body = AudioBytes();
  HttpServer server;
  const std::string url = server.Url("/programme.mp3");
  const std::string part = InFolder("programme.mp3.part");
  const std::string kept = part + ".if-range";  // the validator kept beside the part
};

TEST_F(DownloadCaptureTest, AsksForTheRestOfAPartOnlyWhileTheFileIsUnchanged) {
  struct Row {
    std::string_view name;
    std::optional<std::string> partBefore;  // what an earlier run left; nothing: no part
    std::string keptBefore;                 // its validator; empty: none
    std::vector<std::string> asked;         // each request's "Range|If-Range"
    std::string logged;                     // a line the download logs; empty: none asked for
  };
  const std::string x(20000, 'x');
  const std::array rows = {
      Row{"nothing yet", std::nullopt, "", {"|"}, ""},
      Row{"the rest of a part",
          body.substr(0, 20000),
          "\"v1\"",
          {"bytes=20000-|\"v1\""},
          "asking for the rest, from byte 20000"},
      Row{"a file changed since the part",
          x,
          "\"v0\"",
          {"bytes=20000-|\"v0\""},
          "the server sends the whole file again"},
      Row{"a part without its validator", body.substr(0, 20000), "", {"|"}, ""},
      Row{"a part as long as the file",
          body,
          "\"v1\"",
          {"bytes=50000-|\"v1\"", "|"},
          "the server has no such range: downloading the whole file"},
  };
  HttpResponse file = Answer();
  file.headers["ETag"] = "\"v1\"";
  file.headers["Last-Modified"] = kDate;
  server.Serve("/programme.mp3", file);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::remove(part.c_str());
    std::remove(kept.c_str());
    if (row.partBefore) WriteFile(part, *row.partBefore);
    if (!row.keptBefore.empty()) WriteFile(kept, row.keptBefore);
    size_t before = server.Requests().size();
    entries.clear();

    EXPECT_EQ(ToNarrow(Download().text), "");
    std::vector<std::string> asked = RangesAsked();
    asked.erase(asked.begin(), asked.begin() + static_cast<ptrdiff_t>(before));
    EXPECT_THAT(asked, ElementsAreArray(row.asked));
    if (!row.logged.empty()) {
      EXPECT_TRUE(Logged(row.logged));
    }
    EXPECT_TRUE(ReadFile(part) == body) << "the part holds " << ReadFile(part).size() << " bytes";
    EXPECT_FALSE(Exists(kept));  // a whole file needs no validator
  }
}

TEST_F(DownloadCaptureTest, ADownloadCutShortKeepsItsPartAndTheNextRunResumesIt) {
  HttpResponse cut = Answer(HttpFault::closeInBody, 30000);
  cut.headers["ETag"] = "\"v1\"";
  server.Serve("/programme.mp3", cut);
  Outcome first = Download();
  EXPECT_EQ(first.kind, Outcome::Kind::failed);
  // Then why, in the network library's words (libcurl has some; WinINet only ends the body).
  EXPECT_THAT(ToNarrow(first.text),
              StartsWith("* the download of " + url + " ended at 30000 of 50000 bytes"));
#ifndef _WIN32
  EXPECT_THAT(ToNarrow(first.text),
              StartsWith("* the download of " + url + " ended at 30000 of 50000 bytes: "));
#endif
  EXPECT_TRUE(Logged(ToNarrow(first.text)));
  EXPECT_TRUE(ReadFile(part) == body.substr(0, 30000));
  EXPECT_EQ(ReadFile(kept), "\"v1\"");

  HttpResponse whole = Answer();
  whole.headers["ETag"] = "\"v1\"";
  server.Serve("/programme.mp3", whole);
  EXPECT_EQ(ToNarrow(Download().text), "");
  EXPECT_THAT(RangesAsked(), ElementsAreArray({"|", "bytes=30000-|\"v1\""}));
  EXPECT_FALSE(Logged("the server sends the whole file again"));
  EXPECT_TRUE(ReadFile(part) == body) << "the part holds " << ReadFile(part).size() << " bytes";
  EXPECT_FALSE(Exists(kept));
}

TEST_F(DownloadCaptureTest, AnotherPartThanAskedForLeavesNeitherPartNorValidator) {
  HttpResponse wrong;
  wrong.status = 206;
  wrong.body = "xxxxx";
  wrong.headers["Content-Range"] = "bytes 5-9/50000";
  server.Serve("/programme.mp3", wrong);
  WriteFile(part, body.substr(0, 20000));
  WriteFile(kept, "\"v1\"");
  EXPECT_EQ(ToNarrow(Download().text),
            "* " + url + " sent another part of the file than asked for");
  EXPECT_FALSE(Exists(part));
  EXPECT_FALSE(Exists(kept));
}

TEST_F(DownloadCaptureTest, ALengthEndsARecordingWhateverLengthTheServerAnnounces) {
  struct Row {
    std::string_view name;
    std::map<std::string, std::string> headers;
  };
  // An Icecast mount without icy-name, as Icecast answers a browser, and a server that passes an
  // endless stream off as a file of 10 GB.
  const std::array rows = {
      Row{"Icecast", {{"Server", "Icecast 2.4.4"}, {"Content-Length", "221183499"}}},
      Row{"icy-pub", {{"icy-pub", "0"}, {"Content-Length", "221183499"}}},
      Row{"a file of 10 GB", {{"Content-Length", "10000000000"}}},
  };
  run.lengthSeconds = 1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HttpResponse live = Answer(HttpFault::dripBody, 1);  // about a kilobyte a second
    live.headers = row.headers;
    server.Serve("/programme.mp3", live);
    bool recorded = false;
    EXPECT_EQ(ToNarrow(DownloadAudioFile(run, ToWide(url), part, recorded).text), "");
    EXPECT_TRUE(recorded);
    EXPECT_GT(ReadFile(part).size(), 0u);
    EXPECT_FALSE(Exists(kept));  // a recording is not resumed
  }
  // Streaming servers are told who asks: to a browser, Icecast announces a false length.
  for (HttpRequestRecord request : server.Requests()) {
    EXPECT_EQ(request.headers["user-agent"], "Airtrove/" AIRTROVE_VERSION);
  }
}

TEST_F(DownloadCaptureTest, AStreamIsBackOnlyWhenItsBytesAre) {
  // An Icecast server that sends its headers and closes, again and again.
  HttpResponse silent = Answer(HttpFault::closeInBody, 0);
  silent.headers["icy-name"] = "Radio";
  server.Serve("/programme.mp3", silent);
  run.lengthSeconds = 2;
  Outcome outcome = Download();
  EXPECT_EQ(ToNarrow(outcome.text), "* nothing was received from " + url);
  EXPECT_GE(server.Requests().size(), 2u);  // it was asked again
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const std::string& entry) {
                            return entry.starts_with("* the stream broke off");
                          }),
            1);
  for (const std::string& entry : entries) EXPECT_FALSE(entry.starts_with("the stream is back"));
}

TEST_F(DownloadCaptureTest, AWeakETagLeavesTheDateAsTheValidator) {
  HttpResponse cut = Answer(HttpFault::closeInBody, 1000);
  cut.headers["ETag"] = "W/\"v1\"";
  cut.headers["Last-Modified"] = kDate;
  server.Serve("/programme.mp3", cut);
  EXPECT_EQ(Download().kind, Outcome::Kind::failed);
  EXPECT_EQ(ReadFile(kept), kDate);
}

TEST_F(DownloadCaptureTest, AnAnswerWithoutALengthFailsAndLeavesNoPart) {
  // The server sends copies of the body until the client goes away, and no Content-Length.
  server.Serve("/programme.mp3", Answer(HttpFault::endlessBody));
  Outcome outcome = Download();
  EXPECT_EQ(outcome.kind, Outcome::Kind::failed);
  EXPECT_THAT(ToNarrow(outcome.text), HasSubstr(url));
  EXPECT_TRUE(Logged(ToNarrow(outcome.text)));
  EXPECT_FALSE(Exists(part));
}

class DownloadHlsBoundsTest : public DownloadCaptureTest {
 protected:
  Outcome DownloadPlaylist() {
    job.streamUrl = ToWide(server.Url("/prog.m3u8"));
    std::u16string liveUrl;
    return DownloadHls(job, run, u"Show.ts.part", liveUrl);
  }
};

TEST_F(DownloadHlsBoundsTest, APlaylistTooLongToReadWholeFails) {
  // The end stands first: what the playlist lists past 16 MB would go missing unnoticed.
  std::string text = "#EXTM3U\n#EXT-X-ENDLIST\n";
  while (text.size() <= (16u << 20)) {
    text += "#EXTINF:6,\nseg" + std::to_string(text.size()) + ".ts\n";
  }
  server.Serve("/prog.m3u8", text);
  Outcome outcome = DownloadPlaylist();
  EXPECT_EQ(ToNarrow(outcome.text), "* the playlist " + server.Url("/prog.m3u8") +
                                        " is longer than 16 MB: it cannot be read whole");
  EXPECT_TRUE(Logged(ToNarrow(outcome.text)));
  EXPECT_EQ(server.Requests().size(), 1u);  // no segment
}

TEST_F(DownloadHlsBoundsTest, ASegmentThatNeverEndsFailsOnceItHoldsMoreThanItsDurationCan) {
  server.Serve("/prog.m3u8", "#EXTM3U\n#EXTINF:6,\nseg0.ts\n#EXT-X-ENDLIST\n");
  HttpResponse endless = Answer(HttpFault::endlessBody);
  server.Serve("/seg0.ts", endless);
  Outcome outcome = DownloadPlaylist();
  // Four times 10 s (no less, whatever the segment announces) at 20 Mbit/s.
  EXPECT_EQ(ToNarrow(outcome.text),
            "* segment 1 of 1 (" + server.Url("/seg0.ts") +
                ") runs past 100000000 bytes, more than its duration can hold: the server does not "
                "end it");
  EXPECT_TRUE(Logged(ToNarrow(outcome.text)));
}

}  // namespace
}  // namespace airtrove::testing
