#include "discovery/find_stream.h"

#include <memory>

#include "discovery/download_url.h"
#include "discovery/page_scan.h"
#include "log/log.h"
#include "util/text.h"

namespace airtrove {

Outcome FindStream(Job& job, const RunContext& run) {
  // Keeps the user interface alive, then says whether the abort signal is set.
  auto abortedAtCheckpoint = [&run] {
    PumpMessages();
    return run.AbortRequested();
  };

  // One buffer for the page and then the .ram file; too large for the stack of a GUI callback.
  auto buffer = std::make_unique<DownloadBuffer>();
  if (Outcome page = DownloadUrl(job.settings.webpage, *buffer, run); !page.IsDone()) return page;
  if (run.AbortRequested()) return Outcome::Aborted();

  // The markers are taken once: a setting changed while the scan pumps does not change this run.
  const std::u16string afterText = job.settings.afterText;
  const std::u16string beforeText = job.settings.beforeText;
  LogText(u"searching for " + afterText + u"/" + beforeText);
  PumpMessages();
  const std::string narrowBefore = ToNarrow(beforeText);
  const std::string narrowAfter = ToNarrow(afterText);

  std::string_view page(buffer->data());  // up to the first zero byte
  std::optional<AfterMatch> after = FindAfterText(page, narrowAfter, PumpMessages);
  if (!after) return Failure(u"* Failed to find " + afterText);
  if (abortedAtCheckpoint()) return Outcome::Aborted();

  std::optional<size_t> regionEnd = FindBeforeText(page, narrowBefore, after->match, PumpMessages);
  if (!regionEnd) return Failure(u"* Failed to find " + beforeText);
  if (abortedAtCheckpoint()) return Outcome::Aborted();

  std::string_view searchRegion = page.substr(after->regionStart, *regionEnd - after->regionStart);
  LogText(u"Found text " + ToWide(searchRegion) + std::u16string(kSeparator));
  if (abortedAtCheckpoint()) return Outcome::Aborted();

  std::optional<std::string_view> link = FindRamLink(searchRegion, PumpMessages);
  if (!link) return Failure(u"* Failed to find rm");
  const std::u16string linkUrl = ToWide(*link);
  job.linkUrl = linkUrl;
  LogText(u"Found " + linkUrl + std::u16string(kSeparator));

  LocalFiles localFiles =
      IsFileUrl(job.settings.webpage) ? LocalFiles::allowed : LocalFiles::refused;
  if (Outcome ram = DownloadUrl(linkUrl, *buffer, run, localFiles); !ram.IsDone()) return ram;
  std::string_view ramText(buffer->data());
  LogText(u"Downloaded ram contents: " + ToWide(ramText) + std::u16string(kSeparator));
  if (abortedAtCheckpoint()) return Outcome::Aborted();

  std::optional<std::string_view> address = FindStreamAddress(ramText);
  if (!address) return Failure(u"* Failed to find rtsp://");
  job.streamUrl = ToWide(*address);
  LogText(u"Found " + job.streamUrl);
  return Outcome::Done();
}

std::u16string SplitStreamQuery(Job& job) {
  StreamQuery query = SplitQuery(job.streamUrl);
  job.streamUrl = std::move(query.streamUrl);
  return std::move(query.streamStart);
}

}  // namespace airtrove
