// Downloading one address into memory.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "job/job.h"
#include "job/outcome.h"
#include "platform/http.h"

namespace airtrove {

/// Opens the process's one internet session (its connection cache and settings); start-up.
void OpenInternetSession();

/// Closes the internet session; shutdown.
void CloseInternetSession();

/// The one buffer that a download fills: the body is kept as a zero-terminated narrow text of at
/// most kDownloadBufferSize - 1 bytes.
inline constexpr size_t kDownloadBufferSize = 204800;
using DownloadBuffer = std::array<char, kDownloadBufferSize>;

/// Whether an address may name a local file (file://). An address found on a downloaded page may
/// do so only when the page itself is a local file, so that a hostile page cannot copy a file of
/// this computer into the log.
enum class LocalFiles { allowed, refused };

/// The refusal of a local file (file://) named by a downloaded page or playlist:
/// "* Failed to open " + url + ": a link on a web page may not open a local file - ", url with its
/// control characters escaped.
std::u16string LocalFileRefusal(std::u16string_view url);

/// What the server answered to a download, besides its body.
struct DownloadAnswer {
  int status = 0;           // the HTTP status; 0 for a file or ftp address
  std::string reason;       // the status line's reason phrase ("Not Found"), as the server sent it
  std::u16string finalUrl;  // the address that answered, after redirects (url itself without)

  /// Whether the answer is the document asked for: a 2xx status, or no HTTP at all.
  bool IsSuccess() const { return status == 0 || status / 100 == 2; }
  /// The status and reason as a log line quotes them ("404 Not Found"), controls escaped.
  std::u16string StatusText() const;
};

/// Downloads url into buffer from its first byte. Logs "opening " + url, then either the
/// failure message "* Failed to open " + url + ": " + system error text + " - " + internet error
/// text (logged and returned; nothing read) or "downloading " + url + "." and one "." entry per
/// read; url and the internet error text are logged with their control characters escaped. A body
/// the server sent compressed (gzip, deflate) is decoded. Keeps at most kDownloadBufferSize - 1
/// bytes (the rest is never read), always followed by
/// a zero byte. A failed read ends the body without a message; an HTTP error status is no
/// failure. Calls PumpMessages while waiting and between reads, and stops when the run's abort
/// signal is set, done with what was read: the caller reports the abort at its next checkpoint.
/// When answer is given, it receives the server's answer once url has been opened.
/// The request names agent: the browser for the page and the .ram file, the program for a
/// playlist.
Outcome DownloadUrl(std::u16string_view url, DownloadBuffer& buffer, const RunContext& run,
                    LocalFiles localFiles = LocalFiles::allowed, DownloadAnswer* answer = nullptr,
                    platform::UserAgent agent = platform::UserAgent::browser);

}  // namespace airtrove
