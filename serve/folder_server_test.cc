// The server's answers for a real folder, without the network: what is served, how, and the
// refusals.
#include "serve/folder_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "feed/update_podcast.h"
#include "job/last_run.h"
#include "media/media_samples.h"
#include "serve/http_fields.h"
#include "tests/support.h"
#include "util/calendar.h"
#include "util/text.h"

namespace airtrove {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::ScopedTempDir;
using Reply = platform::HttpService::Reply;
using Request = platform::HttpService::Request;

constexpr platform::CivilTime kBuildTime{2026, 3, 2, 10, 8, 5, 9};
constexpr char kFirst[] = "Show & Tell.[20070106].z.mp3";
constexpr char kSecond[] = "Show & Tell.[20070113].y.mp3";

// The first frame of an MP3 with an Info header: 100 frames of 1152 samples at 44.1 kHz.
std::string InfoFrame() {
  std::string frame = "\xFF\xFB\x90\x64" + std::string(413, '\0');
  frame.replace(4 + 32, 12, std::string("Info\0\0\0\x01\0\0\0\x64", 12));
  return frame;
}

// A folder with a feed of two episodes written by the feed writer, and files that are no episodes.
class ServedFolder {
 public:
  // folder_ is built from dir_, which works only because dir_ is declared before folder_ and so is
  // constructed first; swapping the two members would read an unconstructed directory.
  ServedFolder() : folder_(dir_ / "My Podcasts") {
    mkdir(folder_.c_str(), 0755);
    // Only the first episode starts with an Info frame, so only it gets a duration in the served
    // feed; its file is 4 + 413 + 5,000 = 5,417 bytes, the total the range tests expect.
    first_ = InfoFrame() + std::string(5000, 'a');
    second_ = std::string(3000, 'b');
    testing::WriteFile(folder_ + "/" + kFirst, first_);
    testing::WriteFile(folder_ + "/" + kSecond, second_);
    // The feed lists only these two files, so the other files written below are never served as
    // episodes.
    WriteFeed(u"Show & Tell", {kFirst, kSecond}, ToWide(folder_));
    // Beside the episodes: what the job and others leave in the folder.
    testing::WriteFile(folder_ + "/Show & Tell.[20070120].new.mp3", "being written");
    testing::WriteFile(folder_ + "/Show & Tell.xml.123.0.tmp", "a feed being written");
    testing::WriteFile(folder_ + "/.Show & Tell.lock", "");
    testing::WriteFile(folder_ + "/.Show & Tell.last-run",
                       "2026-03-04T07:45:12+01:00 done\nNew episode\n");
    testing::WriteFile(folder_ + "/notes.xml", "<?xml version=\"1.0\"?><notes/>");
    // This file lies beside the folder, not in it; later tests point links at it and expect 404.
    testing::WriteFile(dir_ / "secret.mp3", "outside the folder");
  }

  // Writes NAME.xml into the folder with the feed writer, using file addresses under the folder
  // given, which need not be this one; the server turns them into addresses on the client's host.
  void WriteFeed(const std::u16string& title, const std::vector<std::string>& episodes,
                 const std::u16string& folder) {
    FeedSource source{title, u"http://radio.example/", folder, kBuildTime, {}};
    for (const std::string& name : episodes) {
      std::u16string wide = ToWide(name);
      // The date is cut from the file name: for "Show & Tell.[20070106].z.mp3" the title has 11
      // characters, so skipping 11 + 2 (the "." and "[") leaves "20070106". The served feed later
      // shows "length=\"1\"" for each enclosure.
      source.episodes.push_back({{wide.substr(title.size() + 2, 8), wide, name, 1}, {}});
    }
    testing::WriteFile(folder_ + "/" + ToNarrow(title) + ".xml",
                       FeedDocument(source, kFileAddressBase));
  }

  // EXPECT_TRUE marks the test failed when the folder cannot be opened, but a server is still
  // returned, so the following expectations fail too.
  FolderServer Server(const std::string& path = {}) const {
    platform::Folder folder;
    EXPECT_TRUE(folder.Open(path.empty() ? folder_ : path));
    return FolderServer(std::move(folder));
  }

  const std::string& folder() const { return folder_; }
  const ScopedTempDir& dir() const { return dir_; }
  const std::string& first() const { return first_; }

 private:
  ScopedTempDir dir_;
  std::string folder_;
  std::string first_, second_;
};

Request Get(std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Request request;
  request.method = "GET";
  request.path = std::move(path);
  request.version = "HTTP/1.1";
  request.client = "127.0.0.1";
  request.host = "127.0.0.1:8417";
  request.headers = std::move(headers);
  return request;
}

std::string HeaderOf(const Reply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers) {
    if (key == name) return value;
  }
  // A missing header gives "(none)", which no real value equals, so comparisons fail instead of
  // matching an empty string.
  return "(none)";
}

// The bytes a reply sends: its body, or its part of the file.
std::string Sent(const Reply& reply) {
  if (!reply.file) return reply.body;
  // A failed read yields "(error)", so the comparison fails visibly instead of crashing.
  return reply.file->ReadAt(reply.offset, static_cast<size_t>(reply.length)).value_or("(error)");
}

// The first episode's name percent-encoded: the space, "&", "[" and "]" all become escapes.
const std::string kFirstPath = "/Show%20%26%20Tell.%5B20070106%5D.z.mp3";

TEST(FolderServer, ServesTheFeedWithAddressesOnTheHostTheClientNamed) {
  ServedFolder folder;
  FolderServer server = folder.Server();
  EXPECT_EQ(server.FeedNames(), std::vector<std::string>{"Show & Tell.xml"});

  Request request = Get("/Show%20%26%20Tell.xml");
  request.host = "radio.lan:8417";
  Reply reply = server.Handle(request);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "application/rss+xml; charset=utf-8");
  std::string disk = testing::ReadFile(folder.folder() + "/Show & Tell.xml");
  std::string expected = disk;
  std::string fileBase = ToFileUrl(ToWide(folder.folder())) + "/";
  // Each file address base in the stored feed becomes the base for the host the client named; the
  // search resumes at the replaced spot, whose new text never contains the file base again.
  for (size_t at = expected.find(fileBase); at != std::string::npos;
       at = expected.find(fileBase, at)) {
    expected.replace(at, fileBase.size(), "http://radio.lan:8417/");
  }
  // The first episode announces 100 frames of 1152 samples at 44.1 kHz: 2.6 s.
  size_t firstItemEnd = expected.find("</item>");
  // The duration element goes only into the first item, since the second file has no Info frame to
  // read a length from.
  expected.insert(firstItemEnd, "  <itunes:duration>0:00:03</itunes:duration>\r\n");
  // Each item's title as a podcast app shows it.
  for (const auto& [file, readable] :
       {std::pair<std::string, std::string>{"<title>Show &amp; Tell.[20070106].z.mp3</title>",
                                            "<title>Show &amp; Tell, 6 January 2007</title>"},
        {"<title>Show &amp; Tell.[20070113].y.mp3</title>",
         "<title>Show &amp; Tell, 13 January 2007</title>"}}) {
    // Each item title changes from the file name to the title and the bracketed date written out,
    // as the server serves it.
    expected.replace(expected.find(file), file.size(), readable);
  }
  EXPECT_EQ(reply.body, expected);
  EXPECT_THAT(reply.body,
              HasSubstr("<enclosure url=\"http://radio.lan:8417/Show%20%26%20Tell.%5B20070106%5D"
                        ".z.mp3\" length=\"1\" type=\"audio/mpeg\"/>"));

  // Conditional requests: the same feed again is not sent again.
  std::string etag = HeaderOf(reply, "ETag");
  // The ETag came from the reply for radio.lan; for the default host the body differs, so the tag
  // does not match and the feed is sent in full.
  EXPECT_EQ(server.Handle(Get("/Show%20%26%20Tell.xml", {{"if-none-match", etag}})).status, 200)
      << "the host differs, so does the feed";
  request.headers = {{"if-none-match", etag}};
  Reply again = server.Handle(request);
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  // The feed's own Last-Modified value, sent back as If-Modified-Since, also makes the server
  // answer 304.
  request.headers = {{"if-modified-since", HeaderOf(reply, "Last-Modified")}};
  EXPECT_EQ(server.Handle(request).status, 304);

  // A Host that cannot go into an address is refused.
  request.headers.clear();
  // Quotes and angle brackets cannot be part of an address, so the feed is refused rather than
  // built with them.
  request.host = "x\"><script>";
  EXPECT_EQ(server.Handle(request).status, 400);
}

TEST(FolderServer, TheFeedFollowsItsEpisodesFiles) {
  ServedFolder folder;
  FolderServer server = folder.Server();
  Reply first = server.Handle(Get("/Show%20%26%20Tell.xml"));
  EXPECT_THAT(first.body, HasSubstr("<itunes:duration>0:00:03</itunes:duration>"));
  // A second request with nothing changed gives the same body.
  EXPECT_EQ(server.Handle(Get("/Show%20%26%20Tell.xml")).body, first.body);
  // The same episode made again, longer, without the feed being rewritten: 2,000 frames.
  std::string longer = InfoFrame();
  // Only these four bytes of the copied frame change, so the file keeps its Info header but
  // announces 2,000 frames: 2,000 × 1152 / 44,100 ≈ 52.2 s, shown as 0:00:52.
  longer.replace(4 + 32 + 8, 4, std::string("\0\0\x07\xD0", 4));
  // Only the episode file changes, not the feed, so the new duration below shows that the served
  // feed follows the episode's file status as well as the feed's.
  testing::WriteFile(folder.folder() + "/" + kFirst, longer + std::string(7000, 'c'));
  Reply again = server.Handle(Get("/Show%20%26%20Tell.xml"));
  EXPECT_THAT(again.body, HasSubstr("<itunes:duration>0:00:52</itunes:duration>"));
  // The new body comes with a new ETag, so clients holding the old one get the feed again.
  EXPECT_NE(HeaderOf(again, "ETag"), HeaderOf(first, "ETag"));
  // Gone: no duration, and the item stays as the feed has it.
  ASSERT_EQ(unlink((folder.folder() + "/" + kFirst).c_str()), 0);
  EXPECT_THAT(server.Handle(Get("/Show%20%26%20Tell.xml")).body, Not(HasSubstr("duration")));
}

TEST(FolderServer, ServesM4aEpisodesAndLiveMp3sWithTheirDurations) {
  ServedFolder folder;
  const std::string media = std::string(AIRTROVE_SOURCE_DIR) + "/media/testdata/";
  // AAC in MP4 with its index first as the job makes it, and with its index after the audio; a
  // live recording: MP3 frames without an Info frame, 2,000 of 1152 samples at 44.1 kHz.
  const std::vector<std::pair<std::string, std::string>> episodes = {
      {"Radio.[20070106].first.m4a", testing::ReadFile(media + "faststart.m4a")},
      {"Radio.[20070107].last.M4A", testing::ReadFile(media + "ffmpeg.m4a")},
      {"Radio.[20070108].live.mp3", testing::Repeated(testing::Mp3Frame(), 2000)},
  };
  std::vector<std::string> names;
  for (const auto& [name, bytes] : episodes) {
    // Stops early if the test data is missing, instead of comparing empty files.
    ASSERT_FALSE(bytes.empty()) << name;
    testing::WriteFile(folder.folder() + "/" + name, bytes);
    names.push_back(name);
  }
  // The feed is written after the episode files, and the server is made after both.
  folder.WriteFeed(u"Radio", names, ToWide(folder.folder()));
  FolderServer server = folder.Server();

  Reply feed = server.Handle(Get("/Radio.xml"));
  ASSERT_EQ(feed.status, 200);
  for (const char* item :
       {"  <title>Radio, 6 January 2007</title>\r\n", "  <title>Radio, 7 January 2007</title>\r\n",
        "  <title>Radio, 8 January 2007</title>\r\n",
        "/Radio.%5B20070106%5D.first.m4a\" length=\"1\" type=\"audio/mp4\"/>\r\n"
        "  <itunes:duration>0:00:01</itunes:duration>\r\n",
        "/Radio.%5B20070107%5D.last.M4A\" length=\"1\" type=\"audio/mp4\"/>\r\n"
        "  <itunes:duration>0:00:01</itunes:duration>\r\n",
        "/Radio.%5B20070108%5D.live.mp3\" length=\"1\" type=\"audio/mpeg\"/>\r\n"
        "  <itunes:duration>0:00:52</itunes:duration>\r\n"}) {
    // The uppercase ".M4A" gets audio/mp4 like ".m4a", so the type does not depend on the
    // extension's case. The live MP3's 0:00:52 comes from counting frames: 2,000 × 1152 / 44,100 ≈
    // 52.2 s.
    EXPECT_THAT(feed.body, HasSubstr(item));
  }

  struct Row {
    std::string path;
    std::string type;
  };
  const std::array<Row, 3> rows{{
      {"/Radio.%5B20070106%5D.first.m4a", "audio/mp4"},
      {"/Radio.%5B20070107%5D.last.M4A", "audio/mp4"},
      {"/Radio.%5B20070108%5D.live.mp3", "audio/mpeg"},
  }};
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].path);
    Reply episode = server.Handle(Get(rows[i].path));
    EXPECT_EQ(episode.status, 200);
    EXPECT_EQ(HeaderOf(episode, "Content-Type"), rows[i].type);
    // EXPECT_TRUE on the comparison keeps gtest from printing whole binary files when they differ.
    EXPECT_TRUE(Sent(episode) == episodes[i].second);
  }
}

TEST(FolderServer, TheIndexShowsEachFeedAsItIsServedWithItsLastRun) {
  ServedFolder folder;
  // A feed with no episodes shows "No episode yet." on the index.
  folder.WriteFeed(u"<Other>", {}, ToWide(folder.folder()));
  // A feed whose name is in Latin-1: its address has the name's bytes.
  testing::WriteFile(folder.folder() + "/Caf\xE9.xml",
                     testing::ReadFile(folder.folder() + "/<Other>.xml"));
  LastRun failed{Outcome::Kind::failed,
                 {2026, 3, 3, 4, 7, 45, 12},
                 60,
                 "* Failed to download <script>alert(1)</script>: 404"};
  // The page must escape the record's text; the check for "<script" below depends on it.
  testing::WriteFile(folder.folder() + "/.Show & Tell.last-run", LastRunText(failed));
  // Records the server does not read: one outside the folder behind a link, and one that is
  // none.
  testing::WriteFile(folder.dir() / "record", LastRunText(failed));
  // A record reached through a symbolic link is not read, even though its content is valid, so
  // "<Other>" shows no run.
  symlink((folder.dir() / "record").c_str(), (folder.folder() + "/.<Other>.last-run").c_str());
  // A record with no time is not readable, so "Caf\xE9" shows no run either.
  testing::WriteFile(folder.folder() + "/.Caf\xE9.last-run", "failed\n* no time\n");
  FolderServer server = folder.Server();
  // The Latin-1 feed is served by its percent-encoded byte name.
  EXPECT_EQ(server.Handle(Get("/Caf%E9.xml")).status, 200);
  Reply reply = server.Handle(Get("/"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(HeaderOf(reply, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(HeaderOf(reply, "Content-Security-Policy"),
            "default-src 'none'; style-src 'unsafe-inline'; media-src 'self'");
  const std::string& page = reply.body;
  EXPECT_THAT(page, HasSubstr("<h2>&lt;Other&gt;</h2>\n<p class=\"feed\">Feed for podcast apps: "
                              "<a href=\"http://127.0.0.1:8417/%3COther%3E.xml\">"
                              "http://127.0.0.1:8417/%3COther%3E.xml</a></p>\n<p>No episode "
                              "yet.</p>"));
  EXPECT_THAT(page, HasSubstr("<h2>Caf\xEF\xBF\xBD</h2>\n<p class=\"feed\">Feed for podcast "
                              "apps: <a href=\"http://127.0.0.1:8417/Caf%E9.xml\">"));
  EXPECT_THAT(page, HasSubstr("<h2>Show &amp; Tell</h2>\n<p class=\"run failed\"><strong>The last "
                              "run failed</strong> (<time datetime=\"2026-03-04T07:45:12+01:00\">"
                              "4 March 2026, 07:45</time>): <samp>* Failed to download &lt;script"
                              "&gt;alert(1)&lt;/script&gt;: 404</samp></p>"));
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  // notes.xml is named "*.xml" but does not look like a feed, so it gets no section.
  EXPECT_THAT(page, Not(HasSubstr("notes")));
  // The episodes as the feed is served, newest first: the title a podcast app shows, the
  // duration, the size, and the address the server hands the episode out at.
  const std::string second = "http://127.0.0.1:8417/Show%20%26%20Tell.%5B20070113%5D.y.mp3";
  const std::string first = "http://127.0.0.1:8417" + kFirstPath;
  // The second episode has no Info frame, so its line has no duration; the first shows "3 s" from
  // about 2.6 s. Both show "(1 KB)" although their files hold 5,417 and 3,000 bytes.
  size_t secondAt = page.find(
      "<h3>Show &amp; Tell, 13 January 2007</h3>\n<p class=\"meta\">"
      "Saturday · <a href=\"" +
      second +
      "\" download>Download</a> (1 KB)</p>\n<audio controls "
      "preload=\"none\" src=\"" +
      second + "\"");
  size_t firstAt = page.find(
      "<h3>Show &amp; Tell, 6 January 2007</h3>\n<p class=\"meta\">"
      "Saturday · 3 s · <a href=\"" +
      first +
      "\" download>Download</a> (1 KB)</p>\n<audio controls "
      "preload=\"none\" src=\"" +
      first + "\"");
  EXPECT_NE(secondAt, std::string::npos) << page;
  EXPECT_NE(firstAt, std::string::npos) << page;
  // Newest first: the 13 January episode comes before the 6 January one, although the feed lists
  // it second.
  EXPECT_LT(secondAt, firstAt);
  // The address the index hands out is one the server actually serves.
  EXPECT_EQ(server.Handle(Get(first.substr(first.find(kFirstPath)))).status, 200);
  // Only that record is shown.
  EXPECT_EQ(page.find("class=\"run"), page.rfind("class=\"run"));
}

TEST(FolderServer, StreamsEpisodesWithRangesAndConditions) {
  ServedFolder folder;
  FolderServer server = folder.Server();
  Reply whole = server.Handle(Get(kFirstPath));
  EXPECT_EQ(whole.status, 200);
  ASSERT_TRUE(whole.file);
  EXPECT_EQ(whole.offset, 0u);
  EXPECT_EQ(whole.length, folder.first().size());
  EXPECT_EQ(Sent(whole), folder.first());
  EXPECT_EQ(HeaderOf(whole, "Content-Type"), "audio/mpeg");
  EXPECT_EQ(HeaderOf(whole, "Accept-Ranges"), "bytes");
  std::string etag = HeaderOf(whole, "ETag");
  std::string modified = HeaderOf(whole, "Last-Modified");
  EXPECT_TRUE(ParseHttpDate(modified));

  // The range ends are inclusive, so 100–199 is 100 bytes, and Content-Range gives the whole size,
  // 5,417.
  Reply part = server.Handle(Get(kFirstPath, {{"range", "bytes=100-199"}}));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(Sent(part), folder.first().substr(100, 100));
  EXPECT_EQ(HeaderOf(part, "Content-Range"),
            "bytes 100-199/" + std::to_string(folder.first().size()));
  // A suffix range "-10" means the last 10 bytes of the file.
  Reply tail = server.Handle(Get(kFirstPath, {{"range", "bytes=-10"}}));
  EXPECT_EQ(Sent(tail), folder.first().substr(folder.first().size() - 10));

  // If-Range: the range only while the file is the same.
  EXPECT_EQ(server.Handle(Get(kFirstPath, {{"range", "bytes=0-9"}, {"if-range", etag}})).status,
            206);
  // A date in If-Range works like the ETag when it equals the file's Last-Modified.
  EXPECT_EQ(server.Handle(Get(kFirstPath, {{"range", "bytes=0-9"}, {"if-range", modified}})).status,
            206);
  // A validator that does not match drops the range: the whole file is sent with 200.
  Reply changed = server.Handle(Get(kFirstPath, {{"range", "bytes=0-9"}, {"if-range", "\"x\""}}));
  EXPECT_EQ(changed.status, 200);
  EXPECT_EQ(changed.length, folder.first().size());

  Reply beyond = server.Handle(Get(kFirstPath, {{"range", "bytes=999999-"}}));
  EXPECT_EQ(beyond.status, 416);
  EXPECT_FALSE(beyond.file);
  EXPECT_EQ(HeaderOf(beyond, "Content-Range"), "bytes */" + std::to_string(folder.first().size()));

  EXPECT_EQ(server.Handle(Get(kFirstPath, {{"if-none-match", etag}})).status, 304);
  EXPECT_EQ(server.Handle(Get(kFirstPath, {{"if-modified-since", modified}})).status, 304);
  // The epoch is older than the file, so the file counts as modified and is sent.
  EXPECT_EQ(server.Handle(Get(kFirstPath, {{"if-modified-since", HttpDate(0)}})).status, 200);

  Request head = Get(kFirstPath);
  head.method = "HEAD";
  Reply headReply = server.Handle(head);
  EXPECT_EQ(headReply.status, 200);
  // HEAD still reports the full length and the same ETag as GET.
  EXPECT_EQ(headReply.length, folder.first().size());
  EXPECT_EQ(HeaderOf(headReply, "ETag"), etag);
}

TEST(FolderServer, ServesNothingButTheFeedsAndTheEpisodesTheyList) {
  ServedFolder folder;
  const std::string& inside = folder.folder();
  // Listed by a second feed, but no plain episode files of the folder.
  symlink((folder.dir() / "secret.mp3").c_str(), (inside + "/Link.[20070101].a.mp3").c_str());
  symlink((inside + "/" + kFirst).c_str(), (inside + "/Inner.[20070101].a.mp3").c_str());
  mkfifo((inside + "/Pipe.[20070101].a.mp3").c_str(), 0644);
  mkdir((inside + "/Folder.[20070101].a.mp3").c_str(), 0755);
  folder.WriteFeed(u"Odd",
                   {"Link.[20070101].a.mp3", "Inner.[20070101].a.mp3", "Pipe.[20070101].a.mp3",
                    "Folder.[20070101].a.mp3"},
                   ToWide(inside));
  // A feed naming files of another folder: they are not this folder's episodes.
  testing::WriteFile(folder.dir() / "Elsewhere.[20070101].a.mp3", "elsewhere");
  // This feed's addresses are under the parent directory, so they name no file of this folder even
  // though the file exists there.
  folder.WriteFeed(u"Elsewhere", {"Elsewhere.[20070101].a.mp3"}, ToWide(folder.dir().path()));
  // A link to the real feed is not served as a feed.
  symlink((inside + "/Show & Tell.xml").c_str(), (inside + "/Linked.xml").c_str());
  FolderServer server = folder.Server();

  struct Row {
    std::string path;
    int status;
  };
  const std::vector<Row> rows = {
      {"/Show%20%26%20Tell.%5B20070120%5D.new.mp3", 404},  // not listed: a job may be writing it
      {"/Show%20%26%20Tell.xml.123.0.tmp", 404},
      {"/.Show%20%26%20Tell.lock", 404},
      {"/.Show%20%26%20Tell.last-run", 404},
      {"/notes.xml", 404},
      {"/Linked.xml", 404},
      {"/Link.%5B20070101%5D.a.mp3", 404},
      {"/Inner.%5B20070101%5D.a.mp3", 404},
      {"/Pipe.%5B20070101%5D.a.mp3", 404},
      {"/Folder.%5B20070101%5D.a.mp3", 404},
      {"/Elsewhere.%5B20070101%5D.a.mp3", 404},
      {"/secret.mp3", 404},
      {"/../secret.mp3", 400},
      {"/%2e%2e/secret.mp3", 400},
      {"/..%2fsecret.mp3", 400},
      {"/%2Fetc%2Fpasswd", 400},
      {"//etc/passwd", 404},
      {"/etc/passwd", 404},
      {"/My%20Podcasts/" + kFirstPath.substr(1), 404},
      {kFirstPath + "/", 404},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Reply reply = server.Handle(Get(row.path));
    EXPECT_EQ(reply.status, row.status);
    // No refusal carries a file to stream.
    EXPECT_FALSE(reply.file);
  }
  // Method names are matched exactly: lowercase "get" and the empty method get 405 like the
  // others.
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "TRACE", "PATCH", "get", ""}) {
    SCOPED_TRACE(method);
    Request request = Get(kFirstPath);
    request.method = method;
    Reply reply = server.Handle(request);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(HeaderOf(reply, "Allow"), "GET, HEAD");
  }
  // The feed of odd entries is served, but lists nothing that is served.
  EXPECT_EQ(server.Handle(Get("/Odd.xml")).status, 200);
  // The odd entries change nothing for the real episodes, which are still served.
  EXPECT_EQ(server.Handle(Get(kFirstPath)).status, 200);
}

TEST(FolderServer, TheFolderMayBeReachedByAnotherPathThanTheFeedNames) {
  ServedFolder folder;
  std::string link = folder.dir() / "link";
  ASSERT_EQ(symlink(folder.folder().c_str(), link.c_str()), 0);
  // The feed names the folder by its real path, yet an episode opened through the link is served,
  // and the feed's addresses are still rewritten.
  FolderServer server = folder.Server(link);
  EXPECT_EQ(server.Handle(Get(kFirstPath)).status, 200);
  EXPECT_THAT(server.Handle(Get("/Show%20%26%20Tell.xml")).body,
              HasSubstr("http://127.0.0.1:8417/Show%20%26%20Tell.%5B20070113%5D.y.mp3"));
}

TEST(FolderServer, AnEpisodeIsServedOnceAFeedListsItAndNoLonger) {
  ServedFolder folder;
  FolderServer server = folder.Server();
  const std::string newPath = "/Show%20%26%20Tell.%5B20070120%5D.new.mp3";
  // The file exists but no feed lists it yet, as while a job is still writing it.
  EXPECT_EQ(server.Handle(Get(newPath)).status, 404);
  // The job's next run lists the finished episode; then it drops the first one.
  folder.WriteFeed(u"Show & Tell", {kFirst, kSecond, "Show & Tell.[20070120].new.mp3"},
                   ToWide(folder.folder()));
  // Rewriting the feed is enough: the same server now serves the file, without being made again.
  EXPECT_EQ(server.Handle(Get(newPath)).status, 200);
  folder.WriteFeed(u"Show & Tell", {kSecond, "Show & Tell.[20070120].new.mp3"},
                   ToWide(folder.folder()));
  // Once no feed lists the first episode, it is refused even though its file is still there.
  EXPECT_EQ(server.Handle(Get(kFirstPath)).status, 404);
}

}  // namespace
}  // namespace airtrove
