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

// A URL holds printable ASCII only.
bool SafeInUrl(unsigned char byte) { return byte > 0x20 && byte < 0x7F; }

}  // namespace

platform::HttpWaitCallback KeepWaiting(const RunContext& run) {
  return [&run] {
    PumpMessages();
    return !run.AbortRequested();
  };
}

std::u16string OpenFailure(std::u16string_view url, const platform::HttpRequest& request) {
  std::u16string internetError = InternetErrorText();
  return u"* Failed to open " + std::u16string(url) + u": " + ToWide(request.ErrorText()) + u" - " +
         internetError;
}

std::string RequestAddress(std::u16string_view url) {
  return PercentEncode(ToNarrow(url), SafeInUrl);
}

Outcome DownloadUrl(std::u16string_view url, DownloadBuffer& buffer, const RunContext& run,
                    LocalFiles localFiles, std::u16string* answer) {
  buffer[0] = '\0';
  if (answer) answer->clear();
  LogText(std::u16string(u"opening ") + std::u16string(url));

  bool allowLocalFiles = localFiles == LocalFiles::allowed;
  if (!allowLocalFiles && IsFileUrl(url)) {
    return Failure(u"* Failed to open " + std::u16string(url) +
                   u": a link on a web page may not open a local file - ");
  }

  platform::HttpWaitCallback keepWaiting = KeepWaiting(run);
  platform::HttpRequest request;
  request.DecodeContent();  // a page or playlist kept compressed on the server
  switch (request.Open(RequestAddress(url), allowLocalFiles, keepWaiting)) {
    case platform::HttpRequest::OpenResult::opened:
      break;
    case platform::HttpRequest::OpenResult::aborted:
      return Outcome::Done();
    case platform::HttpRequest::OpenResult::failed:
      return Failure(OpenFailure(url, request));
  }

  if (int status = request.Status(); answer && status != 0 && status / 100 != 2) {
    *answer = ToWide(std::to_string(status) + " " + request.Reason());
  }
  LogText(u"downloading " + std::u16string(url) + u".");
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

std::string ContentTypeOf(std::u16string_view url, const RunContext& run) {
  platform::HttpRequest request;
  if (request.Open(RequestAddress(url), false, KeepWaiting(run)) !=
      platform::HttpRequest::OpenResult::opened) {
    return {};
  }
  return request.Header("Content-Type").value_or("");
}

}  // namespace airtrove
