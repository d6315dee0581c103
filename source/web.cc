/*
 * Helpers for a job's HTTP requests. Each opens through platform::HttpRequest with a wait callback
 * that pumps UI messages and stops on abort. Status, FinalUrl, Header and Read are used only after
 * Open reports opened. Failures become "* Failed to ..." texts with control characters escaped.
 * Other helpers read a playlist body under a size cap and parse a Content-Range value.
 */
#include "source/web.h"

#include <array>

#include "log/log.h"
#include "source/url.h"
#include "util/files.h"
#include "util/internet_error.h"
#include "util/text.h"

namespace airtrove {

// The callback holds run by reference, so it must not outlive run. Each call pumps messages first,
// then answers whether the wait may go on.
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

std::u16string FinalUrlOf(std::u16string_view url, const platform::HttpRequest& request) {
  const std::string& finalUrl = request.FinalUrl();
  if (finalUrl.empty() || finalUrl == RequestAddress(url)) return std::u16string(url);
  return ToWide(finalUrl);
}

std::u16string TransferError(const platform::HttpRequest& request) {
  if (request.ErrorText().empty()) return {};
  std::u16string detail = InternetErrorText();
  return u": " + EscapedControls(ToWide(request.ErrorText())) +
         (detail.empty() ? u"" : u" - " + EscapedControls(detail));
}

Outcome OpenForDownload(const RunContext& run, platform::HttpRequest& request,
                        std::u16string_view url) {
  // Each of the three open results maps to one Outcome. Only opened goes on to the status check.
  switch (request.Open(RequestAddress(url), false, KeepWaiting(run), kAudioLimits)) {
    case platform::HttpRequest::OpenResult::opened:
      break;
    case platform::HttpRequest::OpenResult::aborted:
      return Outcome::Aborted();
    case platform::HttpRequest::OpenResult::failed:
      return Outcome::Failed(OpenFailure(url, request));
  }
  int status = request.Status();
  // Any 2xx counts: 200 and 206 give 2 and are done; 304 gives 3 and fails with the status and
  // reason.
  if (status / 100 == 2) return Outcome::Done();
  return Outcome::Failed(u"* Failed to download " + EscapedControls(url) +
                         u": the server answered " + ToWide(std::to_string(status)) + u" " +
                         EscapedControls(ToWide(request.Reason())));
}

// Only failures are logged; done and aborted outcomes pass through silently.
Outcome Logged(Outcome outcome) {
  if (outcome.kind == Outcome::Kind::failed) LogText(outcome.text);
  return outcome;
}

Outcome WriteFailure(const std::string& path) {
  return Failure(u"* Failed to write " + ToWide(path) + u": " + LastErrorText());
}

// Only the low 32 bits of size are compared. With a step of 102400 and lastReported 0, size 102400
// logs nothing (not greater). 102401 logs "100k" (102401 / 1024) and becomes the new mark.
void ProgressLines::Report(uint64_t size) {
  uint32_t low = static_cast<uint32_t>(size);
  if (low <= lastReported + kDownloadProgressStep) return;
  LogText(IntToText(static_cast<int32_t>(low / 1024)) + u"k");
  lastReported = low;
}

Outcome DownloadText(const RunContext& run, std::u16string_view url, std::string& text,
                     std::u16string& finalUrl) {
  LogText(u"opening " + EscapedControls(url));
  platform::HttpRequest request;
  // Decoding is asked for before the request is opened.
  request.DecodeContent();
  // OpenForDownload leaves its failures unlogged, so they are logged here; an abort passes
  // unlogged.
  if (Outcome opened = OpenForDownload(run, request, url); !opened.IsDone()) {
    return Logged(opened);
  }
  // finalUrl is written only after a successful open; on an open failure it keeps its old value.
  finalUrl = FinalUrlOf(url, request);
  std::array<char, 16 * 1024> buffer;
  auto keepWaiting = KeepWaiting(run);
  // On a later failure or abort, text may hold a partial body.
  text.clear();
  while (true) {
    size_t count = request.Read(buffer.data(), buffer.size(), keepWaiting);
    // Abort is checked before count, so bytes from the read that saw the abort are dropped.
    if (run.AbortRequested()) return Outcome::Aborted();
    if (count == 0) break;
    // Checked before appending, so text never exceeds the cap; exactly kMaxPlaylistBytes (16 <<
    // 20) is still accepted. The message shows 16, from >> 20.
    if (text.size() + count > kMaxPlaylistBytes) {
      return Failure(u"* the playlist " + EscapedControls(url) + u" is longer than " +
                     ToWide(std::to_string(kMaxPlaylistBytes >> 20)) +
                     u" MB: it cannot be read whole");
    }
    text.append(buffer.data(), count);
  }
  // A read of 0 ends the loop both at the end and on an error; ErrorText tells them apart.
  if (request.ErrorText().empty()) return Outcome::Done();
  return Failure(u"* Failed to download " + EscapedControls(url) + TransferError(request));
}

ServerAnswer AskServer(std::u16string_view url, const RunContext& run) {
  platform::HttpRequest request;
  // No limits are passed here. A failed or aborted open both give the default answer, with opened
  // false.
  if (request.Open(RequestAddress(url), false, KeepWaiting(run)) !=
      platform::HttpRequest::OpenResult::opened) {
    return {};
  }
  return {true, request.Status(), FinalUrlOf(url, request),
          request.Header("Content-Type").value_or("")};
}

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  size_t dash = value.find('-');
  size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  std::optional<uint64_t> first = DecimalValue(value.substr(0, dash), 19);
  if (!first) return std::nullopt;
  std::string_view length = value.substr(slash + 1);
  if (length == "*") return ContentRange{*first, std::nullopt};
  std::optional<uint64_t> total = DecimalValue(length, 19);
  if (!total) return std::nullopt;
  return ContentRange{*first, total};
}

}  // namespace airtrove
