#include "capture/download_capture.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/run_tool.h"
#include "capture/tool_command.h"
#include "discovery/download_url.h"
#include "discovery/playlist.h"
#include "log/log.h"
#include "media/media_facts.h"
#include "media/mp3.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/output_file.h"
#include "util/duration.h"
#include "util/files.h"
#include "util/internet_error.h"
#include "util/text.h"

namespace airtrove {
namespace {

// A playlist longer than this is no playlist a station writes.
constexpr size_t kMaxPlaylistBytes = 16 << 20;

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

// The limits of a download of audio: one that gets less than 500 bytes a second for a minute runs
// far below real time (4 kbit/s, less than any station sends) and fails, whatever trickles in.
constexpr platform::HttpLimits kAudioLimits{.lowSpeedBytes = 500, .lowSpeedSeconds = 60};

// Why a transfer stopped short, as a failure message ends: ": " + the library's short text and
// its detailed one; empty when it reported nothing.
std::u16string TransferError(const platform::HttpRequest& request) {
  if (request.ErrorText().empty()) return {};
  std::u16string detail = InternetErrorText();
  return u": " + EscapedControls(Text(request.ErrorText())) +
         (detail.empty() ? u"" : u" - " + EscapedControls(detail));
}

// Opens url with request (headers already added) and requires a 2xx answer. The failure is
// returned unlogged, for the caller to say what failed; so is an abort.
Outcome OpenForDownload(const RunContext& run, platform::HttpRequest& request,
                        std::u16string_view url) {
  switch (request.Open(RequestAddress(url), false, KeepWaiting(run), kAudioLimits)) {
    case platform::HttpRequest::OpenResult::opened:
      break;
    case platform::HttpRequest::OpenResult::aborted:
      return Outcome::Aborted();
    case platform::HttpRequest::OpenResult::failed:
      return Outcome::Failed(OpenFailure(url, request));
  }
  int status = request.Status();
  if (status / 100 == 2) return Outcome::Done();
  return Outcome::Failed(u"* Failed to download " + EscapedControls(url) +
                         u": the server answered " + Text(std::to_string(status)) + u" " +
                         EscapedControls(Text(request.Reason())));
}

// Logs a failure that OpenForDownload returned unlogged.
Outcome Logged(Outcome outcome) {
  if (outcome.kind == Outcome::Kind::failed) LogText(outcome.text);
  return outcome;
}

// How a body's transfer into a file ended.
enum class Received { end, aborted, writeFailed, timeUp };

using Clock = std::chrono::steady_clock;

// The time of a live recording: the length asked for, from the first byte received (from the
// first request until a byte has arrived, so that a silent server cannot hold the job for ever).
struct RecordingTime {
  explicit RecordingTime(Clock::duration length) : length(length) {}

  Clock::duration length;
  Clock::time_point start = Clock::now();
  bool byteReceived = false;
  /// When the stream broke off, in seconds of the recording, until bytes arrive again.
  std::optional<double> brokeAt;

  bool Over() const { return Clock::now() >= start + length; }
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start).count(); }

  // Bytes have arrived: the first ones start the time, and the first after a break end its gap.
  void Received() {
    if (!byteReceived) {
      byteReceived = true;
      start = Clock::now();
    }
    if (brokeAt) {
      LogText(u"the stream is back after a gap of " + ClockText(Elapsed() - *brokeAt));
      brokeAt.reset();
    }
  }
};

// Reads the body of an opened request to its end (or a failure of the connection) into file; a
// recording's body only until its time is over.
Received ReceiveBody(const RunContext& run, platform::HttpRequest& request,
                     platform::OutputFile& file, ProgressLines& progress,
                     RecordingTime* recording = nullptr) {
  std::array<char, 64 * 1024> buffer;
  auto keepWaiting = [&] {
    PumpMessages();
    return !run.AbortRequested() && !(recording && recording->Over());
  };
  while (true) {
    size_t count = request.Read(buffer.data(), buffer.size(), keepWaiting);
    if (run.AbortRequested()) return Received::aborted;
    if (recording && recording->Over()) return Received::timeUp;
    if (count == 0) return Received::end;
    if (recording) recording->Received();
    if (!file.Write(std::string_view(buffer.data(), count))) return Received::writeFailed;
    progress.Report(file.size());
  }
}

Outcome WriteFailure(const std::string& path) {
  return Failure(u"* Failed to write " + Text(path) + u": " + LastErrorText());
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
  std::optional<uint64_t> first = DecimalValue(value.substr(0, dash), 19);
  if (!first) return std::nullopt;
  std::string_view length = value.substr(slash + 1);
  if (length == "*") return ContentRange{*first, std::nullopt};
  std::optional<uint64_t> total = DecimalValue(length, 19);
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
  std::optional<uint64_t> bodyLength =
      DecimalValue(request.Header("Content-Length").value_or(""), 19);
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

// A live stream: an answer without a length, or with a header of an Icecast or Shoutcast server
// (any "icy-" field, or a Server field that names one), whatever length it announces.
bool IsLive(const platform::HttpRequest& request) {
  if (request.Status() == 206) return false;
  if (!request.Header("Content-Length")) return true;
  for (std::string_view line : request.Head().lines) {
    if (StartsWithNoCase(line, "icy-")) return true;
  }
  std::string server = LowerAscii(request.Header("Server").value_or(""));
  return server.find("icecast") != std::string::npos ||
         server.find("shoutcast") != std::string::npos;
}

// Waits for pause, keeping the user interface alive; false when the job is to stop first.
bool Pause(const RunContext& run, Clock::duration pause, const RecordingTime& recording) {
  const Clock::time_point end = Clock::now() + pause;
  while (Clock::now() < end) {
    PumpMessages();
    if (run.AbortRequested() || recording.Over()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Reconnects to a live stream that broke off, with growing pauses, while the recording's time
// lasts. Nothing when the time is over first (or the job is to stop).
std::unique_ptr<platform::HttpRequest> Reconnect(const RunContext& run, std::u16string_view url,
                                                 const RecordingTime& recording) {
  for (auto pause = std::chrono::seconds(1);;
       pause = std::min(2 * pause, std::chrono::seconds(16))) {
    if (!Pause(run, pause, recording)) return nullptr;
    auto request = std::make_unique<platform::HttpRequest>();
    Outcome opened = OpenForDownload(run, *request, url);
    if (opened.IsDone()) return request;
    if (opened.kind == Outcome::Kind::aborted) return nullptr;
    LogText(u"no answer yet: " + opened.text.substr(2));
  }
}

// Records a live stream for the run's length from its first byte into partPath (emptied first).
// A stream that breaks off is reconnected, and each gap is logged with its length.
Outcome RecordLive(const RunContext& run, std::u16string_view url, const std::string& partPath,
                   std::unique_ptr<platform::HttpRequest> request) {
  if (run.lengthSeconds <= 0) {
    return Failure(u"* " + EscapedControls(url) +
                   u" is a live stream: give the length to record with --length (such as "
                   u"--length 1h)");
  }
  RecordingTime recording(std::chrono::seconds(run.lengthSeconds));
  LogText(u"recording the live stream for " + ClockText(static_cast<double>(run.lengthSeconds)));
  platform::OutputFile file;
  if (!file.Open(partPath, platform::OutputFile::Mode::replace)) return WriteFailure(partPath);
  platform::DeleteFile(ValidatorPath(partPath));
  ProgressLines progress;
  while (true) {
    Received received = ReceiveBody(run, *request, file, progress, &recording);
    if (received == Received::aborted) return Outcome::Aborted();
    if (received == Received::writeFailed) return WriteFailure(partPath);
    if (received == Received::timeUp) break;
    // A break is said once; the gap is told when bytes arrive again.
    if (!recording.brokeAt) {
      recording.brokeAt = recording.Elapsed();
      LogText(u"* the stream broke off at " + ClockText(*recording.brokeAt) +
              u"; connecting again");
    }
    request = Reconnect(run, url, recording);
    if (run.AbortRequested()) return Outcome::Aborted();
    if (!request) break;
  }
  if (!file.Close()) return WriteFailure(partPath);
  if (file.size() == 0) return Failure(u"* nothing was received from " + EscapedControls(url));
  LogText(u"recorded " + ClockText(recording.Elapsed()) + u" of the live stream");
  return Outcome::Done();
}

}  // namespace

Outcome DownloadAudioFile(const RunContext& run, std::u16string_view url,
                          const std::string& partPath, bool& recorded) {
  recorded = false;
  LogText(u"opening " + EscapedControls(url));
  std::unique_ptr<platform::HttpRequest> opened;
  uint64_t have = 0;
  if (Outcome outcome = OpenAudioFile(run, url, partPath, opened, have); !outcome.IsDone()) {
    return Logged(outcome);
  }
  platform::HttpRequest& request = *opened;
  if (IsLive(request)) {
    recorded = true;
    return RecordLive(run, url, partPath, std::move(opened));
  }
  std::optional<Continuation> continuation = JudgeAnswer(request, have);
  if (!continuation && request.Status() == 206) {
    // The next run starts again.
    platform::DeleteFile(partPath);
    platform::DeleteFile(ValidatorPath(partPath));
    return Failure(u"* " + EscapedControls(url) + u" sent another part of the file than asked for");
  }
  if (!continuation) {
    return Failure(u"* " + EscapedControls(url) +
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
  // A length to record ends the download whatever length the server announces: a live stream
  // that claims to be a file sends its audio in real time, and so for ever.
  std::optional<RecordingTime> recording;
  if (run.lengthSeconds > 0) recording.emplace(std::chrono::seconds(run.lengthSeconds));
  Received received = ReceiveBody(run, request, file, progress, recording ? &*recording : nullptr);
  if (!file.Close() && received != Received::aborted) received = Received::writeFailed;
  if (received == Received::aborted) return Outcome::Aborted();
  if (received == Received::writeFailed) return WriteFailure(partPath);
  if (received == Received::timeUp) {
    platform::DeleteFile(ValidatorPath(partPath));  // a recording is not resumed
    LogText(u"recorded " + ClockText(recording->Elapsed()) + u" of " + EscapedControls(url) +
            u": the length was reached before the end of the file");
    recorded = true;
    return Outcome::Done();
  }

  uint64_t size = file.size();
  if (size != continuation->length) {
    if (size > continuation->length) platform::DeleteFile(partPath);  // not the file announced
    return Failure(u"* the download of " + EscapedControls(url) + u" ended at " + Text(size) +
                   u" of " + Text(continuation->length) + u" bytes" + TransferError(request));
  }
  platform::DeleteFile(ValidatorPath(partPath));
  return Outcome::Done();
}

namespace {

// Downloads a playlist's text (a 2xx answer, decoded when the server sent it compressed); one
// longer than kMaxPlaylistBytes fails, for what it lists past that point would go missing.
Outcome DownloadText(const RunContext& run, std::u16string_view url, std::string& text) {
  LogText(u"opening " + EscapedControls(url));
  platform::HttpRequest request;
  request.DecodeContent();
  if (Outcome opened = OpenForDownload(run, request, url); !opened.IsDone()) {
    return Logged(opened);
  }
  std::array<char, 16 * 1024> buffer;
  auto keepWaiting = KeepWaiting(run);
  text.clear();
  while (true) {
    size_t count = request.Read(buffer.data(), buffer.size(), keepWaiting);
    if (run.AbortRequested()) return Outcome::Aborted();
    if (count == 0) break;
    if (text.size() + count > kMaxPlaylistBytes) {
      return Failure(u"* the playlist " + EscapedControls(url) + u" is longer than " +
                     Text(kMaxPlaylistBytes >> 20) + u" MB: it cannot be read whole");
    }
    text.append(buffer.data(), count);
  }
  if (request.ErrorText().empty()) return Outcome::Done();
  return Failure(u"* Failed to download " + EscapedControls(url) + u": " +
                 Text(request.ErrorText()));
}

// The media playlist of an HLS address: the playlist itself, or a master playlist's variant (its
// audio rendition, when the variant names its audio apart).
Outcome MediaPlaylist(const RunContext& run, std::u16string& url, HlsPlaylist& playlist) {
  for (int level = 0; level < 2; ++level) {
    std::string text;
    if (Outcome got = DownloadText(run, url, text); !got.IsDone()) return got;
    std::optional<HlsPlaylist> parsed = ParseHlsPlaylist(text);
    if (!parsed) return Failure(u"* " + EscapedControls(url) + u" is not an HLS playlist");
    if (!parsed->master) {
      playlist = std::move(*parsed);
      return Outcome::Done();
    }
    const HlsVariant* variant = ChooseVariant(*parsed);
    if (variant == nullptr) return Failure(u"* " + EscapedControls(url) + u" names no stream");
    const HlsRendition* audio = AudioRendition(*parsed, *variant);
    url = Text(ResolveUrl(ToNarrow(url), audio ? audio->uri : variant->uri));
  }
  return Failure(u"* " + EscapedControls(url) +
                 u" is a master playlist that names another master playlist");
}

// The most a segment may hold: kSegmentSlack times its duration (at least kMinSegmentSeconds,
// for a segment that announces none) of a stream at kMaxStreamBytesPerSecond, beyond any variant
// a station serves (4K video runs at some 2 MB/s). A body that runs on past it is no segment but
// a server that never ends it.
constexpr double kMaxStreamBytesPerSecond = 2.5e6;  // 20 Mbit/s
constexpr double kSegmentSlack = 4;
constexpr double kMinSegmentSeconds = 10;
constexpr double kMaxSegmentSeconds = 1e9;  // keeps the product a number of bytes

uint64_t MaxSegmentBytes(double seconds) {
  seconds = std::clamp(seconds, kMinSegmentSeconds, kMaxSegmentSeconds);
  return static_cast<uint64_t>(kSegmentSlack * seconds * kMaxStreamBytesPerSecond);
}

using AesKey = std::array<uint8_t, 16>;

// One body to fetch: a segment, the stream's header (its map) or a key; maybe a range of its
// file, maybe encrypted.
struct HlsPart {
  std::u16string url;
  std::u16string what;                // how messages name it: "segment 3 of 40 (URL)"
  std::optional<HlsByteRange> range;  // nothing: the whole file
  const AesKey* key = nullptr;        // the AES-128 key it is encrypted with; null when clear
  AesKey iv{};
  uint64_t maxBytes = 0;  // a body that runs past this fails
};

// Takes the part's bytes as they arrive (after decryption); a failure ends the fetch.
using PartSink = std::function<Outcome(std::string_view)>;

// The "Range" header line that asks for range.
std::string RangeHeader(const HlsByteRange& range) {
  return "Range: bytes=" + std::to_string(range.offset) + "-" +
         std::to_string(range.offset + range.length - 1);
}

// Fetches part and hands its bytes to keep: all of them (or exactly its range), decrypted with
// its key. Each failure names the part and the cause.
Outcome FetchPart(const RunContext& run, const HlsPart& part, const PartSink& keep) {
  platform::HttpRequest request;
  if (part.range) request.AddHeader(RangeHeader(*part.range));
  if (Outcome opened = OpenForDownload(run, request, part.url); !opened.IsDone()) {
    if (opened.kind != Outcome::Kind::failed) return opened;
    return Failure(u"* " + part.what + u" is missing: " + opened.text.substr(2));
  }
  if (part.range) {
    std::optional<ContentRange> sent =
        ParseContentRange(request.Header("Content-Range").value_or(""));
    if (request.Status() != 206 || !sent || sent->first != part.range->offset) {
      return Failure(u"* " + part.what + u" was not sent as the range asked for (" +
                     Text(RangeHeader(*part.range).substr(7)) + u"): the server answered " +
                     Text(request.Status()) + u" " + EscapedControls(Text(request.Reason())));
    }
  }
  platform::AesCbcDecryptor decryptor;
  if (part.key && !decryptor.Start(*part.key, part.iv)) {
    return Failure(u"* " + part.what + u" cannot be decrypted: the system's AES-128 fails");
  }
  std::array<char, 64 * 1024> buffer;
  std::string plain;
  uint64_t received = 0;
  auto keepWaiting = KeepWaiting(run);
  while (true) {
    size_t count = request.Read(buffer.data(), buffer.size(), keepWaiting);
    if (run.AbortRequested()) return Outcome::Aborted();
    if (count == 0) break;
    received += count;
    if (received > part.maxBytes) {
      return Failure(u"* " + part.what + u" runs past " + Text(part.maxBytes) +
                     (part.range ? u" bytes, the length of its range"
                                 : u" bytes, more than its duration can hold: the server does "
                                   u"not end it"));
    }
    std::string_view bytes(buffer.data(), count);
    if (part.key) {
      plain.clear();
      if (!decryptor.Update(bytes, plain)) {
        return Failure(u"* " + part.what + u" cannot be decrypted: the system's AES-128 fails");
      }
      bytes = plain;
    }
    if (Outcome kept = keep(bytes); !kept.IsDone()) return kept;
  }
  if (!request.ErrorText().empty()) {
    return Failure(u"* " + part.what + u" was cut short: " + Text(request.ErrorText()));
  }
  if (part.range && received != part.range->length) {
    return Failure(u"* " + part.what + u" ended at " + Text(received) + u" of " +
                   Text(part.range->length) + u" bytes");
  }
  if (!part.key) return Outcome::Done();
  plain.clear();
  if (!decryptor.Finish(plain)) {
    return Failure(u"* " + part.what +
                   u" cannot be decrypted with its key: the key or IV is wrong, or it was cut");
  }
  return keep(plain);
}

// The AES-128 keys of a playlist, each address fetched once, when a part first needs it.
class HlsKeys {
 public:
  HlsKeys(const RunContext& run, const HlsPlaylist& playlist, std::string base)
      : run_(run), playlist_(playlist), base_(std::move(base)) {}

  // Points key at the bytes of the playlist's key number index (null for kNoKey).
  Outcome Get(size_t index, const AesKey*& key) {
    key = nullptr;
    if (index == kNoKey) return Outcome::Done();
    std::u16string url = Text(ResolveUrl(base_, playlist_.keys[index].uri));
    if (auto known = fetched_.find(url); known != fetched_.end()) {
      key = &known->second;
      return Outcome::Done();
    }
    std::string bytes;
    HlsPart part{url, u"the key (" + EscapedControls(url) + u")", std::nullopt, nullptr, {}, 1024};
    Outcome got = FetchPart(run_, part, [&bytes](std::string_view piece) {
      bytes.append(piece);
      return Outcome::Done();
    });
    if (!got.IsDone()) return got;
    if (bytes.size() != 16) {
      return Failure(u"* " + part.what + u" holds " + Text(bytes.size()) +
                     u" bytes, not the 16 of an AES-128 key");
    }
    AesKey& kept = fetched_[url];
    std::copy(bytes.begin(), bytes.end(), kept.begin());
    key = &kept;
    return Outcome::Done();
  }

  // The IV of a part encrypted with the key number index: the key's own, else the part's media
  // sequence number (big-endian).
  AesKey Iv(size_t index, uint64_t sequence) const {
    if (index != kNoKey && playlist_.keys[index].iv) return *playlist_.keys[index].iv;
    AesKey iv{};
    for (size_t i = 0; i < 8; ++i) iv[15 - i] = static_cast<uint8_t>(sequence >> (8 * i));
    return iv;
  }

 private:
  const RunContext& run_;
  const HlsPlaylist& playlist_;
  std::string base_;
  std::map<std::u16string, AesKey> fetched_;
};

// Refuses a playlist whose segments (or map) are encrypted other than by AES-128 with a key's
// address: they cannot be recorded.
Outcome CheckEncryption(const HlsPlaylist& playlist, const std::u16string& url) {
  std::vector<size_t> used{playlist.mapUri.empty() ? kNoKey : playlist.mapKey};
  for (const HlsSegment& segment : playlist.segments) used.push_back(segment.key);
  for (size_t index : used) {
    if (index == kNoKey) continue;
    const HlsKey& key = playlist.keys[index];
    if (key.method != "AES-128") {
      return Failure(u"* " + EscapedControls(url) + u" is encrypted (" +
                     EscapedControls(Text(key.method)) + u"): it cannot be recorded");
    }
    if (key.uri.empty()) {
      return Failure(u"* " + EscapedControls(url) +
                     u" is encrypted (AES-128) but names no address of its key");
    }
  }
  return Outcome::Done();
}

// Records a live HLS stream with ffmpeg for the run's length, from the media playlist at url.
Outcome RecordLiveHls(const Job& job, const RunContext& run, const std::u16string& url,
                      const std::u16string& written) {
  if (run.lengthSeconds <= 0) {
    return Failure(u"* " + EscapedControls(url) +
                   u" is a live stream (its playlist has no end): give the length to record with "
                   u"--length (such as --length 1h)");
  }
  if (run.ffmpegPath.empty()) {
    return Failure(u"* A live HLS stream is recorded with ffmpeg, which is not installed: " +
                   ToWide(platform::ToolInstallAdvice("ffmpeg")));
  }
  std::u16string command = Program(run.ffmpegPath) +
                           u" -nostdin -hide_banner -loglevel warning -i " + StreamAddress(url) +
                           u" -t " + ToWide(std::to_string(run.lengthSeconds)) +
                           u" -c copy -f mpegts " + FileArgument(written);
  platform::DeleteFile(job.DiskPathOf(written));
  ToolResult result = RunTool(run, job.folder, command, kRecordingHls, written, job.rmFile);
  if (result.outcome == ToolOutcome::aborted) return Outcome::Aborted();
  if (result.outcome != ToolOutcome::succeeded) return Outcome::Failed(result.error);
  MediaFacts facts = FileFacts(job.DiskPathOf(written));
  if (!facts.problem.empty() && facts.problem != u"has a gap") {
    return Failure(u"* the stream " + EscapedControls(url) +
                   u" is not audio that can be recorded: " + facts.problem);
  }
  // A live stream that skipped a stretch is still the recording: the gap is told.
  if (!facts.problem.empty()) LogText(u"the recording has a gap: the stream skipped a stretch");
  LogText(u"recorded " + ClockText(facts.seconds) + u" of the live stream");
  return Outcome::Done();
}

}  // namespace

Outcome DownloadHls(const Job& job, const RunContext& run, const std::u16string& written) {
  const std::string partPath = job.DiskPathOf(written);
  std::u16string mediaUrl(job.streamUrl);
  HlsPlaylist playlist;
  if (Outcome found = MediaPlaylist(run, mediaUrl, playlist); !found.IsDone()) return found;
  if (!playlist.ended) return RecordLiveHls(job, run, mediaUrl, written);
  const std::u16string shownUrl = EscapedControls(mediaUrl);
  if (!playlist.badLine.empty()) {
    return Failure(u"* " + shownUrl + u" has a line that cannot be read: " +
                   EscapedControls(Text(playlist.badLine)));
  }
  if (Outcome clear = CheckEncryption(playlist, mediaUrl); !clear.IsDone()) return clear;
  if (playlist.segments.empty()) return Failure(u"* " + shownUrl + u" lists no segment");

  platform::OutputFile file;
  if (!file.Open(partPath, platform::OutputFile::Mode::replace)) return WriteFailure(partPath);
  ProgressLines progress;
  const PartSink write = [&](std::string_view bytes) {
    if (!file.Write(bytes)) return WriteFailure(partPath);
    progress.Report(file.size());
    return Outcome::Done();
  };
  const std::string base = ToNarrow(mediaUrl);
  HlsKeys keys(run, playlist, base);
  // A part's bytes: its range's length, else what its duration may hold.
  auto appendPart = [&](HlsPart part, size_t key, uint64_t sequence, double seconds) {
    if (Outcome got = keys.Get(key, part.key); !got.IsDone()) return got;
    part.iv = keys.Iv(key, sequence);
    part.maxBytes = part.range ? part.range->length : MaxSegmentBytes(seconds);
    return FetchPart(run, part, write);
  };
  if (!playlist.mapUri.empty()) {
    std::u16string mapUrl = Text(ResolveUrl(base, playlist.mapUri));
    HlsPart map{mapUrl, u"the stream's header " + EscapedControls(mapUrl), playlist.mapRange};
    Outcome got = appendPart(map, playlist.mapKey, playlist.mediaSequence, 0);
    if (!got.IsDone()) return got;
  }
  const std::u16string count = Text(playlist.segments.size());
  for (size_t i = 0; i < playlist.segments.size(); ++i) {
    const HlsSegment& segment = playlist.segments[i];
    std::u16string segmentUrl = Text(ResolveUrl(base, segment.uri));
    HlsPart part{
        segmentUrl,
        u"segment " + Text(i + 1) + u" of " + count + u" (" + EscapedControls(segmentUrl) + u")",
        segment.range};
    Outcome got = appendPart(part, segment.key, playlist.mediaSequence + i, segment.seconds);
    if (!got.IsDone()) return got;
  }
  if (!file.Close()) return WriteFailure(partPath);

  // Every segment arrived; the audio they hold must also add up to what the playlist announces.
  double announced = playlist.TotalSeconds();
  MediaFacts facts = FileFacts(partPath);
  if (!facts.problem.empty()) {
    return Failure(u"* the stream " + shownUrl + u" is not audio that can be recorded: " +
                   facts.problem);
  }
  if (!DurationsAgree(facts.seconds, announced)) {
    return Failure(u"* the stream ended at " + ClockText(facts.seconds) + u" of " +
                   ClockText(announced));
  }
  return Outcome::Done();
}

Outcome KeepWholeFrames(const std::string& path, FrameFormat format, const RunContext& run,
                        std::u16string_view source) {
  std::vector<ByteRange> ranges;
  uint64_t size = 0;
  {
    platform::MappedFile file;
    if (!file.Open(path)) {
      return Failure(u"* Failed to read " + Text(path) + u": " + LastErrorText());
    }
    size = file.size();
    std::string_view bytes(reinterpret_cast<const char*>(file.data()), static_cast<size_t>(size));
    ranges = WholeFrames(bytes, format, static_cast<double>(run.lengthSeconds));
    if (ranges.size() == 1 && ranges.front().offset == 0 && ranges.front().length == size) {
      return Outcome::Done();  // whole frames from the first byte to the last
    }
    if (ranges.empty()) {
      return Failure(u"* " + EscapedControls(source) + u" is not audio that can be recorded: " +
                     u"it holds no " + (format == FrameFormat::mp3 ? u"MP3" : u"AAC") + u" frame");
    }
    platform::OutputFile kept;
    const std::string keptPath = path + ".frames";
    if (!kept.Open(keptPath, platform::OutputFile::Mode::replace)) return WriteFailure(keptPath);
    for (const ByteRange& range : ranges) {
      if (!kept.Write(bytes.substr(range.offset, range.length))) return WriteFailure(keptPath);
    }
    if (!kept.Close()) return WriteFailure(keptPath);
  }
  if (!platform::RenameFile(path + ".frames", path)) return WriteFailure(path);
  return Outcome::Done();
}

}  // namespace airtrove
