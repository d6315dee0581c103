#include "discovery/download_url.h"

#include "log/log.h"
#include "platform/http.h"
#include "util/internet_error.h"
#include "util/text.h"

namespace airtrove {

void OpenInternetSession() { platform::OpenHttpSession(); }

void CloseInternetSession() { platform::CloseHttpSession(); }

bool IsFileUrl(std::u16string_view url) {
  return url.find(u':') == 4 && EqualsNoCase(ToNarrow(url.substr(0, 4)), "file");
}

namespace {

// A URL holds printable ASCII only, and no quote or angle bracket: a browser encodes those too.
bool SafeInUrl(unsigned char byte) {
  return byte > 0x20 && byte < 0x7F && byte != '"' && byte != '<' && byte != '>';
}

}  // namespace

platform::HttpWaitCallback KeepWaiting(const RunContext& run) {
  return [&run] {
    PumpMessages();
    return !run.AbortRequested();
  };
}

std::u16string OpenFailure(std::u16string_view url, const platform::HttpRequest& request) {
  std::u16string internetError = InternetErrorText();
  return u"* Failed to open " + EscapedControls(url) + u": " + ToWide(request.ErrorText()) +
         u" - " + EscapedControls(internetError);
}

std::u16string LocalFileRefusal(std::u16string_view url) {
  return u"* Failed to open " + EscapedControls(url) +
         u": a link on a web page may not open a local file - ";
}

std::u16string DownloadAnswer::StatusText() const {
  return EscapedControls(ToWide(std::to_string(status) + " " + reason));
}

namespace {

// The address that answered request, opened for url: url itself when no redirect took it
// elsewhere, so that it keeps the form it was given in.
std::u16string FinalUrl(std::u16string_view url, const platform::HttpRequest& request) {
  const std::string& finalUrl = request.FinalUrl();
  if (finalUrl.empty() || finalUrl == RequestAddress(url)) return std::u16string(url);
  return ToWide(finalUrl);
}

}  // namespace

std::string RequestAddress(std::u16string_view url) {
  return PercentEncode(ToNarrow(url), SafeInUrl);
}

Outcome DownloadUrl(std::u16string_view url, DownloadBuffer& buffer, const RunContext& run,
                    LocalFiles localFiles, DownloadAnswer* answer, platform::UserAgent agent) {
  buffer[0] = '\0';
  if (answer) *answer = {0, {}, std::u16string(url)};
  LogText(u"opening " + EscapedControls(url));

  bool allowLocalFiles = localFiles == LocalFiles::allowed;
  if (!allowLocalFiles && IsFileUrl(url)) return Failure(LocalFileRefusal(url));

  platform::HttpWaitCallback keepWaiting = KeepWaiting(run);
  platform::HttpRequest request(agent);
  request.DecodeContent();  // a page or playlist kept compressed on the server
  switch (request.Open(RequestAddress(url), allowLocalFiles, keepWaiting)) {
    case platform::HttpRequest::OpenResult::opened:
      break;
    case platform::HttpRequest::OpenResult::aborted:
      return Outcome::Done();
    case platform::HttpRequest::OpenResult::failed:
      return Failure(OpenFailure(url, request));
  }

  if (answer) *answer = {request.Status(), request.Reason(), FinalUrl(url, request)};
  LogText(u"downloading " + EscapedControls(url) + u".");
  size_t kept = 0;
  while (true) {
    PumpMessages();
    LogText(u".");
    size_t count = request.Read(buffer.data() + kept, buffer.size() - kept, keepWaiting);
    if (count == 0 || run.AbortRequested()) break;
    kept += count;
    if (kept == buffer.size()) {
      // The last byte makes room for the terminating zero; the rest of the body is not read.
      kept = buffer.size() - 1;
      break;
    }
  }
  buffer[kept] = '\0';
  return Outcome::Done();
}

ServerAnswer AskServer(std::u16string_view url, const RunContext& run) {
  platform::HttpRequest request;
  if (request.Open(RequestAddress(url), false, KeepWaiting(run)) !=
      platform::HttpRequest::OpenResult::opened) {
    return {};
  }
  return {true, request.Status(), FinalUrl(url, request),
          request.Header("Content-Type").value_or("")};
}

}  // namespace airtrove
