// The requests of a job for what its source is made of (a stream, a file, a playlist, a segment):
// opening one, reading a body, and saying why one failed. The program's one internet session is
// the platform's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "job/job.h"
#include "job/outcome.h"
#include "platform/http.h"

namespace airtrove {

/// Growth of a download that earns one progress line, as for a tool's capture.
inline constexpr uint32_t kDownloadProgressStep = 102400;

/// A playlist longer than this is no playlist a station writes.
inline constexpr size_t kMaxPlaylistBytes = 16 << 20;

/// The limits of a download of audio: one that gets less than 500 bytes a second for a minute runs
/// far below real time (4 kbit/s, less than any station sends) and fails, whatever trickles in.
inline constexpr platform::HttpLimits kAudioLimits{.lowSpeedBytes = 500, .lowSpeedSeconds = 60};

/// Keeps the user interface alive while a request of the run waits; false once the job is to stop.
platform::HttpWaitCallback KeepWaiting(const RunContext& run);

/// Why request could not open url: "* Failed to open " + url + ": " + system error text + " - " +
/// internet error text, url and the internet error text (the server's words, maybe) with their
/// control characters escaped.
std::u16string OpenFailure(std::u16string_view url, const platform::HttpRequest& request);

/// The address that answered request, opened for url: url itself when no redirect took it
/// elsewhere, so that it keeps the form it was given in.
std::u16string FinalUrlOf(std::u16string_view url, const platform::HttpRequest& request);

/// Why a transfer stopped short, as a failure message ends: ": " + the library's short text and
/// its detailed one, escaped; empty when it reported nothing.
std::u16string TransferError(const platform::HttpRequest& request);

/// Opens url with request (headers already added) under kAudioLimits and requires a 2xx answer.
/// The failure is returned unlogged ("* Failed to open ..." or "* Failed to download URL: the
/// server answered 404 Not Found"), for the caller to say what failed; so is an abort.
Outcome OpenForDownload(const RunContext& run, platform::HttpRequest& request,
                        std::u16string_view url);

/// Logs a failure that OpenForDownload returned unlogged, and returns it.
Outcome Logged(Outcome outcome);

/// "* Failed to write " + path + ": " + the system's reason, logged.
Outcome WriteFailure(const std::string& path);

/// Logs the size of a growing download every kDownloadProgressStep bytes ("107k"), as a tool's
/// capture does.
struct ProgressLines {
  uint32_t lastReported = 0;

  void Report(uint64_t size);
};

/// Downloads the text of a playlist at url (a 2xx answer, decoded when the server sent it
/// compressed), logging "opening " + url; finalUrl receives the address that answered, against
/// which its entries are resolved. One longer than kMaxPlaylistBytes fails, for what it lists past
/// that point would go missing. Failures are logged; an abort is not.
Outcome DownloadText(const RunContext& run, std::u16string_view url, std::string& text,
                     std::u16string& finalUrl);

/// What the server of an HTTP(S) address answers, from the head of its response alone: the
/// request is closed once the headers have arrived, so a live stream is not read.
struct ServerAnswer {
  bool opened = false;      // false when it could not be asked, or the job is to stop
  int status = 0;           // the HTTP status
  std::u16string finalUrl;  // the address that answered, after redirects
  std::string contentType;  // the Content-Type header's value, empty when none
};

/// Asks the server of url what it sends (ServerAnswer). Logs nothing.
ServerAnswer AskServer(std::u16string_view url, const RunContext& run);

/// The first byte and the whole length of a "Content-Range: bytes FIRST-LAST/LENGTH" answer.
struct ContentRange {
  uint64_t first = 0;
  std::optional<uint64_t> length;  // nothing for "*"
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

}  // namespace airtrove
