// The real "airtrove --serve" process on 127.0.0.1 over a folder of real LAME and AAC (MP4)
// episodes and the feed the job's feed writer made for them, read by real podcast clients (gpo,
// newsboat and podboat) and by a raw HTTP client for the requests no client would send.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "feed/update_podcast.h"
#include "job/job.h"
#include "job/last_run.h"
#include "tests/http_server.h"
#include "tests/support.h"
#include "util/text.h"

namespace airtrove {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::Process;
using testing::ScopedTempDir;

constexpr char kTitle[] = "Brassmoor Radio";
constexpr int kMissing = 77;  // fetch_with_podboat.py: the client is not installed

// How an episode of the folder is made.
enum class Made {
  lame,        // LAME's MP3 of a tone, as the job encodes one
  live,        // the same without LAME's Info frame, as a live recording is
  m4a,         // ffmpeg's AAC in MP4 with its index first, as the job keeps a station's AAC
  otherBytes,  // 20 MB of other bytes
};
struct EpisodeFile {
  std::string name;
  double seconds;  // of tone
  Made made;
};

// The episodes of the folder, in feed order.
const std::vector<EpisodeFile> kEpisodes = {
    {"Brassmoor Radio.[20260304].showrm.mp3", 40.0, Made::lame},
    {"Brassmoor Radio.[20260305].showrm.mp3", 23.5, Made::lame},
    {"Brassmoor Radio.[20260306].big.mp3", 0, Made::otherBytes},
    {"Brassmoor Radio.[20260308].showm4a.m4a", 31.0, Made::m4a},
    {"Brassmoor Radio.[20260309].live.mp3", 17.0, Made::live},
};
const std::string kBig = "Brassmoor Radio.[20260306].big.mp3";
const std::string kBigPath = "/Brassmoor%20Radio.%5B20260306%5D.big.mp3";
const std::string kFirstPath = "/Brassmoor%20Radio.%5B20260304%5D.showrm.mp3";
const std::string kM4aPath = "/Brassmoor%20Radio.%5B20260308%5D.showm4a.m4a";

// Episodes of the second feed whose names are not plain ASCII, and their paths on the server.
const std::vector<std::pair<std::string, std::string>> kOddNames = {
    {"Hostile.[20260102].caf\xE9.mp3", "/Hostile.%5B20260102%5D.caf%E9.mp3"},  // Latin-1
    {"Hostile.[20260103].caf\xC3\xA9.mp3", "/Hostile.%5B20260103%5D.caf%C3%A9.mp3"},
};

bool ToolsInstalled() {
  for (const char* tool : {"/usr/bin/ffmpeg", "/usr/bin/ffprobe", "/usr/bin/lame"}) {
    if (!testing::Exists(tool)) return false;
  }
  return true;
}

double ProbedSeconds(const std::string& path) {
  testing::RunResult probe = testing::RunToEnd({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                                                "format=duration", "-of", "csv=p=0", path});
  return probe.exitCode == 0 && !probe.out.empty() ? std::atof(probe.out.c_str()) : -1;
}

// Writes the feed of title for the folder with the job's own feed stage.
void WriteFeedWithTheJobsStage(const std::string& folder, const std::string& title) {
  JobSettings settings;
  settings.webpage = u"http://radio.example/brassmoor?day=1&x=2";
  settings.afterText = u"Today's programme";
  settings.title = ToWide(title);
  settings.directory = ToWide(folder);
  Job job = MakeJob(std::move(settings), u"/");
  RunContext run;
  Outcome outcome = UpdatePodcast(job, run);
  ASSERT_TRUE(outcome.IsDone()) << ToNarrow(outcome.text);
}

// The folder every test serves, made once: real episodes (kEpisodes), the feed, and what must
// never be served beside and around them.
class ServeFolder {
 public:
  ServeFolder() : folder_(dir_ / "My Podcasts") {
    std::filesystem::create_directories(folder_);
    for (const EpisodeFile& episode : kEpisodes) {
      std::string path = folder_ + "/" + episode.name;
      if (episode.made == Made::otherBytes) {
        std::string bytes(20 << 20, '\0');
        std::mt19937 random(12);
        for (char& byte : bytes) byte = static_cast<char>(random());
        testing::WriteFile(path, bytes);
        continue;
      }
      std::string wav = dir_ / "tone.wav";
      testing::RunResult tone =
          testing::RunToEnd({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=" + std::to_string(episode.seconds),
                             "-ac", "2", "-ar", "44100", wav});
      EXPECT_EQ(tone.exitCode, 0) << tone.err;
      std::vector<std::string> make = {"/usr/bin/lame", "--quiet", "-h", "-V9", "-c", wav, path};
      if (episode.made == Made::live) {
        make = {"/usr/bin/lame", "--quiet", "-t", "-b", "64", wav, path};
      } else if (episode.made == Made::m4a) {
        make = {
            "/usr/bin/ffmpeg", "-v",         "error", "-y", "-i", wav, "-c:a", "aac", "-b:a", "64k",
            "-movflags",       "+faststart", path};
      }
      testing::RunResult made = testing::RunToEnd(make);
      EXPECT_EQ(made.exitCode, 0) << made.err;
      std::filesystem::remove(wav);
    }
    WriteFeedWithTheJobsStage(folder_, kTitle);

    // Outside the folder; and inside it, a second feed that lists a link pointing out and
    // episodes named in bytes of every kind.
    testing::WriteFile(dir_ / "secret.mp3", "outside the served folder");
    symlink("../secret.mp3", (folder_ + "/Hostile.[20260101].link.mp3").c_str());
    for (const auto& [name, path] : kOddNames) testing::WriteFile(folder_ + "/" + name, name);
    WriteFeedWithTheJobsStage(folder_, "Hostile");
    // How the two jobs' last runs ended, as a run records it.
    RecordLastRun(MakeJob({u"", u"", u"", ToWide(kTitle), ToWide(folder_)}, u"/"),
                  Outcome::Kind::done, u"New episode " + ToWide(kBig));
    RecordLastRun(MakeJob({u"", u"", u"", u"Hostile", ToWide(folder_)}, u"/"),
                  Outcome::Kind::failed, u"* Failed to download <b>http://radio.example/</b>: 404");
    // Written after the feeds: an episode that a running job is still writing, and a feed being
    // written; neither is listed by a feed.
    testing::WriteFile(folder_ + "/Brassmoor Radio.[20260307].showrm.mp3", "being written");
    testing::WriteFile(folder_ + "/Brassmoor Radio.xml.4242.0.tmp", "<?xml?>");
  }

  const std::string& path() const { return folder_; }
  const std::string& root() const { return dir_.path(); }

 private:
  ScopedTempDir dir_;
  std::string folder_;
};

ServeFolder* served = nullptr;

// "airtrove --serve" on the folder, on a port the system chooses; stopped by the destructor.
class Server {
 public:
  explicit Server(std::vector<std::string> extra = {"--port", "0"},
                  const Process::Options& options = {}) {
    std::vector<std::string> argv = {testing::BinaryPath("airtrove"), "--serve", served->path()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    process_ = std::make_unique<Process>(argv, options);
    if (!process_->WaitForOutput("Stop with Ctrl+C.\n", std::chrono::seconds(20))) {
      ADD_FAILURE() << "the server did not start: " << process_->out() << process_->err();
      return;
    }
    std::smatch match;
    std::string out = process_->out();
    if (std::regex_search(out, match, std::regex("at http://127\\.0\\.0\\.1:([0-9]+)/\n"))) {
      port_ = std::stoi(match[1]);
    }
    // The addresses to subscribe to, for whoever reads the test's output.
    std::printf("%s", out.c_str());
  }
  ~Server() { Stop(SIGTERM); }

  int Stop(int signal) {
    if (stopped_) return exitCode_;
    process_->Signal(signal);
    exitCode_ = process_->Wait(std::chrono::seconds(20));
    stopped_ = true;
    return exitCode_;
  }

  int port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(port_); }
  Process& process() { return *process_; }

 private:
  std::unique_ptr<Process> process_;
  int port_ = 0;
  bool stopped_ = false;
  int exitCode_ = -1;
};

// One exchange over a new connection: the bytes sent as they are, the reply read to the end.
struct RawReply {
  bool answered = false;  // a status line came back
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// A connection to the server on 127.0.0.1 from the loopback address from (any of 127.0.0.0/8, so
// that one test can be several clients).
int Connect(int port, const char* from = nullptr) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  if (from != nullptr && (inet_pton(AF_INET, from, &source.sin_addr) != 1 ||
                          bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)) {
    close(fd);
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

RawReply ParseReply(const std::string& bytes) {
  RawReply reply;
  size_t headEnd = bytes.find("\r\n\r\n");
  if (bytes.rfind("HTTP/1.", 0) != 0 || headEnd == std::string::npos) return reply;
  reply.answered = true;
  reply.status = std::atoi(bytes.substr(9, 3).c_str());
  size_t line = bytes.find("\r\n") + 2;
  while (line < headEnd) {
    size_t end = bytes.find("\r\n", line);
    std::string field = bytes.substr(line, end - line);
    size_t colon = field.find(':');
    std::string name = field.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t value = field.find_first_not_of(' ', colon + 1);
    reply.headers[name] = value == std::string::npos ? "" : field.substr(value);
    line = end + 2;
  }
  reply.body = bytes.substr(headEnd + 4);
  return reply;
}

RawReply Exchange(int port, const std::string& request, int timeoutMs = 10000,
                  const char* from = nullptr) {
  int fd = Connect(port, from);
  if (fd < 0) return {};
  SendAll(fd, request);
  std::string bytes;
  char buffer[65536];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ParseReply(bytes);
}

std::string Request(const std::string& method, const std::string& target, const Server& server,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: " + server.Host() +
         "\r\nConnection: close\r\n" + extra + "\r\n";
}

class Serve : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ToolsInstalled()) served = new ServeFolder();
  }
  static void TearDownTestSuite() {
    delete served;
    served = nullptr;
  }
  void SetUp() override {
    if (served == nullptr) GTEST_SKIP() << "ffmpeg, ffprobe or lame is not installed";
  }
  std::string Episode(const std::string& name) const {
    return testing::ReadFile(served->path() + "/" + name);
  }
};

TEST_F(Serve, PrintsTheAddressesAndStopsCleanlyOnSignals) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    Server server;
    ASSERT_NE(server.port(), 0);
    std::string base = server.Url("/");
    EXPECT_THAT(server.process().out(),
                HasSubstr("Serving " + served->path() + " at " + base + "\n"));
    EXPECT_THAT(server.process().out(),
                HasSubstr("Subscribe to Brassmoor Radio: " + base + "Brassmoor%20Radio.xml\n"));
    EXPECT_THAT(server.process().out(),
                HasSubstr("Subscribe to Hostile: " + base + "Hostile.xml\n"));
    RawReply index = Exchange(server.port(), Request("GET", "/", server));
    EXPECT_EQ(index.status, 200);
    EXPECT_THAT(index.body, HasSubstr("<h2>Brassmoor Radio</h2>"));
    EXPECT_THAT(index.body, HasSubstr("<a href=\"" + base + "Brassmoor%20Radio.xml\">"));
    EXPECT_EQ(server.Stop(signal), 0);
    std::string out = server.process().out();
    EXPECT_THAT(out, HasSubstr("127.0.0.1 "));
    EXPECT_THAT(out,
                HasSubstr(" \"GET / HTTP/1.1\" 200 " + std::to_string(index.body.size()) + "\n"));
    EXPECT_THAT(out, ::testing::EndsWith("Stopped serving " + served->path() + "\n"));
    EXPECT_EQ(server.process().err(), "");
  }
}

TEST_F(Serve, TheFeedIsTheFileOnDiskWithServedAddressesAndDurations) {
  Server server;
  RawReply feed = Exchange(server.port(), Request("GET", "/Brassmoor%20Radio.xml", server));
  ASSERT_EQ(feed.status, 200);
  EXPECT_EQ(feed.headers["content-type"], "application/rss+xml; charset=utf-8");
  EXPECT_EQ(feed.headers["content-length"], std::to_string(feed.body.size()));

  // Each item of a real episode has a duration that ffprobe confirms, the big one none.
  std::string body = feed.body;
  std::regex durationLine(
      "  <itunes:duration>([0-9]+):([0-9]{2}):([0-9]{2})</itunes:duration>\r\n");
  std::vector<double> durations;
  for (std::smatch match; std::regex_search(body, match, durationLine);) {
    durations.push_back(std::stoi(match[1]) * 3600 + std::stoi(match[2]) * 60 +
                        std::stoi(match[3]));
    body.erase(static_cast<size_t>(match.position(0)), static_cast<size_t>(match.length(0)));
  }
  std::vector<double> probed;
  for (const EpisodeFile& episode : kEpisodes) {
    if (episode.made != Made::otherBytes) {
      probed.push_back(ProbedSeconds(served->path() + "/" + episode.name));
    }
  }
  ASSERT_EQ(durations.size(), probed.size()) << feed.body;
  for (size_t i = 0; i < probed.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(durations[i], probed[i], 1.0);
  }

  // Without them, with the served addresses put back and the titles a person reads, it is the
  // feed on disk.
  std::string disk = testing::ReadFile(served->path() + "/Brassmoor Radio.xml");
  std::string fileBase = ToFileUrl(ToWide(served->path())) + "/";
  for (size_t at = disk.find(fileBase); at != std::string::npos; at = disk.find(fileBase, at)) {
    disk.replace(at, fileBase.size(), server.Url("/"));
  }
  std::regex fileTitle(
      "<title>Brassmoor Radio\\.\\[2026030([0-9])\\]\\.[a-z0-9]+\\.(?:mp3|m4a)</title>");
  disk = std::regex_replace(disk, fileTitle, "<title>Brassmoor Radio, $1 March 2026</title>");
  EXPECT_EQ(body, disk);
  EXPECT_THAT(feed.body, HasSubstr("<enclosure url=\"" + server.Url(kFirstPath) + "\" length=\"" +
                                   std::to_string(Episode(kEpisodes[0].name).size()) +
                                   "\" type=\"audio/mpeg\"/>"));
  // An episode of AAC in MP4 is served as such.
  EXPECT_THAT(feed.body, HasSubstr("<enclosure url=\"" + server.Url(kM4aPath) + "\" length=\"" +
                                   std::to_string(Episode(kEpisodes[3].name).size()) +
                                   "\" type=\"audio/mp4\"/>"));
  RawReply m4a = Exchange(server.port(), Request("GET", kM4aPath, server));
  EXPECT_EQ(m4a.status, 200);
  EXPECT_EQ(m4a.headers["content-type"], "audio/mp4");
  EXPECT_TRUE(m4a.body == Episode(kEpisodes[3].name));

  // The host as the client named it.
  RawReply named = Exchange(server.port(),
                            "GET /Brassmoor%20Radio.xml HTTP/1.1\r\nHost: "
                            "localhost:" +
                                std::to_string(server.port()) + "\r\nConnection: close\r\n\r\n");
  EXPECT_THAT(named.body, HasSubstr("<guid isPermaLink=\"true\">http://localhost:" +
                                    std::to_string(server.port()) + kFirstPath + "</guid>"));
  // HTTP/1.0 without a Host: the address the request came in on.
  RawReply old = Exchange(server.port(), "GET /Brassmoor%20Radio.xml HTTP/1.0\r\n\r\n");
  EXPECT_THAT(old.body, HasSubstr(server.Url(kFirstPath)));
}

TEST_F(Serve, GpodderSubscribesAndDownloadsEveryEpisodeByteForByte) {
  if (!testing::Exists("/usr/bin/gpo")) GTEST_SKIP() << "gpodder (gpo) is not installed";
  Server server;
  ScopedTempDir home;
  testing::Process::Options options;
  options.env = {{"HOME", home.path()},
                 {"GPODDER_HOME", home / "gpodder"},
                 {"GPODDER_DOWNLOAD_DIR", home / "downloads"}};
  options.cwd = home.path();
  std::string feedUrl = server.Url("/Brassmoor%20Radio.xml");
  testing::RunResult subscribe = testing::RunToEnd({"/usr/bin/gpo", "subscribe", feedUrl}, options);
  ASSERT_THAT(subscribe.out, HasSubstr("Successfully added")) << subscribe.out << subscribe.err;
  testing::RunResult download = testing::RunToEnd({"/usr/bin/gpo", "download"}, options);
  EXPECT_EQ(download.exitCode, 0) << download.err;
  EXPECT_THAT(download.out, HasSubstr("5 episodes downloaded")) << download.out << download.err;

  std::string folder = home / ("downloads/" + std::string(kTitle));
  ASSERT_TRUE(testing::Exists(folder)) << download.out << download.err;
  std::vector<std::string> expected;
  for (const EpisodeFile& episode : kEpisodes) expected.push_back(episode.name);
  EXPECT_EQ(testing::ListFolder(folder), expected);
  for (const std::string& name : expected) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(testing::ReadFile(folder + "/" + name) == Episode(name));
  }
}

TEST_F(Serve, PodboatFetchesAnEpisodeThatNewsboatFoundInTheFeed) {
  Server server;
  ScopedTempDir work;
  testing::RunResult fetched = testing::RunToEnd(
      {"/usr/bin/python3", AIRTROVE_SOURCE_DIR "/serve/testdata/fetch_with_podboat.py",
       server.Url("/Brassmoor%20Radio.xml"), work.path()});
  if (fetched.exitCode == kMissing) GTEST_SKIP() << fetched.out;
  ASSERT_EQ(fetched.exitCode, 0) << fetched.out << fetched.err;
  EXPECT_EQ(fetched.out, server.Url(kFirstPath) + "\n" + work / "downloads/episode.mp3\n");
  EXPECT_TRUE(testing::ReadFile(work / "downloads/episode.mp3") == Episode(kEpisodes[0].name));
}

// The first page in a real browser (headless Chromium, the page's scripts off): the programmes
// with their episodes, and a player that plays an episode from the server.
TEST_F(Serve, ABrowserShowsTheProgrammesAndPlaysAnEpisode) {
  Server server;
  ScopedTempDir profile;
  const std::string episode = server.Url(kFirstPath);
  testing::RunResult browser = testing::RunToEnd(
      {"/usr/bin/python3", AIRTROVE_SOURCE_DIR "/serve/testdata/play_in_chromium.py",
       server.Url("/"), episode, profile.path()});
  if (browser.exitCode == kMissing) GTEST_SKIP() << browser.out;
  ASSERT_EQ(browser.exitCode, 0) << browser.out << browser.err;
  const std::string& facts = browser.out;
  EXPECT_THAT(facts, HasSubstr("\"title\": \"Podcasts - Airtrove\""));
  // Each programme, and its episodes newest first as a podcast app titles them.
  EXPECT_THAT(facts, HasSubstr("\"headings\": [\"Brassmoor Radio\", \"Brassmoor Radio, 9 March "
                               "2026\", \"Brassmoor Radio, 8 March 2026\", \"Brassmoor Radio, 6 "
                               "March 2026\", \"Brassmoor Radio, 5 March 2026\", \"Brassmoor "
                               "Radio, 4 March 2026\", \"Hostile\""));
  EXPECT_THAT(facts, ::testing::ContainsRegex(
                         "\"runs\": \\[\"The last run made a new episode \\([^)]+\\)\", \"The "
                         "last run failed \\([^)]+\\): \\* Failed to download <b>http://radio"
                         "\\.example/</b>: 404\"\\]"));
  EXPECT_THAT(facts, HasSubstr("\"players\": [\"" +
                               server.Url("/Brassmoor%20Radio.%5B20260309%5D.live.mp3") + "\", \"" +
                               server.Url("/Brassmoor%20Radio.%5B20260308%5D.showm4a.m4a") +
                               "\", \"" + server.Url(kBigPath) + "\", \"" +
                               server.Url("/Brassmoor%20Radio.%5B20260305%5D.showrm.mp3") +
                               "\", \"" + episode + "\""));
  // The player played the episode from the server.
  std::smatch played;
  ASSERT_TRUE(std::regex_search(
      facts, played,
      std::regex("\"played\": \\{\"currentTime\": ([0-9.]+), \"paused\": false, \"error\": "
                 "null\\}")))
      << facts;
  EXPECT_GT(std::stod(played[1]), 2.0);
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  std::string log = server.process().out();
  EXPECT_THAT(log, ::testing::ContainsRegex("\"GET / HTTP/1.1\" 200 [0-9]+\n"));
  EXPECT_THAT(log, ::testing::ContainsRegex(
                       "\"GET " + std::regex_replace(kFirstPath, std::regex("[.\\[\\]%]"), "\\$&") +
                       " HTTP/1.1\" 20[06] [0-9]+\n"));
  // The page loads no episode before it is played.
  EXPECT_THAT(log, Not(HasSubstr("\"GET " + kBigPath)));
}

TEST_F(Serve, HeadAndRangesGiveTheRightBytesAndHeaders) {
  Server server;
  const std::string big = Episode(kBig);
  RawReply get = Exchange(server.port(), Request("GET", kBigPath, server));
  ASSERT_EQ(get.status, 200);
  EXPECT_TRUE(get.body == big);
  EXPECT_EQ(get.headers["content-length"], std::to_string(big.size()));
  EXPECT_EQ(get.headers["content-type"], "audio/mpeg");
  EXPECT_EQ(get.headers["accept-ranges"], "bytes");
  struct stat info;
  ASSERT_EQ(stat((served->path() + "/" + kBig).c_str(), &info), 0);
  char modified[64];
  std::strftime(modified, sizeof modified, "%a, %d %b %Y %H:%M:%S GMT",
                std::gmtime(&info.st_mtim.tv_sec));
  EXPECT_EQ(get.headers["last-modified"], modified);
  ASSERT_THAT(get.headers["etag"], ::testing::MatchesRegex("\"[0-9a-f.-]+\""));

  RawReply head = Exchange(server.port(), Request("HEAD", kBigPath, server));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  for (const char* name :
       {"content-length", "content-type", "etag", "last-modified", "accept-ranges"}) {
    EXPECT_EQ(head.headers[name], get.headers[name]) << name;
  }

  struct Row {
    std::string range;
    int status;
    uint64_t first, length;
  };
  const uint64_t size = big.size();
  const std::vector<Row> rows = {
      {"bytes=0-0", 206, 0, 1},
      {"bytes=1000-1999", 206, 1000, 1000},
      {"bytes=" + std::to_string(size - 5) + "-", 206, size - 5, 5},
      {"bytes=-7", 206, size - 7, 7},
      {"bytes=10000000-99999999999", 206, 10000000, size - 10000000},
      {"bytes=" + std::to_string(size) + "-", 416, 0, 0},
      {"bytes=5-1", 200, 0, size},
      {"bytes=0-1,4-5", 200, 0, size},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.range);
    RawReply part =
        Exchange(server.port(), Request("GET", kBigPath, server, "Range: " + row.range + "\r\n"));
    EXPECT_EQ(part.status, row.status);
    if (row.status == 416) {
      EXPECT_EQ(part.headers["content-range"], "bytes */" + std::to_string(size));
      continue;
    }
    EXPECT_EQ(part.body.size(), row.length);
    EXPECT_TRUE(part.body == big.substr(row.first, row.length));
    if (row.status == 206) {
      EXPECT_EQ(part.headers["content-range"], "bytes " + std::to_string(row.first) + "-" +
                                                   std::to_string(row.first + row.length - 1) +
                                                   "/" + std::to_string(size));
    }
  }
  // Resuming: the range of the same file, or the whole file when it changed.
  RawReply resumed = Exchange(
      server.port(), Request("GET", kBigPath, server,
                             "Range: bytes=100-\r\nIf-Range: " + get.headers["etag"] + "\r\n"));
  EXPECT_EQ(resumed.status, 206);
  EXPECT_EQ(resumed.body.size(), size - 100);
  RawReply restarted =
      Exchange(server.port(),
               Request("GET", kBigPath, server, "Range: bytes=100-\r\nIf-Range: \"old\"\r\n"));
  EXPECT_EQ(restarted.status, 200);
  EXPECT_EQ(restarted.body.size(), size);
  RawReply unchanged =
      Exchange(server.port(),
               Request("GET", kBigPath, server, "If-None-Match: " + get.headers["etag"] + "\r\n"));
  EXPECT_EQ(unchanged.status, 304);
  EXPECT_EQ(unchanged.body, "");
  // The length of what the client has is not 0: a 304 says none.
  EXPECT_EQ(unchanged.headers.count("content-length"), 0u);
  EXPECT_EQ(unchanged.headers.count("transfer-encoding"), 0u);
  EXPECT_EQ(unchanged.headers["etag"], get.headers["etag"]);

  // A connection kept alive carries several requests.
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  std::string twice = "HEAD " + kBigPath + " HTTP/1.1\r\nHost: " + server.Host() + "\r\n\r\n";
  ASSERT_TRUE(SendAll(fd, twice + twice));
  std::string bytes;
  char buffer[4096];
  for (int polls = 0; polls < 50 && bytes.find("HTTP/1.1 200", bytes.find("HTTP/1.1 200") + 1) ==
                                        std::string::npos;
       ++polls) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  EXPECT_NE(bytes.find("HTTP/1.1 200", bytes.find("HTTP/1.1 200") + 1), std::string::npos) << bytes;
}

// Reports whether anything opened or read a file of a folder while the object lived: inotify
// on the folder itself (not its subfolders).
class OpenWatch {
 public:
  explicit OpenWatch(const std::string& folder) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_ACCESS);
  }
  ~OpenWatch() { close(fd_); }
  /// The names of the entries opened or read, but ignore.
  std::vector<std::string> Touched(const std::string& ignore) {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[65536];
    ssize_t got;
    while ((got = read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        std::string name = event->len > 0 ? event->name : "(the folder itself)";
        if (name != ignore) names.push_back(name);
        at += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_ = -1;
};

TEST_F(Serve, HostileRequestsGet4xxAndNothingOutsideTheFolderIsRead) {
  Server server;
  OpenWatch watch(served->root());
  struct Row {
    std::string what;
    std::string request;
    int status;
  };
  auto get = [&](const std::string& target) { return Request("GET", target, server); };
  const std::string kClose = "Host: x\r\nConnection: close\r\n\r\n";
  const std::vector<Row> rows = {
      {"../", get("/../secret.mp3"), 400},
      {"../ deeper", get("/My%20Podcasts/../../secret.mp3"), 400},
      {"%2e%2e/", get("/%2e%2e/secret.mp3"), 400},
      {"%2E%2E%2F", get("/%2E%2E%2Fsecret.mp3"), 400},
      {"..%2f", get("/..%2fsecret.mp3"), 400},
      {"%2f", get("/%2fetc%2fpasswd"), 400},
      {"%5c", get("/..%5csecret.mp3"), 400},
      {"%00", get("/Brassmoor%20Radio.xml%00"), 400},
      {"absolute path", get("/etc/passwd"), 404},
      {"absolute path, doubled slash", get("//etc/passwd"), 404},
      {"absolute path as the target", get("/tmp/../etc/passwd"), 400},
      {"absolute form", get("http://127.0.0.1/../secret.mp3"), 400},
      {"target without slash", get("secret.mp3"), 400},
      {"symlink pointing outside, listed by a feed", get("/Hostile.%5B20260101%5D.link.mp3"), 404},
      {"episode no feed lists (being written)", get("/Brassmoor%20Radio.%5B20260307%5D.showrm.mp3"),
       404},
      {"feed being written", get("/Brassmoor%20Radio.xml.4242.0.tmp"), 404},
      {"the job's lock file", get("/.Brassmoor%20Radio.lock"), 404},
      {"the record of the job's last run", get("/.Brassmoor%20Radio.last-run"), 404},
      {"a subfolder", get("/My%20Podcasts/"), 404},
      {"100 KB path", get("/" + std::string(100 * 1024, 'a')), 414},
      {"100 KB of dots", get("/" + std::string(100 * 1024, '.')), 414},
      {"POST", Request("POST", kFirstPath, server, "Content-Length: 5\r\n") + "hello", 405},
      {"PUT", Request("PUT", "/new.mp3", server, "Content-Length: 3\r\n") + "abc", 405},
      {"DELETE", Request("DELETE", kFirstPath, server), 405},
      {"OPTIONS", Request("OPTIONS", "*", server), 405},
      {"request line with an extra word", "GET / HTTP/1.1 extra\r\n" + kClose, 400},
      {"request line with a space in the target", "GET /a b HTTP/1.1\r\n" + kClose, 400},
      {"request line without a version", "GET /\r\n\r\n", 400},
      {"request line with a broken version", "GET / HTTP/one\r\n" + kClose, 400},
      {"Host that cannot be an address",
       "GET /Brassmoor%20Radio.xml HTTP/1.1\r\nHost: \"><script>alert(1)</script>\r\n"
       "Connection: close\r\n\r\n",
       400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RawReply reply = Exchange(server.port(), row.request);
    ASSERT_TRUE(reply.answered);
    EXPECT_EQ(reply.status, row.status);
    EXPECT_THAT(reply.body, Not(HasSubstr("outside the served folder")));
  }
  // Lines that are not even a method and a target: the library closes such a connection, mostly
  // without an answer (or keeps it until its time-out), and never serves anything on it.
  for (std::string line :
       {std::string("GARBAGE\r\n\r\n"), std::string("GET\r\n\r\n"), std::string("\r\n\r\nGET\r\n"),
        std::string("\0\x01\x02\r\n\r\n", 7), std::string(5000, 'x') + "\r\n\r\n"}) {
    SCOPED_TRACE(line.substr(0, 20));
    RawReply reply = Exchange(server.port(), line, 1000);
    if (reply.answered) {
      EXPECT_EQ(reply.status, 400);
    }
  }
  // A request line that arrives in pieces is one all the same.
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  std::string request = Request("HEAD", kFirstPath, server);
  SendAll(fd, request.substr(0, 6));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  SendAll(fd, request.substr(6));
  char buffer[4096];
  std::string answer;
  for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, got);
  close(fd);
  EXPECT_EQ(ParseReply(answer).status, 200) << answer;
  // Still serving, and nothing but the served folder itself was opened among its neighbours.
  EXPECT_EQ(Exchange(server.port(), get(kFirstPath)).status, 200);
  EXPECT_EQ(watch.Touched("My Podcasts"), std::vector<std::string>{});
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  EXPECT_THAT(server.process().out(), HasSubstr("\"GET /..%2fsecret.mp3 HTTP/1.1\" 400 "));
}

TEST_F(Serve, EpisodesAreServedByTheBytesOfTheirNames) {
  Server server;
  RawReply feed = Exchange(server.port(), Request("GET", "/Hostile.xml", server));
  ASSERT_EQ(feed.status, 200);
  for (const auto& [name, path] : kOddNames) {
    SCOPED_TRACE(path);
    EXPECT_THAT(feed.body, HasSubstr("<enclosure url=\"" + server.Url(path) + "\""));
    RawReply episode = Exchange(server.port(), Request("GET", path, server));
    EXPECT_EQ(episode.status, 200);
    EXPECT_EQ(episode.body, name);
  }
}

// Whether the server has closed the connection (its end of the stream came, or a reset).
bool ClosedByServer(int fd) {
  char byte;
  ssize_t got = recv(fd, &byte, 1, MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// How many of the connections the server has closed, once that number has stayed the same for
// a while (the server closes the ones it refuses as soon as it has accepted them).
size_t ClosedOnceSettled(const std::vector<int>& connections) {
  size_t closed = 0;
  for (int unchanged = 0, polls = 0; unchanged < 5 && polls < 100; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t now = 0;
    for (int fd : connections) now += ClosedByServer(fd) ? 1 : 0;
    unchanged = now == closed ? unchanged + 1 : 0;
    closed = now;
  }
  return closed;
}

// The first of a few tries (the server may still be seeing earlier connections go).
RawReply ExchangeOnceServed(int port, const std::string& request, const char* from = nullptr) {
  RawReply reply;
  for (int attempt = 0; attempt < 50 && !reply.answered; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply = Exchange(port, request, 2000, from);
  }
  return reply;
}

// How many descriptors the process has open.
size_t OpenDescriptors(pid_t pid) {
  std::filesystem::directory_iterator entries("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

TEST_F(Serve, BurstsAreRefusedOrShedAndASignalStillStopsIt) {
  // 256 descriptors: few enough that a few hundred connections reach every bound.
  Process::Options fewDescriptors;
  fewDescriptors.prefix = {"/usr/bin/prlimit", "--nofile=256", "--"};
  Server server({"--port", "0"}, fewDescriptors);
  ASSERT_NE(server.port(), 0);
  const std::string feed = Request("GET", "/Brassmoor%20Radio.xml", server);
  const pid_t pid = server.process().pid();
  const size_t idle = OpenDescriptors(pid);

  // A burst from ten addresses, more than the server takes at once, half of it in the middle of
  // a request, abandoned: the server answers again.
  std::vector<int> burst;
  for (int i = 0; i < 300; ++i) {
    std::string from = "127.0.0." + std::to_string(10 + i % 10);
    int fd = Connect(server.port(), from.c_str());
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) SendAll(fd, feed.substr(0, 20));
    burst.push_back(fd);
  }
  for (int fd : burst) close(fd);
  EXPECT_EQ(ExchangeOnceServed(server.port(), feed).status, 200);
  // The server lets go of every connection of the burst (on a busy machine that can take a
  // while), so that the slowloris below meets only its limit for one address.
  for (int polls = 0; polls < 200 && OpenDescriptors(pid) > idle; ++polls) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_LE(OpenDescriptors(pid), idle);

  // A slowloris from one address: requests begun and never finished. The server keeps its share
  // for one address and closes the others at once; other addresses are served meanwhile.
  constexpr size_t kSlow = 100;
  std::vector<int> slow;
  for (size_t i = 0; i < kSlow; ++i) {
    int fd = Connect(server.port(), "127.0.0.1");
    ASSERT_GE(fd, 0);
    SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n");
    slow.push_back(fd);
  }
  size_t held = kSlow - ClosedOnceSettled(slow);
  EXPECT_GT(held, 0u);
  EXPECT_LE(held, 32u);
  EXPECT_EQ(ExchangeOnceServed(server.port(), feed, "127.0.0.2").status, 200);
  EXPECT_FALSE(Exchange(server.port(), feed, 1000, "127.0.0.1").answered);

  // A signal ends it at once, the slowloris still there.
  server.process().Signal(SIGTERM);
  EXPECT_EQ(server.process().Wait(std::chrono::seconds(1)), 0);
  EXPECT_THAT(server.process().out(),
              ::testing::EndsWith("Stopped serving " + served->path() + "\n"));
  for (int fd : slow) close(fd);
}

// Sends request on a connection kept alive and reads one reply to it, its body by its length.
RawReply Ask(int fd, const std::string& request) {
  SendAll(fd, request);
  std::string bytes;
  char buffer[65536];
  auto complete = [&] {
    size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos) return false;
    RawReply head = ParseReply(bytes.substr(0, end + 4));
    return bytes.size() >= end + 4 + std::stoul("0" + head.headers["content-length"]);
  };
  for (int polls = 0; polls < 100 && !complete(); ++polls) {
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, 100) <= 0) continue;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return ParseReply(bytes);
}

// The lowest descriptor number that the process has free: the one it would open next.
int LowestFreeDescriptor(pid_t pid) {
  std::set<int> open;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    open.insert(std::stoi(entry.path().filename().string()));
  }
  int free = 0;
  while (open.count(free) > 0) ++free;
  return free;
}

TEST_F(Serve, OutOfDescriptorsItAnswers503AndNot404) {
  Server server;
  int fd = Connect(server.port());
  ASSERT_GE(fd, 0);
  auto get = [&](const std::string& path) {
    return "GET " + path + " HTTP/1.1\r\nHost: " + server.Host() + "\r\n\r\n";
  };
  ASSERT_EQ(Ask(fd, get("/")).status, 200);  // the connection is the server's now
  // From here every descriptor the server opens would be beyond its limit.
  pid_t pid = server.process().pid();
  rlimit before{};
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = static_cast<rlim_t>(LowestFreeDescriptor(pid));
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr), 0);
  for (const std::string& path :
       {std::string("/"), std::string("/Brassmoor%20Radio.xml"), kFirstPath, kOddNames[0].second}) {
    SCOPED_TRACE(path);
    RawReply reply = Ask(fd, get(path));
    EXPECT_EQ(reply.status, 503);
    EXPECT_EQ(reply.headers["retry-after"], "5");
  }
  ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &before, nullptr), 0);
  EXPECT_EQ(Ask(fd, get(kFirstPath)).status, 200);
  close(fd);
  EXPECT_EQ(ExchangeOnceServed(server.port(), Request("GET", "/", server)).status, 200);
}

TEST_F(Serve, TwoClientsDownloadAtOnce) {
  Server server;
  const std::string big = Episode(kBig);
  // The first client reads a little, then waits while the second one downloads the whole file.
  int slow = Connect(server.port());
  ASSERT_GE(slow, 0);
  ASSERT_TRUE(SendAll(slow, Request("GET", kBigPath, server)));
  std::string slowBytes;
  char buffer[65536];
  while (slowBytes.size() < 1024 * 1024) {
    ssize_t got = recv(slow, buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    slowBytes.append(buffer, static_cast<size_t>(got));
  }
  std::atomic<bool> fastDone{false};
  RawReply fast;
  std::thread second([&] {
    fast = Exchange(server.port(), Request("GET", kBigPath, server), 60000);
    fastDone = true;
  });
  second.join();
  EXPECT_TRUE(fastDone);
  EXPECT_EQ(fast.status, 200);
  EXPECT_TRUE(fast.body == big);
  // The first one goes on where it stopped.
  ssize_t got;
  while ((got = recv(slow, buffer, sizeof buffer, 0)) > 0) {
    slowBytes.append(buffer, static_cast<size_t>(got));
  }
  close(slow);
  RawReply first = ParseReply(slowBytes);
  EXPECT_EQ(first.status, 200);
  EXPECT_TRUE(first.body == big);
}

TEST_F(Serve, WrongArgumentsAndABusyPortExitTwo) {
  testing::RunResult missing =
      testing::RunToEnd({testing::BinaryPath("airtrove"), "--serve", served->root() + "/nowhere"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_THAT(missing.err, HasSubstr("cannot serve " + served->root() + "/nowhere: No such file"));
  testing::RunResult wrong = testing::RunToEnd(
      {testing::BinaryPath("airtrove"), "--serve", served->path(), "--port", "x"});
  EXPECT_EQ(wrong.exitCode, 2);
  EXPECT_THAT(wrong.err, HasSubstr("not a port number: x\nUsage: airtrove --serve DIRECTORY"));
  testing::HttpServer busy;
  testing::RunResult taken =
      testing::RunToEnd({testing::BinaryPath("airtrove"), "--serve", served->path(), "--port",
                         std::to_string(busy.port())});
  EXPECT_EQ(taken.exitCode, 2);
  EXPECT_THAT(taken.err,
              HasSubstr("cannot listen on 127.0.0.1 port " + std::to_string(busy.port())));
  EXPECT_THAT(taken.err,
              HasSubstr("\nAnother program uses that port: pick another with --port N.\n"));
}

}  // namespace
}  // namespace airtrove
