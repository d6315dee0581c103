#include "discovery/find_stream.h"

#include <memory>

#include "app/state.h"
#include "discovery/download_url.h"
#include "discovery/page_scan.h"
#include "log/log.h"
#include "util/text.h"

namespace airtrove {
namespace {

constexpr std::u16string_view kSeparator = u"\r\n\r\n------------\r\n";

std::u16string Fail(std::u16string message) {
  LogText(message);
  return message;
}

/// Keeps the user interface alive, then says whether the abort signal is set.
bool AbortedAtCheckpoint() {
  PumpMessages();
  return AbortRequested();
}

}  // namespace

std::u16string FindStream() {
  // One buffer for the page and then the .ram file; too large for the stack of a GUI callback.
  auto buffer = std::make_unique<DownloadBuffer>();
  if (std::u16string error = DownloadUrl(settings.webpage, *buffer); !error.empty()) return error;
  if (AbortRequested()) return std::u16string(kAborted);

  // The markers are taken once: a setting changed while the scan pumps does not change this run.
  const std::u16string afterText = settings.afterText;
  const std::u16string beforeText = settings.beforeText;
  LogText(u"searching for " + afterText + u"/" + beforeText);
  PumpMessages();
  const std::string narrowBefore = ToNarrow(beforeText);
  const std::string narrowAfter = ToNarrow(afterText);

  std::string_view page(buffer->data());  // up to the first zero byte
  std::optional<AfterMatch> after = FindAfterText(page, narrowAfter, PumpMessages);
  if (!after) return Fail(u"* Failed to find " + afterText);
  if (AbortedAtCheckpoint()) return std::u16string(kAborted);

  std::optional<size_t> regionEnd = FindBeforeText(page, narrowBefore, after->match, PumpMessages);
  if (!regionEnd) return Fail(u"* Failed to find " + beforeText);
  if (AbortedAtCheckpoint()) return std::u16string(kAborted);

  std::string_view searchRegion = page.substr(after->regionStart, *regionEnd - after->regionStart);
  LogText(u"Found text " + ToWide(searchRegion) + std::u16string(kSeparator));
  if (AbortedAtCheckpoint()) return std::u16string(kAborted);

  std::optional<std::string_view> link = FindRamLink(searchRegion, PumpMessages);
  if (!link) return Fail(u"* Failed to find rm");
  const std::u16string linkUrl = ToWide(*link);
  stream.linkUrl = linkUrl;
  LogText(u"Found " + linkUrl + std::u16string(kSeparator));

  if (std::u16string error = DownloadUrl(linkUrl, *buffer, UrlOrigin::webPage); !error.empty()) {
    return error;
  }
  std::string_view ramText(buffer->data());
  LogText(u"Downloaded ram contents: " + ToWide(ramText) + std::u16string(kSeparator));
  if (AbortedAtCheckpoint()) return std::u16string(kAborted);

  std::optional<std::string_view> address = FindStreamAddress(ramText);
  if (!address) return Fail(u"* Failed to find rtsp://");
  stream.streamUrl = ToWide(*address);
  LogText(u"Found " + stream.streamUrl);
  return u"";
}

std::u16string SplitStreamQuery() {
  StreamQuery query = SplitQuery(stream.streamUrl);
  stream.streamUrl = std::move(query.streamUrl);
  return std::move(query.streamStart);
}

}  // namespace airtrove
