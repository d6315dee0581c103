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

/// The address as a request sends it: every byte that is not printable ASCII (spaces, controls,
/// non-ASCII) percent-encoded, as browsers send them.
std::string RequestAddress(std::u16string_view url);

/// Keeps the user interface alive while a request of the run waits; false once the job is to stop.
platform::HttpWaitCallback KeepWaiting(const RunContext& run);

/// Why request could not open url: "* Failed to open " + url + ": " + system error text + " - " +
/// internet error text.
std::u16string OpenFailure(std::u16string_view url, const platform::HttpRequest& request);

/// True when url's scheme is "file" (in any letter case).
bool IsFileUrl(std::u16string_view url);

/// Downloads url into buffer from its first byte. Logs "opening " + url, then either the
/// failure message "* Failed to open " + url + ": " + system error text + " - " + internet error
/// text (logged and returned; nothing read) or "downloading " + url + "." and one "." entry per
/// read. A body the server sent compressed (gzip, deflate) is decoded. Keeps at most
/// kDownloadBufferSize - 1 bytes (the rest is never read), always followed by
/// a zero byte. A failed read ends the body without a message; an HTTP error status is no
/// failure. Calls PumpMessages while waiting and between reads, and stops when the run's abort
/// signal is set, done with what was read: the caller reports the abort at its next checkpoint.
/// When answer is given, it receives the server's answer when that is not a success ("404 Not
/// Found"), and is left empty otherwise.
Outcome DownloadUrl(std::u16string_view url, DownloadBuffer& buffer, const RunContext& run,
                    LocalFiles localFiles = LocalFiles::allowed, std::u16string* answer = nullptr);

/// The content type that the server of an HTTP(S) url answers with: the request is closed once
/// its headers have arrived, so a live stream is not read. Empty when it cannot be asked, gives
/// none, or the job is to stop. Logs nothing.
std::string ContentTypeOf(std::u16string_view url, const RunContext& run);

}  // namespace airtrove
