#include "discovery/find_stream.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "discovery/download_url.h"
#include "discovery/page_scan.h"
#include "discovery/playlist.h"
#include "discovery/source_links.h"
#include "log/log.h"
#include "util/text.h"

namespace airtrove {

namespace {

// The longest chain of playlists that names a stream: a station's playlist may name another
// one, but no more than a few deep.
constexpr size_t kMaxPlaylistDepth = 5;

// The scheme of an address in lower case, with its "://" ("rtsp://"); empty when there is none.
std::string SchemeOf(std::u16string_view url) {
  size_t end = url.find(u"://");
  if (end == std::u16string_view::npos) return {};
  return LowerAscii(ToNarrow(url.substr(0, end + 3)));
}

// What the scan looked for and where, for a page on which it found nothing.
std::u16string LinkSought(const std::u16string& afterText, const std::u16string& beforeText) {
  std::u16string where = u"between \"" + afterText + u"\" and \"" + beforeText + u"\"";
  if (beforeText.empty()) where = u"after \"" + afterText + u"\"";
  if (afterText.empty()) where = u"before \"" + beforeText + u"\"";
  return u"No quoted link to a .ram file, an HLS stream (.m3u8), an audio file (.mp3, .m4a, .aac, "
         u".ogg, .oga, .opus) or a playlist (.m3u, .pls) lies " +
         where + u" on the page.";
}

bool IsRtspAddress(std::u16string_view url) { return SchemeOf(url) == "rtsp://"; }

bool IsHttpAddress(std::u16string_view url) {
  std::string scheme = SchemeOf(url);
  return scheme == "http://" || scheme == "https://";
}

// Keeps the user interface alive, then says whether the abort signal is set.
bool AbortedAtCheckpoint(const RunContext& run) {
  PumpMessages();
  return run.AbortRequested();
}

// The .ram file at url and the rtsp:// address in it, into job.streamUrl.
Outcome ReadRamFile(Job& job, const RunContext& run, DownloadBuffer& buffer,
                    std::u16string_view url, LocalFiles localFiles) {
  if (Outcome ram = DownloadUrl(url, buffer, run, localFiles); !ram.IsDone()) return ram;
  std::string_view ramText(buffer.data());
  LogText(u"Downloaded ram contents: " + ToWide(ramText) + std::u16string(kSeparator));
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  std::optional<std::string_view> address = FindStreamAddress(ramText);
  if (!address) return Failure(u"* Failed to find rtsp://");
  job.streamUrl = ToWide(*address);
  LogText(u"Found " + job.streamUrl);
  return Outcome::Done();
}

// The first entry of the playlist at url, which FollowLink follows next.
Outcome ReadPlaylist(const RunContext& run, DownloadBuffer& buffer, std::u16string& url,
                     LocalFiles localFiles) {
  if (Outcome playlist = DownloadUrl(url, buffer, run, localFiles); !playlist.IsDone()) {
    return playlist;
  }
  std::string_view text(buffer.data());
  LogText(u"Downloaded playlist contents: " + ToWide(text) + std::u16string(kSeparator));
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  std::optional<std::string_view> entry = FirstPlaylistEntry(text);
  if (!entry) return Failure(u"* Failed to find an address in the playlist " + url);
  if (!IsFollowableEntry(*entry)) {
    return Failure(u"* The playlist " + url + u" names " + ToWide(*entry) +
                   u": only http://, https:// and rtsp:// addresses are taken");
  }
  url = ToWide(*entry);
  LogText(u"Found " + url);
  return Outcome::Done();
}

// From a link to the stream address in job.streamUrl: a .ram file's rtsp:// address, the first
// entry of a playlist (followed when it is a playlist again), or the link itself for an HLS
// stream or an audio file.
Outcome FollowLink(Job& job, const RunContext& run, DownloadBuffer& buffer, std::u16string url,
                   LocalFiles localFiles) {
  std::vector<std::u16string> playlists;
  while (true) {
    if (IsRtspAddress(url)) {
      job.streamUrl = url;
      return Outcome::Done();
    }
    switch (KindOfAddress(ToNarrow(url))) {
      case SourceKind::realAudio:
        return ReadRamFile(job, run, buffer, url, localFiles);
      case SourceKind::hls:
      case SourceKind::audioFile:
        job.streamUrl = url;
        return Outcome::Done();
      case SourceKind::none:
        // An address of no known kind (a radio's live stream, a download link): the answer of
        // its server tells what it is when it is recorded.
        if (!IsHttpAddress(url)) {
          return Failure(u"* " + url +
                         u" is no stream Airtrove can record: neither a .ram file, an HLS stream "
                         u"(.m3u8), an audio file, a playlist nor an HTTP address");
        }
        job.streamUrl = url;
        job.streamType = ToWide(ExtensionOfContentType(ContentTypeOf(url, run)));
        return Outcome::Done();
      case SourceKind::playlist:
        break;
    }
    if (std::find(playlists.begin(), playlists.end(), url) != playlists.end()) {
      return Failure(u"* The playlist " + url + u" names itself");
    }
    if (playlists.size() == kMaxPlaylistDepth) {
      return Failure(u"* The playlist " + url + u" is nested more than " +
                     IntToText(static_cast<int32_t>(kMaxPlaylistDepth)) + u" playlists deep");
    }
    playlists.push_back(url);
    if (Outcome entry = ReadPlaylist(run, buffer, url, localFiles); !entry.IsDone()) return entry;
  }
}

}  // namespace

SourceKind KindOfStream(std::u16string_view streamUrl) {
  // MPlayer captures what is no HTTP address, as it always has.
  if (!IsHttpAddress(streamUrl)) return SourceKind::realAudio;
  SourceKind kind = KindOfAddress(ToNarrow(streamUrl));
  return kind == SourceKind::hls ? kind : SourceKind::audioFile;
}

bool IsStreamAddress(std::u16string_view url) {
  SourceKind kind = KindOfAddress(ToNarrow(url));
  return kind == SourceKind::hls || kind == SourceKind::playlist || kind == SourceKind::audioFile;
}

Outcome FindStream(Job& job, const RunContext& run) {
  // One buffer for the page and then the .ram file or playlist; too large for the stack of a GUI
  // callback.
  auto buffer = std::make_unique<DownloadBuffer>();
  const std::u16string webpage = job.settings.webpage;
  const LocalFiles localFiles = IsFileUrl(webpage) ? LocalFiles::allowed : LocalFiles::refused;
  const bool noMarkers = job.settings.afterText.empty() && job.settings.beforeText.empty();
  if (IsStreamAddress(webpage) || (run.lengthSeconds > 0 && noMarkers)) {
    // The address is the programme itself: there is no page to scan.
    job.linkUrl = webpage;
    LogText(u"Found " + webpage + std::u16string(kSeparator));
    return FollowLink(job, run, *buffer, webpage, localFiles);
  }

  std::u16string pageAnswer;
  if (Outcome page = DownloadUrl(webpage, *buffer, run, LocalFiles::allowed, &pageAnswer);
      !page.IsDone()) {
    return page;
  }
  // A failure of the scan names what the server answered, when that was no page.
  auto scanFailure = [&](std::u16string text) {
    if (!pageAnswer.empty()) text += u"\r\nThe web page answered " + pageAnswer + u".";
    return Failure(std::move(text));
  };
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
  if (!after) return scanFailure(u"* Failed to find " + afterText);
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  std::optional<size_t> regionEnd = FindBeforeText(page, narrowBefore, after->match, PumpMessages);
  if (!regionEnd) return scanFailure(u"* Failed to find " + beforeText);
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  std::string_view searchRegion = page.substr(after->regionStart, *regionEnd - after->regionStart);
  LogText(u"Found text " + ToWide(searchRegion) + std::u16string(kSeparator));
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  // A .ram link comes first; only without one is a link to today's kinds of source taken.
  std::optional<std::string_view> ramLink = FindRamLink(searchRegion, PumpMessages);
  std::optional<std::string_view> link =
      ramLink ? ramLink : FindMediaLink(searchRegion, PumpMessages);
  if (!link) return scanFailure(u"* Failed to find rm\r\n" + LinkSought(afterText, beforeText));
  const std::u16string linkUrl = ToWide(*link);
  job.linkUrl = linkUrl;
  LogText(u"Found " + linkUrl + std::u16string(kSeparator));
  if (ramLink) return ReadRamFile(job, run, *buffer, linkUrl, localFiles);
  return FollowLink(job, run, *buffer, linkUrl, localFiles);
}

std::u16string SplitStreamQuery(Job& job) {
  StreamQuery query = SplitQuery(job.streamUrl);
  job.streamUrl = std::move(query.streamUrl);
  return std::move(query.streamStart);
}

}  // namespace airtrove
