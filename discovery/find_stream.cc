#include "discovery/find_stream.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "discovery/download_url.h"
#include "discovery/page_scan.h"
#include "discovery/source_links.h"
#include "log/log.h"
#include "source/kinds.h"
#include "source/playlist.h"
#include "source/url.h"
#include "source/web.h"
#include "util/text.h"

namespace airtrove {

namespace {

// The longest chain of playlists that names a stream: a station's playlist may name another
// one, but no more than a few deep.
constexpr size_t kMaxPlaylistDepth = 5;

// What the scan looked for and where, for a page on which it found nothing.
std::u16string LinkSought(const std::u16string& afterText, const std::u16string& beforeText) {
  std::u16string where = u"between \"" + afterText + u"\" and \"" + beforeText + u"\"";
  if (beforeText.empty()) where = u"after \"" + afterText + u"\"";
  if (afterText.empty()) where = u"before \"" + beforeText + u"\"";
  return u"No quoted link to a .ram file, an HLS stream (.m3u8), an audio file (.mp3, .m4a, .aac, "
         u".ogg, .oga, .opus) or a playlist (.m3u, .pls) lies " +
         where + u" on the page.";
}

// What the page writes for a marker that it holds otherwise than byte for byte, quoted from its
// source.
std::u16string VariantHint(std::string_view page, const MarkerVariant& variant) {
  std::u16string quoted =
      u"\"" + EscapedControls(ToWide(page.substr(variant.start, variant.end - variant.start))) +
      u"\"";
  if (variant.references.empty()) return u"The page has it as " + quoted + u": letter case counts.";
  std::u16string written;
  for (const auto& [source, decoded] : variant.references) {
    if (!written.empty()) written += u", ";
    written += EscapedControls(ToWide(source)) + u" for " + EscapedControls(ToWide(decoded));
  }
  if (variant.otherCase) written += u", and in another letter case";
  return u"The page source has it as " + quoted + u" (" + written +
         u"): markers are matched against the page source, as Ctrl+U shows it" +
         (variant.otherCase ? u", and letter case counts." : u".");
}

// What is true of the page for a marker that the scan did not find from from on (0 for the
// AFTER-TEXT, the place after the start of its match for the BEFORE-TEXT): that the page writes
// it otherwise, that it stands only up to the AFTER-TEXT, or that it is nowhere. Worked out only
// after a failure, so it costs the scan that works nothing.
std::u16string MarkerHint(std::string_view page, std::string_view marker, size_t from,
                          std::u16string_view afterText) {
  if (std::optional<MarkerVariant> variant = FindMarkerVariant(page, marker, from, PumpMessages)) {
    return VariantHint(page, *variant);
  }
  if (from == 0) return u"It is nowhere on the page.";
  if (page.rfind(marker, from - 1) != std::string_view::npos) {
    if (afterText.empty())
      return u"The page has it only at its start, after which the link is sought.";
    return u"The page has it only up to \"" + EscapedControls(afterText) +
           u"\", after which the link is sought.";
  }
  if (!FindMarkerVariant(page, marker, 0, PumpMessages)) return u"It is nowhere on the page.";
  return u"It is nowhere on the page after \"" + EscapedControls(afterText) + u"\".";
}

// The status of a web page that answered with no success: what the server said.
std::u16string PageStatusLine(const DownloadAnswer& page) {
  return u"The web page answered " + page.StatusText() + u": check the address.";
}

// The local files that a link found in the document at address may name: only a document on
// this computer may lead to another one.
LocalFiles LocalFilesFrom(std::u16string_view address) {
  return IsFileUrl(address) ? LocalFiles::allowed : LocalFiles::refused;
}

// Whether a link found in a document may be followed: a network address that a tool of the job
// reads (http, https, rtsp), or a local file where the document is one.
bool MayFollow(std::u16string_view link, LocalFiles localFiles) {
  return IsFollowableEntry(ToNarrow(link)) ||
         (localFiles == LocalFiles::allowed && IsFileUrl(link));
}

// Why a link found in a document is not followed; document names it ("The playlist ...", its
// controls escaped).
std::u16string RefusedLink(std::u16string_view document, std::u16string_view link) {
  return u"* " + std::u16string(document) + u" names " + EscapedControls(link) +
         u": only http://, https:// and rtsp:// addresses are taken";
}

// Whether an HTTP content type is a web page's.
bool IsWebPageType(std::string_view contentType) {
  std::string type = LowerAscii(contentType.substr(0, contentType.find(';')));
  type.erase(type.find_last_not_of(" \t") + 1);
  return type == "text/html" || type == "application/xhtml+xml";
}

// Whether the address is the programme itself, with no page to scan: an HLS stream, an audio
// file or a playlist by its path.
bool IsStreamAddress(std::u16string_view url) {
  std::optional<Recognised> what = KindOfAddress(ToNarrow(url));
  return what && what->kind != SourceKind::realAudio;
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
  job.kind = SourceKind::realAudio;
  LogText(u"Found " + EscapedControls(job.streamUrl));
  return Outcome::Done();
}

// Takes url as the job's stream, of what it was recognised as.
Outcome TakeStream(Job& job, std::u16string_view url, Recognised what) {
  job.streamUrl = url;
  job.kind = what.kind;
  job.audioType = std::move(what.audioType);
  return Outcome::Done();
}

// The first entry of the playlist at url, which FollowLink follows next: url becomes the entry,
// resolved against the playlist's address, and localFiles what the entry's own links may name.
// A playlist of HLS tags is an HLS stream itself, whatever its address says: hls is then set and
// url stays.
Outcome ReadPlaylist(const RunContext& run, DownloadBuffer& buffer, std::u16string& url,
                     LocalFiles& localFiles, bool& hls) {
  hls = false;
  DownloadAnswer answer;
  if (Outcome playlist =
          DownloadUrl(url, buffer, run, localFiles, &answer, platform::UserAgent::program);
      !playlist.IsDone()) {
    return playlist;
  }
  // An error page is no playlist, whatever links it holds.
  if (!answer.IsSuccess() && !run.AbortRequested()) {
    return Failure(u"* Failed to download the playlist " + EscapedControls(url) +
                   u": the server answered " + answer.StatusText());
  }
  std::string_view text(buffer.data());
  LogText(u"Downloaded playlist contents: " + ToWide(text) + std::u16string(kSeparator));
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();
  if (IsHlsPlaylist(text)) {
    hls = true;
    return Outcome::Done();
  }

  std::optional<std::string_view> entry = FirstPlaylistEntry(text);
  if (!entry) {
    return Failure(u"* Failed to find an address in the playlist " + EscapedControls(url));
  }
  const LocalFiles entryFiles = LocalFilesFrom(answer.finalUrl);
  std::u16string entryUrl = ToWide(ResolveUrl(ToNarrow(answer.finalUrl), *entry));
  if (!MayFollow(entryUrl, entryFiles)) {
    return Failure(RefusedLink(u"The playlist " + EscapedControls(url), ToWide(*entry)));
  }
  url = std::move(entryUrl);
  localFiles = entryFiles;
  LogText(u"Found " + EscapedControls(url));
  return Outcome::Done();
}

// The kind of url, which names none, from its server's answer: after redirects, the final
// address's path, then the content type. Takes url as the job's stream (an audio file or a live
// stream, its type unknown when the server does not say), or sets url to the final address of a
// .ram file, a playlist or an HLS stream, which FollowLink then follows (followNext).
Outcome AskForKind(Job& job, const RunContext& run, std::u16string& url, bool& followNext) {
  followNext = false;
  if (!IsHttpAddress(url)) {
    return Failure(u"* " + EscapedControls(url) +
                   u" is no stream Airtrove can record: neither a .ram file, an HLS stream "
                   u"(.m3u8), an audio file, a playlist nor an HTTP address");
  }
  ServerAnswer answer = AskServer(url, run);
  if (run.AbortRequested()) return Outcome::Aborted();
  std::optional<Recognised> what = KindOfAddress(ToNarrow(answer.finalUrl));
  if (!what) what = KindOfContentType(answer.contentType);
  if (what && answer.opened && IsHttpAddress(answer.finalUrl) &&
      what->kind != SourceKind::audioFile) {
    url = answer.finalUrl;
    followNext = true;
    return Outcome::Done();
  }
  if (!what && answer.status / 100 == 2 && IsWebPageType(answer.contentType)) {
    std::u16string failure = u"* " + EscapedControls(url) + u" is a web page (" +
                             EscapedControls(ToWide(answer.contentType)) + u"), not a stream";
    if (url == job.settings.webpage) {
      failure +=
          u"\r\nWith AFTER-TEXT and BEFORE-TEXT both empty, WEBPAGE is the stream itself: "
          u"give a marker to take the programme's link from the page.";
    }
    return Failure(std::move(failure));
  }
  return TakeStream(job, url, what.value_or(Recognised{SourceKind::audioFile, {}}));
}

// From a link to the stream address in job.streamUrl: a .ram file's rtsp:// address, the first
// entry of a playlist (followed when it is a playlist again), the link itself for an HLS
// stream or an audio file, or for an address of no known kind what its server answers.
Outcome FollowLink(Job& job, const RunContext& run, DownloadBuffer& buffer, std::u16string url,
                   LocalFiles localFiles) {
  std::vector<std::u16string> playlists;
  while (true) {
    if (IsRtspAddress(url)) return TakeStream(job, url, {SourceKind::realAudio, {}});
    std::optional<Recognised> what = KindOfAddress(ToNarrow(url));
    if (!what) {
      // An address of no known kind (a radio's live stream, a download link that redirects):
      // the answer of its server tells what it is.
      bool followNext = false;
      Outcome asked = AskForKind(job, run, url, followNext);
      if (!asked.IsDone() || !followNext) return asked;
      continue;
    }
    if (what->kind == SourceKind::realAudio) return ReadRamFile(job, run, buffer, url, localFiles);
    if (what->kind != SourceKind::playlist) return TakeStream(job, url, std::move(*what));
    if (std::find(playlists.begin(), playlists.end(), url) != playlists.end()) {
      return Failure(u"* The playlist " + EscapedControls(url) + u" names itself");
    }
    if (playlists.size() == kMaxPlaylistDepth) {
      return Failure(u"* The playlist " + EscapedControls(url) + u" is nested more than " +
                     IntToText(static_cast<int32_t>(kMaxPlaylistDepth)) + u" playlists deep");
    }
    playlists.push_back(url);
    bool hls = false;
    if (Outcome entry = ReadPlaylist(run, buffer, url, localFiles, hls); !entry.IsDone()) {
      return entry;
    }
    if (hls) return TakeStream(job, url, {SourceKind::hls, {}});
  }
}

}  // namespace

Outcome FindStream(Job& job, const RunContext& run) {
  // One buffer for the page and then the .ram file or playlist; too large for the stack of a GUI
  // callback.
  auto buffer = std::make_unique<DownloadBuffer>();
  const std::u16string webpage = job.settings.webpage;
  const bool noMarkers = job.settings.afterText.empty() && job.settings.beforeText.empty();
  if (IsStreamAddress(webpage) || noMarkers) {
    // The address is the programme itself: there is no page to scan.
    job.linkUrl = webpage;
    LogText(u"Found " + EscapedControls(webpage) + std::u16string(kSeparator));
    return FollowLink(job, run, *buffer, webpage, LocalFilesFrom(webpage));
  }

  DownloadAnswer page;
  if (Outcome got = DownloadUrl(webpage, *buffer, run, LocalFiles::allowed, &page); !got.IsDone()) {
    return got;
  }
  // A page that is no success is most likely a wrong address: said at once, before the scan
  // blames a marker, and again by a failure of the scan.
  if (!page.IsSuccess()) LogText(PageStatusLine(page));
  auto scanFailure = [&](std::u16string text) {
    if (!page.IsSuccess()) text += u"\r\n" + PageStatusLine(page);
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

  std::string_view text(buffer->data());  // up to the first zero byte
  std::optional<AfterMatch> after = FindAfterText(text, narrowAfter, PumpMessages);
  if (!after) {
    return scanFailure(u"* Failed to find " + afterText + u"\r\n" +
                       MarkerHint(text, narrowAfter, 0, afterText));
  }
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  std::optional<size_t> regionEnd = FindBeforeText(text, narrowBefore, after->match, PumpMessages);
  if (!regionEnd) {
    return scanFailure(u"* Failed to find " + beforeText + u"\r\n" +
                       MarkerHint(text, narrowBefore, after->match + 1, afterText));
  }
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  std::string_view searchRegion = text.substr(after->regionStart, *regionEnd - after->regionStart);
  LogText(u"Found text " + ToWide(searchRegion) + std::u16string(kSeparator));
  if (AbortedAtCheckpoint(run)) return Outcome::Aborted();

  // A .ram link comes first, as written (it holds "://"); only without one is a link to today's
  // kinds of source taken, which may be relative to the page.
  std::u16string linkUrl;
  std::optional<std::string_view> ramLink = FindRamLink(searchRegion, PumpMessages);
  if (ramLink) {
    linkUrl = ToWide(LinkAsFetched(*ramLink, LinkEscapes::html));
  } else if (std::optional<std::string> link = FindMediaLink(searchRegion, PumpMessages)) {
    linkUrl = ToWide(ResolveUrl(ToNarrow(page.finalUrl), *link));
  } else {
    return scanFailure(u"* Failed to find rm\r\n" + LinkSought(afterText, beforeText));
  }
  job.linkUrl = linkUrl;
  LogText(u"Found " + EscapedControls(linkUrl) + std::u16string(kSeparator));
  // A page from the network never leads to a file of this computer, nor to what no tool of the
  // job reads over the network.
  const LocalFiles localFiles = LocalFilesFrom(page.finalUrl);
  if (!MayFollow(linkUrl, localFiles)) {
    if (IsFileUrl(linkUrl)) return Failure(LocalFileRefusal(linkUrl));
    return Failure(RefusedLink(u"The web page", linkUrl));
  }
  if (ramLink) return ReadRamFile(job, run, *buffer, linkUrl, localFiles);
  return FollowLink(job, run, *buffer, linkUrl, localFiles);
}

}  // namespace airtrove
