// The Windows backend on its own: files and folders, the lock, child processes and their pipe,
// and WinINet against a server on 127.0.0.1.
#include <windows.h>
#include <zlib.h>
// The layer's own DeleteFile is meant, not the macro for DeleteFileW.
#undef DeleteFile

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/process.h"
#include "platform/win32_text.h"
#include "tests/http_server.h"
#include "tests/support.h"

namespace airtrove::platform {
namespace {

using testing::HttpFault;
using testing::HttpResponse;
using testing::HttpServer;
using testing::ScopedTempDir;

TEST(Win32Files, WriteReadSizeRenameAndDeleteWithNamesBeyondAscii) {
  ScopedTempDir dir;
  // The literal is split because a hex escape takes every hex digit that follows it, and "d", "c"
  // and "a" are hex digits: unsplit, "\xB6dca" would be read as one escape. The name mixes
  // two-byte and three-byte UTF-8 sequences.
  const std::string name = dir /
                           "P\xC3\xB6"
                           "dcast \xE2\x82\xAC.txt";  // Pödcast €
  ASSERT_TRUE(WriteWholeFile(name, "hello"));
  EXPECT_EQ(RegularFileSize(name), 5u);
  EXPECT_EQ(ReadFileStart(name, 3), "hel");
  // The listing gives back the exact UTF-8 bytes of the name, so the name survives the round trip
  // through the layer unchanged.
  EXPECT_EQ(testing::ListFolder(dir.path()), std::vector<std::string>{"P\xC3\xB6"
                                                                      "dcast \xE2\x82\xAC.txt"});

  ASSERT_TRUE(WriteWholeFile(dir / "other", "replaced"));
  // The target already holds "hello", so this rename must replace an existing file rather than
  // fail.
  ASSERT_TRUE(RenameFile(dir / "other", name));
  EXPECT_EQ(testing::ReadFile(name), "replaced");
  EXPECT_TRUE(DeleteFile(name));
  EXPECT_FALSE(PathExists(name));
  // A second delete fails and leaves the system's own code in LastError, which ErrorMessage then
  // turns into non-empty text.
  EXPECT_FALSE(DeleteFile(name));
  EXPECT_EQ(LastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(ErrorMessage(ERROR_FILE_NOT_FOUND).empty());
}

TEST(Win32Files, FoldersAreNoFilesAndFilesNoFolders) {
  ScopedTempDir dir;
  ASSERT_TRUE(WriteWholeFile(dir / "file", "x"));
  EXPECT_TRUE(IsFolder(dir.path()));
  EXPECT_FALSE(IsFolder(dir / "file"));
  // IsFolder on a plain file is false and sets ERROR_DIRECTORY. On a missing path it is also
  // false.
  EXPECT_EQ(LastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(IsFolder(dir / "missing"));
  EXPECT_FALSE(RegularFileSize(dir.path()).has_value());
  // Missing parent folders are not created, so writing into one fails.
  EXPECT_FALSE(WriteWholeFile(dir / "missing/file", "x"));
  // value_or(0) turns an absent answer into a failed check.
  EXPECT_TRUE(AvailableSpace(dir.path()).value_or(0) > 0);
  std::optional<int64_t> modified = ModificationTime(dir / "file");
  ASSERT_TRUE(modified.has_value());
  // ModificationTime is in seconds since the Unix epoch, the same count as system_clock here. A
  // file written moments ago must lie within 60 seconds of now.
  EXPECT_LT(std::abs(*modified - std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()),
            60);
}

TEST(Win32Files, MappedFileGivesTheWholeContentAndAnEmptyFileIsNotMapped) {
  ScopedTempDir dir;
  std::string content(300000, '\0');
  // i * 7 is cut to a byte. Because 7 is odd, each run of 256 positions holds all 256 byte values;
  // for example, i = 37 gives 259, which is stored as 3. A view that is shifted or short changes
  // the CRC.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  testing::WriteFile(dir / "episode", content);
  testing::WriteFile(dir / "empty", "");
  {
    MappedFile file;
    ASSERT_TRUE(file.Open(dir / "episode"));
    ASSERT_EQ(file.size(), content.size());
    // The two CRCs are compared instead of the 300000 bytes themselves. The size fits in uInt.
    EXPECT_EQ(crc32(0, file.data(), static_cast<uInt>(file.size())),
              crc32(0, reinterpret_cast<const Bytef*>(content.data()),
                    static_cast<uInt>(content.size())));
  }
  MappedFile empty;
  // A zero-length file cannot be mapped, so Open fails. A folder fails the same way.
  EXPECT_FALSE(empty.Open(dir / "empty"));
  MappedFile folder;
  EXPECT_FALSE(folder.Open(dir.path()));
  // The view is gone with the object: the file can be removed.
  EXPECT_TRUE(DeleteFile(dir / "episode"));
}

TEST(Win32Files, NewFileIsUniqueAndReachesItsNameOnlyWhenRenamed) {
  ScopedTempDir dir;
  NewFile first, second;
  // Two unique files made for the same target get different paths. Neither path is the target
  // itself, which only RenameFile gives the content.
  ASSERT_TRUE(first.CreateUnique(dir / "Show.xml"));
  ASSERT_TRUE(second.CreateUnique(dir / "Show.xml"));
  EXPECT_NE(first.path(), second.path());
  ASSERT_TRUE(first.Write("<rss/>"));
  ASSERT_TRUE(first.Close());
  // Once a NewFile is closed, a further Close reports false.
  EXPECT_FALSE(first.Close());
  testing::WriteFile(dir / "Show.xml", "old");
  ASSERT_TRUE(RenameFile(first.path(), dir / "Show.xml"));
  EXPECT_EQ(testing::ReadFile(dir / "Show.xml"), "<rss/>");
  NewFile nowhere;
  EXPECT_FALSE(nowhere.CreateUnique(dir / "missing/Show.xml"));
  EXPECT_EQ(LastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Win32Files, TheLockIsExclusiveUntilReleased) {
  ScopedTempDir dir;
  FileLock held, other;
  ASSERT_EQ(held.TryLock(dir / ".Show.lock"), FileLock::Result::locked);
  // A second FileLock in the same process is refused too, so the lock holds between handles, not
  // only between processes.
  EXPECT_EQ(other.TryLock(dir / ".Show.lock"), FileLock::Result::busy);
  held.Unlock();
  EXPECT_EQ(other.TryLock(dir / ".Show.lock"), FileLock::Result::locked);
  // The lock moves with the object, so held still finds it busy afterwards.
  FileLock moved = std::move(other);
  EXPECT_EQ(held.TryLock(dir / ".Show.lock"), FileLock::Result::busy);
  // A lock file whose folder is missing gives failed, not busy, and sets ERROR_PATH_NOT_FOUND.
  EXPECT_EQ(held.TryLock(dir / "missing/.Show.lock"), FileLock::Result::failed);
  EXPECT_EQ(LastError(), ERROR_PATH_NOT_FOUND);
}

TEST(Win32Paths, DrivesAndSharesAreAbsoluteAndAddressesKeepTheDrive) {
  struct Row {
    const char* path;
    bool absolute;
    const char* kept;  // null: not an absolute path, no address
    const char* encoded;
  };
  // kept is the drive letter with its case kept, or empty for a share. encoded is the rest with
  // backslashes turned into slashes; spaces, '+' and UTF-8 stay as they are, and the caller
  // escapes them. "C:Podcasts" is relative to the drive's current folder, so it is not absolute.
  const std::array<Row, 6> rows = {{
      {"C:\\My P\xC3\xB6"
       "dcasts\\a+b.mp3",
       true, "/C:",
       "/My P\xC3\xB6"
       "dcasts/a+b.mp3"},
      {"c:/Podcasts/x.mp3", true, "/c:", "/Podcasts/x.mp3"},
      {"\\\\server\\share\\x.mp3", true, "", "//server/share/x.mp3"},
      {"C:Podcasts", false, nullptr, nullptr},
      {"Podcasts\\x", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  }};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(IsAbsolutePath(row.path), row.absolute);
    // Only absolute paths are split.
    if (row.kept != nullptr) {
      FileUrlPath parts = SplitForFileUrl(row.path);
      EXPECT_EQ(parts.kept, row.kept);
      EXPECT_EQ(parts.encoded, row.encoded);
    }
  }
}

// A pipe nobody reads holds up only the writer's own thread: each offer returns after its wait,
// and the write that waited is finished, and counted, once the reader takes the bytes.
TEST(Win32StandardOutput, APipeNobodyReadsHoldsUpNoCaller) {
  HANDLE readEnd;
  HANDLE writeEnd;
  // The pipe's buffer is 4096 bytes, so the writes below soon fill it.
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 4096));
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  // WriteToStandardOutput writes to whatever handle is standard output, so it now writes into this
  // pipe.
  SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  const std::string chunk(4096, 'x');
  size_t taken = 0;
  std::optional<size_t> count;
  // Each offer waits at most the given 100 before returning. The loop stops on 0 (nothing taken in
  // time), on no value (a failure), or after 64 MiB (64 << 20 = 67108864 bytes) if the pipe never
  // fills.
  while ((count = WriteToStandardOutput(chunk, 100)) && *count > 0 && taken < (64u << 20)) {
    taken += *count;
  }
  // Comparing with 0, not just false, tells a timed-out offer apart from a failed one.
  ASSERT_EQ(count, std::optional<size_t>(0)) << "the pipe took " << taken << " bytes unread";

  // The write that waited completes in full once the pipe is read.
  std::thread reader([&] {
    std::string buffer(65536, '\0');
    size_t read = 0;
    DWORD got = 0;
    // The reader stops once it has everything taken earlier plus the one chunk still waiting.
    while (read < taken + chunk.size() &&
           ReadFile(readEnd, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      read += got;
    }
  });
  // A wait of 0 offers the chunk once without waiting. The retries that follow keep the test going
  // until the reader has made room.
  count = WriteToStandardOutput(chunk, 0);
  while (count == std::optional<size_t>(0)) count = WriteToStandardOutput(chunk, 100);
  reader.join();
  // The write that waited reports the whole chunk of 4096, not a part.
  EXPECT_EQ(count, std::optional<size_t>(chunk.size()));
  // Standard output is restored before the pipe is closed, so later output never goes to a closed
  // handle.
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(writeEnd);
  CloseHandle(readEnd);
}

class Win32Process : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool under its own name in a folder of its own, with its script beside it.
    tool = dir / "tool.exe";
    // The fake tool is copied as tool.exe, and Script writes tool.exe.script beside it.
    ASSERT_TRUE(CopyFileW(Widen(testing::BinaryPath("tests/fake_tool.exe")).c_str(),
                          Widen(tool).c_str(), FALSE));
    // The pipe is opened before any test runs, since Start takes it for the child's output.
    ASSERT_TRUE(pipe.Open());
  }

  void Script(const std::string& lines) { testing::WriteFile(tool + ".script", lines); }

  // Everything the pipe holds once every write end is closed.
  std::string Drain() {
    // The fixture's own write end must be closed, or Read could never return 0 once the child is
    // gone.
    pipe.CloseWriteEnd();
    std::string all;
    char chunk[256];
    while (size_t count = pipe.Read(chunk, sizeof chunk)) all.append(chunk, count);
    return all;
  }

  ScopedTempDir dir;
  std::string tool;
  Pipe pipe;
};

TEST_F(Win32Process, OutputAndErrorShareThePipeAndInputIsEmpty) {
  Script("* print to output\n* eprint to error\n* stdin\n* exit 3\n");
  ChildProcess child;
  // The quoted path and the argument "a b.rm" each contain a space, and each must arrive as a
  // single argument.
  ASSERT_TRUE(child.Start("\"" + tool + "\" -dumpfile \"a b.rm\"", &pipe, dir.path()));
  EXPECT_TRUE(child.Running());
  EXPECT_GT(child.Id(), 0);
  EXPECT_EQ(child.Finish(), 3u);
  // Output and error arrive in the order the tool wrote them, with CRLF line endings, and the tool
  // read nothing from its input.
  EXPECT_EQ(Drain(), "to output\r\nto error\r\nstdin 0\r\n");
  // The command line reached the tool split as the C runtime splits it.
  EXPECT_EQ(testing::ReadFile(tool + ".log"), "dump\t-dumpfile\ta b.rm\n");
}

TEST_F(Win32Process, RunsInItsFolderAtBelowNormalPriority) {
  // The sleep comes before "nice", so the tool reads its priority after LowerPriority has run.
  Script("* sleep 300\n* nice\n* content made\n");
  ChildProcess child;
  // The child runs in dir, so the relative name out.mp3 is created there.
  ASSERT_TRUE(child.Start("\"" + tool + "\" out.mp3", &pipe, dir.path()));
  child.LowerPriority();
  while (!child.Wait(50)) {
  }
  EXPECT_EQ(child.Finish(), 0u);
  EXPECT_EQ(testing::ReadFile(dir / "out.mp3"), "made");
  EXPECT_EQ(testing::ReadFile(tool + ".nice"), std::to_string(BELOW_NORMAL_PRIORITY_CLASS) + "\n");
}

TEST_F(Win32Process, TerminateAndTheDestructorEndTheTool) {
  Script("* hang\n");
  ChildProcess child;
  ASSERT_TRUE(child.Start("\"" + tool + "\"", &pipe, dir.path()));
  // A hung tool is still running after the wait, so Wait returns false.
  EXPECT_FALSE(child.Wait(100));
  child.Terminate();
  EXPECT_TRUE(child.Wait(5000));
  // After Terminate, Finish reports exit code 1.
  EXPECT_EQ(child.Finish(), 1u);

  HANDLE left = nullptr;
  {
    ChildProcess forgotten;
    ASSERT_TRUE(forgotten.Start("\"" + tool + "\"", &pipe, dir.path()));
    // A SYNCHRONIZE handle taken before the destructor runs can still be waited on after the
    // ChildProcess is gone. Its signal shows that the process really ended.
    left = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(forgotten.Id()));
    ASSERT_NE(left, nullptr);
  }
  EXPECT_EQ(WaitForSingleObject(left, 5000), WAIT_OBJECT_0);
  CloseHandle(left);
}

TEST_F(Win32Process, ALaunchFailureGivesTheSystemsReason) {
  ChildProcess child;
  EXPECT_FALSE(child.Start("\"" + dir / "missing.exe" + "\"", &pipe, dir.path()));
  EXPECT_EQ(LastError(), ERROR_FILE_NOT_FOUND);
  // For a working folder that does not exist, only a nonzero error code is checked.
  EXPECT_FALSE(child.Start("\"" + tool + "\"", &pipe, dir / "missing"));
  EXPECT_NE(LastError(), 0);
  EXPECT_FALSE(child.Running());
}

TEST_F(Win32Process, InterruptEndsABlockedRead) {
  std::thread interrupter([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The fixture still holds the pipe's write end, so only this interrupt can end the wait below.
    pipe.InterruptReads();
  });
  char byte;
  EXPECT_FALSE(pipe.WaitForData());
  // After the interrupt, a read returns 0 bytes instead of blocking.
  EXPECT_EQ(pipe.Read(&byte, 1), 0u);
  interrupter.join();
}

class Win32Http : public ::testing::Test {
 protected:
  // Every test runs inside one HTTP session, opened before it and closed after it.
  void SetUp() override { OpenHttpSession(); }
  void TearDown() override { CloseHttpSession(); }

  static std::string ReadAll(HttpRequest& request) {
    std::string body;
    char chunk[1000];
    while (size_t count = request.Read(chunk, sizeof chunk, [] { return true; })) {
      body.append(chunk, count);
    }
    return body;
  }

  HttpServer server;
  HttpWaitCallback keepWaiting = [] { return true; };
};

TEST_F(Win32Http, FetchesTheBodyWithTheProgramsHeadersThroughRedirects) {
  // The 100000-byte body takes many 1000-byte reads. A 301 then a 302 give three requests in all.
  std::string body(100000, 'x');
  server.Serve("/page.html", body);
  server.Redirect("/old", "/older", 301);
  server.Redirect("/older", "/page.html", 302);
  HttpRequest request(UserAgent::browser);
  ASSERT_EQ(request.Open(server.Url("/old"), false, keepWaiting), HttpRequest::OpenResult::opened);
  EXPECT_EQ(ReadAll(request), body);
  std::vector<testing::HttpRequestRecord> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  // The headers are checked on the last request, the one after both redirects.
  EXPECT_EQ(seen.back().headers["user-agent"], "Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)");
  EXPECT_EQ(seen.back().headers["pragma"], "no-cache");
  EXPECT_EQ(seen.back().headers["cache-control"], "no-cache");
}

TEST_F(Win32Http, AnErrorStatusOpensAndEndlessRedirectsFail) {
  HttpRequest missing;
  // An error status such as 404 still counts as opened: only the transfer has to work.
  EXPECT_EQ(missing.Open(server.Url("/missing"), false, keepWaiting),
            HttpRequest::OpenResult::opened);
  for (int i = 0; i <= 31; ++i) {
    // This builds a chain /r0 to /r31, each pointing to the next, ending at /r32.
    server.Redirect("/r" + std::to_string(i), "/r" + std::to_string(i + 1));
  }
  server.Serve("/r32", "end");
  HttpRequest thirty;
  // From /r2 it takes 30 redirects to reach /r32, and this succeeds.
  ASSERT_EQ(thirty.Open(server.Url("/r2"), false, keepWaiting), HttpRequest::OpenResult::opened);
  EXPECT_EQ(ReadAll(thirty), "end");
  HttpRequest endless;
  // From /r1 it takes 31 redirects, and this fails, so the limit lies between 30 and 31.
  EXPECT_EQ(endless.Open(server.Url("/r1"), false, keepWaiting), HttpRequest::OpenResult::failed);
  EXPECT_FALSE(endless.ErrorText().empty());
}

TEST_F(Win32Http, ARefusedConnectionFailsWithTheSystemsText) {
  testing::RefusingPort port;
  HttpRequest request;
  EXPECT_EQ(
      request.Open("http://127.0.0.1:" + std::to_string(port.port()) + "/", false, keepWaiting),
      HttpRequest::OpenResult::failed);
  EXPECT_FALSE(request.ErrorText().empty());
}

TEST_F(Win32Http, AnAbortEndsTheWaitForHeadersAndASilentServerTimesOut) {
  server.Serve("/stall", HttpResponse{200, "never", "", HttpFault::stallBeforeHeaders, 0});
  server.Serve("/pause", HttpResponse{200, std::string(1000, 'y'), "", HttpFault::stallInBody, 10});
  auto start = std::chrono::steady_clock::now();
  int calls = 0;
  HttpRequest stalled;
  // The callback returns true nine times and false on its tenth call, which ends the wait for
  // headers as aborted.
  EXPECT_EQ(stalled.Open(server.Url("/stall"), false, [&calls] { return ++calls < 10; }),
            HttpRequest::OpenResult::aborted);
  // An abort well under 5 seconds shows the callback is asked often while the wait goes on.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  HttpLimits quick;
  // With a 1-second idle limit, the read stops once the server falls silent. It keeps the 10 bytes
  // already sent and sets an error text.
  quick.idleSeconds = 1;
  HttpRequest paused;
  ASSERT_EQ(paused.Open(server.Url("/pause"), false, keepWaiting, quick),
            HttpRequest::OpenResult::opened);
  EXPECT_EQ(ReadAll(paused), std::string(10, 'y'));
  EXPECT_FALSE(paused.ErrorText().empty());
}

TEST_F(Win32Http, LocalFilesOnlyWhenAllowed) {
  ScopedTempDir dir;
  testing::WriteFile(dir / "page one.html", "local page");
  // The address as the feed writes it: the drive kept, the space encoded (the temporary
  // folder's own names need no encoding).
  FileUrlPath parts = SplitForFileUrl(dir / "page one.html");
  std::string url = "file://" + parts.kept;
  for (char c : parts.encoded) url += c == ' ' ? std::string("%20") : std::string(1, c);
  HttpRequest allowed;
  // The second argument allows file addresses. With it false, the same address fails to open.
  ASSERT_EQ(allowed.Open(url, true, keepWaiting), HttpRequest::OpenResult::opened);
  EXPECT_EQ(ReadAll(allowed), "local page");
  HttpRequest refused;
  EXPECT_EQ(refused.Open(url, false, keepWaiting), HttpRequest::OpenResult::failed);
}

}  // namespace
}  // namespace airtrove::platform
