/*
 * Wraps the platform HTTP layer for link discovery: it opens and closes the process's internet
 * session, builds the local-file refusal and status texts, and downloads one address into a fixed
 * buffer. DownloadUrl refuses a file address unless local files are allowed, then opens a
 * platform::HttpRequest. It reads into the buffer until the body ends, a read fails, the abort
 * signal is set or the buffer is full. It returns Done in every case but a refusal or a failed
 * open.
 */
#include "discovery/download_url.h"

#include "log/log.h"
#include "platform/http.h"
#include "source/url.h"
#include "source/web.h"
#include "util/text.h"

namespace airtrove {

void OpenInternetSession() { platform::OpenHttpSession(); }

void CloseInternetSession() { platform::CloseHttpSession(); }

std::u16string LocalFileRefusal(std::u16string_view url) {
  return u"* Failed to open " + EscapedControls(url) +
         u": a link on a web page may not open a local file - ";
}

// Widened before escaping, so a reason with control bytes is logged escaped: status 404 with
// reason "Not Found" gives "404 Not Found".
std::u16string DownloadAnswer::StatusText() const {
  return EscapedControls(ToWide(std::to_string(status) + " " + reason));
}

Outcome DownloadUrl(std::u16string_view url, DownloadBuffer& buffer, const RunContext& run,
                    LocalFiles localFiles, DownloadAnswer* answer, platform::UserAgent agent) {
  // Cleared first so that a refusal, a failed open or an aborted open leaves an empty text in the
  // buffer.
  buffer[0] = '\0';
  // Preset to status 0 and the address itself, which is what a caller sees when the open never
  // succeeds.
  if (answer) *answer = {0, {}, std::u16string(url)};
  LogText(u"opening " + EscapedControls(url));

  bool allowLocalFiles = localFiles == LocalFiles::allowed;
  if (!allowLocalFiles && IsFileUrl(url)) return Failure(LocalFileRefusal(url));

  // One callback serves both the open and every read, so an abort is seen during any wait.
  platform::HttpWaitCallback keepWaiting = KeepWaiting(run);
  platform::HttpRequest request(agent);
  request.DecodeContent();  // a page or playlist kept compressed on the server
  switch (request.Open(RequestAddress(url), allowLocalFiles, keepWaiting)) {
    case platform::HttpRequest::OpenResult::opened:
      break;
    case platform::HttpRequest::OpenResult::aborted:
      // An aborted open is no failure here: the buffer stays empty and the caller reports the
      // abort.
      return Outcome::Done();
    case platform::HttpRequest::OpenResult::failed:
      return Failure(OpenFailure(url, request));
  }

  if (answer) *answer = {request.Status(), request.Reason(), FinalUrlOf(url, request)};
  LogText(u"downloading " + EscapedControls(url) + u".");
  size_t kept = 0;
  while (true) {
    PumpMessages();
    LogText(u".");
    size_t count = request.Read(buffer.data() + kept, buffer.size() - kept, keepWaiting);
    // On abort the bytes of this read are not counted, so the terminating zero below overwrites
    // them.
    if (count == 0 || run.AbortRequested()) break;
    kept += count;
    // For a body of 204800 bytes or more, the reads stop at kept 204800, which becomes 204799 so
    // the zero fits in the last byte.
    if (kept == buffer.size()) {
      // The last byte makes room for the terminating zero; the rest of the body is not read.
      kept = buffer.size() - 1;
      break;
    }
  }
  buffer[kept] = '\0';
  return Outcome::Done();
}

}  // namespace airtrove
