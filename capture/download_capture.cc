#include "capture/download_capture.h"

#include <array>
#include <memory>
#include <optional>

#include "capture/output_check.h"
#include "discovery/playlist.h"
#include "log/log.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/output_file.h"
#include "util/files.h"
#include "util/internet_error.h"
#include "util/text.h"

namespace airtrove {
namespace {

// A playlist longer than this is no playlist a station writes.
constexpr size_t kMaxPlaylistBytes = 16 << 20;

// A URL holds printable ASCII only; spaces, controls and non-ASCII bytes travel as %XX.
bool SafeInUrl(unsigned char byte) { return byte > 0x20 && byte < 0x7F; }

std::u16string Text(std::string_view narrow) { return ToWide(narrow); }

std::u16string Text(uint64_t number) { return ToWide(std::to_string(number)); }

// Logs the size of a growing download every kDownloadProgressStep bytes, as a tool's capture
// does.
struct ProgressLines {
  uint32_t lastReported = 0;

  void Report(uint64_t size) {
    uint32_t low = static_cast<uint32_t>(size);
    if (low <= lastReported + kDownloadProgressStep) return;
    LogText(IntToText(static_cast<int32_t>(low / 1024)) + u"k");
    lastReported = low;
  }
};

// Keeps the user interface alive while a request waits; false once the job is to stop.
platform::HttpWaitCallback KeepWaiting(const RunContext& run) {
  return [&run] {
    PumpMessages();
    return !run.AbortRequested();
  };
}

// Opens url with request (headers already added) and requires a 2xx answer. The failure is
// returned unlogged, for the caller to say what failed; so is an abort.
Outcome OpenForDownload(const RunContext& run, platform::HttpRequest& request,
                        std::u16string_view url) {
  switch (request.Open(RequestAddress(url), false, KeepWaiting(run))) {
    case platform::HttpRequest::OpenResult::opened:
      break;
    case platform::HttpRequest::OpenResult::aborted:
      return Outcome::Aborted();
    case platform::HttpRequest::OpenResult::failed: {
      std::u16string internetError = InternetErrorText();
      return Outcome::Failed(u"* Failed to open " + std::u16string(url) + u": " +
                             Text(request.ErrorText()) + u" - " + internetError);
    }
  }
  int status = request.Status();
  if (status / 100 == 2) return Outcome::Done();
  return Outcome::Failed(u"* Failed to download " + std::u16string(url) +
                         u": the server answered " + Text(std::to_string(status)) + u" " +
                         Text(request.Reason()));
}

// Logs a failure that OpenForDownload returned unlogged.
Outcome Logged(Outcome outcome) {
  if (outcome.kind == Outcome::Kind::failed) LogText(outcome.text);
  return outcome;
}

// How a body's transfer into a file ended.
enum class Received { end, aborted, writeFailed };

// Reads the body of an opened request to its end (or a failure of the connection) into file.
Received ReceiveBody(const RunContext& run, platform::HttpRequest& request,
                     platform::OutputFile& file, ProgressLines& progress) {
  std::array<char, 64 * 1024> buffer;
  auto keepWaiting = KeepWaiting(run);
  while (true) {
    size_t count = request.Read(buffer.data(), buffer.size(), keepWaiting);
    if (run.AbortRequested()) return Received::aborted;
    if (count == 0) return Received::end;
    if (!file.Write(std::string_view(buffer.data(), count))) return Received::writeFailed;
    progress.Report(file.size());
  }
}

Outcome WriteFailure(const std::string& path) {
  return Failure(u"* Failed to write " + Text(path) + u": " + LastErrorText());
}

std::optional<uint64_t> Number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// The first byte and the whole length of a "Content-Range: bytes FIRST-LAST/LENGTH" answer.
struct ContentRange {
  uint64_t first = 0;
  std::optional<uint64_t> length;  // nothing for "*"
};

std::optional<ContentRange> ParseContentRange(std::string_view value) {
  if (!value.starts_with("bytes ")) return std::nullopt;
  value.remove_prefix(6);
  size_t dash = value.find('-');
  size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) {
    return std::nullopt;
  }
  std::optional<uint64_t> first = Number(value.substr(0, dash));
  if (!first) return std::nullopt;
  std::string_view length = value.substr(slash + 1);
  if (length == "*") return ContentRange{*first, std::nullopt};
  std::optional<uint64_t> total = Number(length);
  if (!total) return std::nullopt;
  return ContentRange{*first, total};
}

// The validator that lets a later run resume: a strong ETag, else the Last-Modified date.
std::string Validator(const platform::HttpRequest& request) {
  std::optional<std::string> etag = request.Header("ETag");
  if (etag && !etag->starts_with("W/")) return *etag;
  return request.Header("Last-Modified").value_or("");
}

std::string ValidatorPath(const std::string& partPath) { return partPath + ".if-range"; }

// The validator kept beside a part, or empty.
std::string KeptValidator(const std::string& partPath) {
  std::string path = ValidatorPath(partPath);
  std::optional<uint64_t> size = platform::RegularFileSize(path);
  if (!size || *size == 0 || *size > 1024) return {};
  return platform::ReadFileStart(path, static_cast<size_t>(*size)).value_or("");
}

// How the part is to be written: after what it holds (the server sends the rest) or anew.
struct Continuation {
  platform::OutputFile::Mode mode = platform::OutputFile::Mode::replace;
  uint64_t length = 0;  // the whole file's length as the server announces it
};

// What the answer to a request for the bytes from have on (0: the whole file) means for the part;
// nothing when it announces no length it can be judged by.
std::optional<Continuation> JudgeAnswer(const platform::HttpRequest& request, uint64_t have) {
  std::optional<uint64_t> bodyLength = Number(request.Header("Content-Length").value_or(""));
  if (request.Status() != 206) {
    if (!bodyLength) return std::nullopt;
    return Continuation{platform::OutputFile::Mode::replace, *bodyLength};
  }
  std::optional<ContentRange> range =
      ParseContentRange(request.Header("Content-Range").value_or(""));
  if (have == 0 || !range || range->first != have) return std::nullopt;
  if (range->length) return Continuation{platform::OutputFile::Mode::append, *range->length};
  if (!bodyLength) return std::nullopt;
  return Continuation{platform::OutputFile::Mode::append, have + *bodyLength};
}

// Opens the request for the file: for the rest of the part when it has a validator, and for
// the whole file when it has none or the server cannot give a range of it (416).
Outcome OpenAudioFile(const RunContext& run, std::u16string_view url, const std::string& partPath,
                      std::unique_ptr<platform::HttpRequest>& request, uint64_t& have) {
  request = std::make_unique<platform::HttpRequest>();
  have = platform::RegularFileSize(partPath).value_or(0);
  std::string validator = have > 0 ? KeptValidator(partPath) : "";
  if (validator.empty()) {
    have = 0;
    return OpenForDownload(run, *request, url);
  }
  LogText(u"asking for the rest, from byte " + Text(have));
  request->AddHeader("Range: bytes=" + std::to_string(have) + "-");
  request->AddHeader("If-Range: " + validator);
  Outcome opened = OpenForDownload(run, *request, url);
  if (opened.kind != Outcome::Kind::failed || request->Status() != 416) return opened;
  LogText(u"the server has no such range: downloading the whole file");
  platform::DeleteFile(partPath);
  have = 0;
  request = std::make_unique<platform::HttpRequest>();
  return OpenForDownload(run, *request, url);
}

}  // namespace

std::string RequestAddress(std::u16string_view url) {
  return PercentEncode(ToNarrow(url), SafeInUrl);
}

Outcome DownloadAudioFile(const RunContext& run, std::u16string_view url,
                          const std::string& partPath) {
  LogText(u"opening " + std::u16string(url));
  std::unique_ptr<platform::HttpRequest> opened;
  uint64_t have = 0;
  if (Outcome outcome = OpenAudioFile(run, url, partPath, opened, have); !outcome.IsDone()) {
    return Logged(outcome);
  }
  platform::HttpRequest& request = *opened;
  std::optional<Continuation> continuation = JudgeAnswer(request, have);
  if (!continuation && request.Status() == 206) {
    platform::DeleteFile(partPath);  // the next run starts again
    return Failure(u"* " + std::u16string(url) + u" sent another part of the file than asked for");
  }
  if (!continuation) {
    return Failure(u"* " + std::u16string(url) +
                   u" announces no length: it is no file to listen again (a live stream?)");
  }
  // A server that cannot resume, or whose file has changed, sends the whole file: start again.
  const bool fresh = continuation->mode == platform::OutputFile::Mode::replace;
  if (fresh && have > 0) LogText(u"the server sends the whole file again");

  platform::OutputFile file;
  if (!file.Open(partPath, continuation->mode)) return WriteFailure(partPath);
  if (fresh) {
    std::string validator = Validator(request);
    platform::DeleteFile(ValidatorPath(partPath));
    if (!validator.empty()) platform::WriteWholeFile(ValidatorPath(partPath), validator);
  }
  ProgressLines progress{static_cast<uint32_t>(file.size())};
  Received received = ReceiveBody(run, request, file, progress);
  if (!file.Close() && received == Received::end) received = Received::writeFailed;
  if (received == Received::aborted) return Outcome::Aborted();
  if (received == Received::writeFailed) return WriteFailure(partPath);

  uint64_t size = file.size();
  if (size != continuation->length) {
    if (size > continuation->length) platform::DeleteFile(partPath);  // not the file announced
    return Failure(u"* the download of " + std::u16string(url) + u" ended at " + Text(size) +
                   u" of " + Text(continuation->length) + u" bytes");
  }
  platform::DeleteFile(ValidatorPath(partPath));
  return Outcome::Done();
}

namespace {

// Downloads a playlist's text (a 2xx answer, at most kMaxPlaylistBytes).
Outcome DownloadText(const RunContext& run, std::u16string_view url, std::string& text) {
  LogText(u"opening " + std::u16string(url));
  platform::HttpRequest request;
  if (Outcome opened = OpenForDownload(run, request, url); !opened.IsDone()) {
    return Logged(opened);
  }
  std::array<char, 16 * 1024> buffer;
  auto keepWaiting = KeepWaiting(run);
  text.clear();
  while (text.size() < kMaxPlaylistBytes) {
    size_t count = request.Read(buffer.data(), buffer.size(), keepWaiting);
    if (run.AbortRequested()) return Outcome::Aborted();
    if (count == 0) break;
    text.append(buffer.data(), count);
  }
  if (request.ErrorText().empty()) return Outcome::Done();
  return Failure(u"* Failed to download " + std::u16string(url) + u": " +
                 Text(request.ErrorText()));
}

// The media playlist of an HLS address: the playlist itself, or a master playlist's variant.
Outcome MediaPlaylist(const RunContext& run, std::u16string& url, HlsPlaylist& playlist) {
  for (int level = 0; level < 2; ++level) {
    std::string text;
    if (Outcome got = DownloadText(run, url, text); !got.IsDone()) return got;
    std::optional<HlsPlaylist> parsed = ParseHlsPlaylist(text);
    if (!parsed) return Failure(u"* " + url + u" is not an HLS playlist");
    if (!parsed->master) {
      playlist = std::move(*parsed);
      return Outcome::Done();
    }
    const HlsVariant* variant = ChooseVariant(*parsed);
    if (variant == nullptr) return Failure(u"* " + url + u" names no stream");
    url = Text(ResolveUrl(ToNarrow(url), variant->uri));
  }
  return Failure(u"* " + url + u" is a master playlist that names another master playlist");
}

// Appends the body at url (a segment or the map) to file; a body cut short fails.
Outcome AppendBody(const RunContext& run, const std::u16string& url, platform::OutputFile& file,
                   ProgressLines& progress, const std::u16string& what,
                   const std::string& partPath) {
  platform::HttpRequest request;
  if (Outcome opened = OpenForDownload(run, request, url); !opened.IsDone()) {
    if (opened.kind != Outcome::Kind::failed) return opened;
    return Failure(u"* " + what + u" is missing: " + opened.text.substr(2));
  }
  Received received = ReceiveBody(run, request, file, progress);
  if (received == Received::aborted) return Outcome::Aborted();
  if (received == Received::writeFailed) return WriteFailure(partPath);
  if (request.ErrorText().empty()) return Outcome::Done();
  return Failure(u"* " + what + u" was cut short: " + Text(request.ErrorText()));
}

}  // namespace

Outcome DownloadHls(const RunContext& run, std::u16string_view url, const std::string& partPath) {
  std::u16string mediaUrl(url);
  HlsPlaylist playlist;
  if (Outcome found = MediaPlaylist(run, mediaUrl, playlist); !found.IsDone()) return found;
  if (!playlist.ended) {
    return Failure(u"* " + mediaUrl +
                   u" is a live stream (its playlist has no end): only a whole programme can be "
                   u"recorded");
  }
  if (!playlist.keyMethod.empty() && playlist.keyMethod != "NONE") {
    return Failure(u"* " + mediaUrl + u" is encrypted (" + Text(playlist.keyMethod) +
                   u"): it cannot be recorded");
  }
  if (playlist.segments.empty()) return Failure(u"* " + mediaUrl + u" lists no segment");

  platform::OutputFile file;
  if (!file.Open(partPath, platform::OutputFile::Mode::replace)) return WriteFailure(partPath);
  ProgressLines progress;
  const std::string base = ToNarrow(mediaUrl);
  if (!playlist.mapUri.empty()) {
    std::u16string mapUrl = Text(ResolveUrl(base, playlist.mapUri));
    Outcome map =
        AppendBody(run, mapUrl, file, progress, u"the stream's header " + mapUrl, partPath);
    if (!map.IsDone()) return map;
  }
  const std::u16string count = Text(playlist.segments.size());
  for (size_t i = 0; i < playlist.segments.size(); ++i) {
    std::u16string segmentUrl = Text(ResolveUrl(base, playlist.segments[i].uri));
    std::u16string what = u"segment " + Text(i + 1) + u" of " + count + u" (" + segmentUrl + u")";
    Outcome segment = AppendBody(run, segmentUrl, file, progress, what, partPath);
    if (!segment.IsDone()) return segment;
  }
  if (!file.Close()) return WriteFailure(partPath);

  // Every segment arrived; the audio they hold must also add up to what the playlist announces.
  double announced = playlist.TotalSeconds();
  MediaFacts facts = FileFacts(partPath);
  if (!facts.problem.empty()) {
    return Failure(u"* the stream " + mediaUrl + u" is not audio that can be recorded: " +
                   facts.problem);
  }
  if (!DurationsAgree(facts.seconds, announced)) {
    return Failure(u"* the stream ended at " + ClockText(facts.seconds) + u" of " +
                   ClockText(announced));
  }
  return Outcome::Done();
}

}  // namespace airtrove
