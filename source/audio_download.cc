#include "source/audio_download.h"

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "log/log.h"
#include "media/media_facts.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/output_file.h"
#include "source/kinds.h"
#include "source/url.h"
#include "source/web.h"
#include "util/duration.h"
#include "util/files.h"
#include "util/text.h"

namespace airtrove {
namespace {

std::u16string Text(std::string_view narrow) { return ToWide(narrow); }

std::u16string Text(uint64_t number) { return ToWide(std::to_string(number)); }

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

namespace {

// What is wrong with an MP3 file kept as the episode: it must be frames to its end and as long as
// its Xing or Info header says, as LAME's output must. Empty when nothing is.
std::u16string Mp3Problem(const std::string& path) {
  platform::MappedFile file;
  if (!file.Open(path)) return u"it cannot be read: " + LastErrorText();
  MediaFacts facts =
      Mp3Facts({reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.size())});
  if (!facts.problem.empty()) return facts.problem;
  if (facts.announced < 0 || DurationsAgree(facts.seconds, facts.announced)) return {};
  return u"it holds " + ClockText(facts.seconds) + u" of the " + ClockText(facts.announced) +
         u" its header announces";
}

}  // namespace

Outcome CaptureAudioFile(const Job& job, const RunContext& run, const std::u16string& written) {
  const std::string part = job.DiskPathOf(written);
  bool recorded = false;
  if (Outcome download = DownloadAudioFile(run, job.streamUrl, part, recorded);
      !download.IsDone()) {
    return download;
  }
  // A recording starts inside the frame where it joined the stream and may hold one cut where the
  // stream broke off: only whole frames stay, and no more than the length asked for (to which an
  // MP3 file, the episode as received, is cut as well).
  const AudioType* audio = AudioTypeOf(job.audioType);
  const bool mp3File = audio && audio->frames == FrameFormat::mp3;
  if (audio && audio->frames && (recorded || (mp3File && run.lengthSeconds > 0))) {
    if (Outcome whole = KeepWholeFrames(part, *audio->frames, run, job.streamUrl);
        !whole.IsDone()) {
      platform::DeleteFile(part);
      return whole;
    }
  }
  // A station's error page served as the file must not become an episode, nor a file cut short
  // or put together from two versions of it.
  std::u16string problem;
  if (mp3File) {
    problem = Mp3Problem(part);
  } else if (MediaFacts facts = FileFacts(part); facts.problem == u"unknown format") {
    // MPlayer decodes past a damaged stretch; the decode's check then says what it lacks.
    problem = facts.problem;
  }
  if (problem.empty()) return Outcome::Done();
  platform::DeleteFile(part);  // the next run downloads it afresh
  return Failure(u"* " + EscapedControls(job.streamUrl) + u" is not audio that can be recorded: " +
                 problem);
}

}  // namespace airtrove
