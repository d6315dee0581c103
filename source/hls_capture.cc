#include "source/hls_capture.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "log/log.h"
#include "media/media_facts.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/output_file.h"
#include "source/playlist.h"
#include "source/tool_command.h"
#include "source/url.h"
#include "source/web.h"
#include "util/duration.h"
#include "util/text.h"

namespace airtrove {
namespace {

std::u16string Text(std::string_view narrow) { return ToWide(narrow); }

std::u16string Text(uint64_t number) { return ToWide(std::to_string(number)); }

// The media playlist of an HLS address: the playlist itself, or a master playlist's variant (its
// audio rendition, when the variant names its audio apart).
// base receives the address the media playlist came from, after its redirects, against which its
// segments are taken.
Outcome MediaPlaylist(const RunContext& run, std::u16string& url, HlsPlaylist& playlist,
                      std::u16string& base) {
  for (int level = 0; level < 2; ++level) {
    std::string text;
    if (Outcome got = DownloadText(run, url, text, base); !got.IsDone()) return got;
    std::optional<HlsPlaylist> parsed = ParseHlsPlaylist(text);
    if (!parsed) return Failure(u"* " + EscapedControls(url) + u" is not an HLS playlist");
    if (!parsed->master) {
      playlist = std::move(*parsed);
      return Outcome::Done();
    }
    const HlsVariant* variant = ChooseVariant(*parsed);
    if (variant == nullptr) return Failure(u"* " + EscapedControls(url) + u" names no stream");
    const HlsRendition* audio = AudioRendition(*parsed, *variant);
    url = Text(ResolveUrl(ToNarrow(base), audio ? audio->uri : variant->uri));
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

}  // namespace

Outcome DownloadHls(const Job& job, const RunContext& run, const std::u16string& written,
                    std::u16string& liveUrl) {
  liveUrl.clear();
  const std::string partPath = job.DiskPathOf(written);
  std::u16string mediaUrl(job.streamUrl);
  HlsPlaylist playlist;
  std::u16string playlistUrl;
  if (Outcome found = MediaPlaylist(run, mediaUrl, playlist, playlistUrl); !found.IsDone()) {
    return found;
  }
  if (!playlist.ended) {
    liveUrl = playlistUrl;
    return Outcome::Done();
  }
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
  const std::string base = ToNarrow(playlistUrl);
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

Outcome LiveHlsCommand(const RunContext& run, std::u16string_view url,
                       const std::u16string& written, std::u16string& command) {
  if (run.lengthSeconds <= 0) {
    return Failure(u"* " + EscapedControls(url) +
                   u" is a live stream (its playlist has no end): give the length to record with "
                   u"--length (such as --length 1h)");
  }
  if (run.ffmpegPath.empty()) {
    return Failure(u"* A live HLS stream is recorded with ffmpeg, which is not installed: " +
                   ToWide(platform::ToolInstallAdvice("ffmpeg")));
  }
  command = Program(run.ffmpegPath) + u" -nostdin -hide_banner -loglevel warning -i " +
            StreamAddress(url) + u" -t " + ToWide(std::to_string(run.lengthSeconds)) +
            u" -c copy -f mpegts " + FileArgument(written);
  return Outcome::Done();
}

Outcome CheckLiveHlsRecording(const std::string& path, std::u16string_view url) {
  MediaFacts facts = FileFacts(path);
  if (!facts.problem.empty() && facts.problem != u"has a gap") {
    return Failure(u"* the stream " + EscapedControls(url) +
                   u" is not audio that can be recorded: " + facts.problem);
  }
  // A live stream that skipped a stretch is still the recording: the gap is told.
  if (!facts.problem.empty()) LogText(u"the recording has a gap: the stream skipped a stretch");
  LogText(u"recorded " + ClockText(facts.seconds) + u" of the live stream");
  return Outcome::Done();
}

}  // namespace airtrove
