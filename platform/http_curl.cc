// HTTP on libcurl's multi interface, so that the caller's wait callback runs while the network is
// silent: a slow server never freezes the user interface, and an abort is seen at once.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>

#include "platform/http.h"

namespace airtrove::platform {
namespace {

constexpr char kBrowserAgent[] = "Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)";
constexpr char kProgramAgent[] = "Airtrove/" AIRTROVE_VERSION;
constexpr long kMaxRedirects = 30;
constexpr int kPollMilliseconds = 20;
// Received bytes held for the reader. libcurl is driven only when none are held, and one drive
// over a socket brings far less than this; only a local file or device delivers more at once,
// and such a transfer ends here instead of filling memory.
constexpr size_t kMaxHeldBytes = 4 << 20;

using Clock = std::chrono::steady_clock;

/// The process's session: the libcurl share that holds the connection, name and TLS session
/// caches. The locks let a request on another thread use it safely.
struct HttpSession {
  CURLSH* share = nullptr;
  CURLM* multi = nullptr;  // driven by one request at a time; a second one makes its own
  std::atomic<bool> multiInUse{false};
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

HttpSession session;
thread_local std::string lastResponseInfo;
// The held-bytes store of the last request on this thread, kept with its capacity so that the
// next request does not map and fault in fresh memory for every page.
thread_local std::string spareHeldBytes;

void LockShare(CURL*, curl_lock_data data, curl_lock_access, void*) { session.locks[data].lock(); }

void UnlockShare(CURL*, curl_lock_data data, void*) { session.locks[data].unlock(); }

}  // namespace

void OpenHttpSession() {
  if (session.share) return;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  session.share = curl_share_init();
  if (!session.share) return;
  curl_share_setopt(session.share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(session.share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(session.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(session.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(session.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  session.multi = curl_multi_init();
}

void CloseHttpSession() {
  if (!session.share) return;
  if (session.multi) curl_multi_cleanup(session.multi);
  session.multi = nullptr;
  curl_share_cleanup(session.share);
  session.share = nullptr;
  curl_global_cleanup();
}

std::string LastHttpResponseInfo() { return lastResponseInfo; }

/// The libcurl handles of one request and what its callbacks have collected.
struct HttpRequest::Transfer {
  CURLM* multi = nullptr;
  bool ownsMulti = false;  // false while it borrows the session's multi handle
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::array<char, CURL_ERROR_SIZE> errorBuffer{};
  HttpLimits limits;
  HttpResponseHead* head = nullptr;  // the request's head, filled as the headers arrive

  char* target = nullptr;  // the buffer of the read in progress: body bytes go straight there
  size_t targetRoom = 0;
  size_t targetFilled = 0;
  std::string pending;       // body bytes received beyond the room of a read, not yet read
  size_t pendingOffset = 0;  // the bytes of pending before it have been read
  bool statusLineSeen = false;
  bool headersDone = false;  // the headers of the final response have arrived
  bool bodySeen = false;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool activityArmed = false;  // the idle clock runs once a connection has been made
  Clock::time_point lastActivity;
  std::string errorText;

  Transfer() { pending.swap(spareHeldBytes); }

  ~Transfer() {
    pending.clear();
    if (pending.capacity() > spareHeldBytes.capacity()) pending.swap(spareHeldBytes);
    if (multi && easy) curl_multi_remove_handle(multi, easy);
    if (easy) curl_easy_cleanup(easy);
    if (multi && ownsMulti) curl_multi_cleanup(multi);
    if (multi && !ownsMulti) session.multiInUse = false;
    curl_slist_free_all(headers);
  }

  size_t Available() const { return pending.size() - pendingOffset; }

  void MarkActivity() {
    activityArmed = true;
    lastActivity = Clock::now();
  }

  bool IdleTooLong() const {
    return activityArmed && Clock::now() - lastActivity >= std::chrono::seconds(limits.idleSeconds);
  }

  void Fail(CURLcode code, std::string responseInfo) {
    errorText = curl_easy_strerror(code);
    lastResponseInfo = std::move(responseInfo);
  }

  void FailFromLibrary() {
    errorBuffer.back() = '\0';
    Fail(result, errorBuffer.data());
  }

  void FailIdle() {
    Fail(CURLE_OPERATION_TIMEDOUT,
         "Nothing received for " + std::to_string(limits.idleSeconds) + " seconds");
    done = true;
  }

  /// Lets libcurl do what it can without waiting and notes the end of the transfer.
  void Perform() {
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE || message->easy_handle != easy) continue;
      done = true;
      result = message->data.result;
    }
  }

  void WaitForSockets() { curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr); }

  static size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    transfer.bodySeen = true;
    transfer.MarkActivity();
    size_t direct = 0;
    if (transfer.target) {
      direct = std::min(bytes, transfer.targetRoom - transfer.targetFilled);
      std::memcpy(transfer.target + transfer.targetFilled, data, direct);
      transfer.targetFilled += direct;
    }
    size_t rest = bytes - direct;
    if (rest == 0) return bytes;
    if (transfer.Available() + rest > kMaxHeldBytes) return 0;  // ends the transfer
    if (transfer.pendingOffset == transfer.pending.size()) {
      transfer.pending.clear();
      transfer.pendingOffset = 0;
    }
    transfer.pending.append(data + direct, rest);
    return bytes;
  }

  static size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    size_t bytes = size * count;
    std::string_view line(data, bytes);
    transfer.MarkActivity();
    if (line.starts_with("HTTP/")) {
      transfer.statusLineSeen = true;
      transfer.head->Start(line);
      return bytes;
    }
    if (transfer.statusLineSeen) transfer.head->Add(line);
    if (transfer.statusLineSeen && (line == "\r\n" || line == "\n")) {
      long code = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
      // An interim response (1xx) and a redirect that libcurl follows are not the final one.
      bool interim = code / 100 == 1;
      bool followed = code / 100 == 3 && transfer.head->Value("Location").has_value();
      if (!interim && !followed) transfer.headersDone = true;
    }
    return bytes;
  }

  static int OnConnected(void* user, char*, char*, int, int) {
    static_cast<Transfer*>(user)->MarkActivity();
    return CURL_PREREQFUNC_OK;
  }
};

HttpRequest::HttpRequest(UserAgent agent) : agent_(agent) {}
HttpRequest::~HttpRequest() = default;

const std::string& HttpRequest::ErrorText() const {
  static const std::string kNone;
  return transfer_ ? transfer_->errorText : kNone;
}

HttpRequest::OpenResult HttpRequest::Open(const std::string& url, bool allowLocalFiles,
                                          const HttpWaitCallback& wait, const HttpLimits& limits) {
  transfer_ = std::make_unique<Transfer>();
  Transfer& t = *transfer_;
  t.limits = limits;
  head_ = {};
  finalUrl_.clear();
  t.head = &head_;
  if (session.multi && !session.multiInUse.exchange(true)) {
    t.multi = session.multi;
  } else {
    t.multi = curl_multi_init();
    t.ownsMulti = true;
  }
  t.easy = curl_easy_init();
  if (!t.multi || !t.easy) {
    t.Fail(CURLE_OUT_OF_MEMORY, "");
    return OpenResult::failed;
  }
  t.headers = curl_slist_append(t.headers, "Pragma: no-cache");
  t.headers = curl_slist_append(t.headers, "Cache-Control: no-cache");
  if (!decodeContent_) t.headers = curl_slist_append(t.headers, "Accept-Encoding: identity");
  for (const std::string& line : extraHeaders_)
    t.headers = curl_slist_append(t.headers, line.c_str());

  CURL* easy = t.easy;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR,
                   allowLocalFiles ? "http,https,ftp,file" : "http,https,ftp");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_USERAGENT,
                   agent_ == UserAgent::browser ? kBrowserAgent : kProgramAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headers);
  // "": every encoding this libcurl can undo, named in the request and undone in the body.
  if (decodeContent_) curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connectSeconds));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limits.lowSpeedBytes));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.lowSpeedSeconds));
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorBuffer.data());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Transfer::OnConnected);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  if (session.share) curl_easy_setopt(easy, CURLOPT_SHARE, session.share);
  curl_multi_add_handle(t.multi, easy);

  // The headers of the final response are there: the address it came from is known.
  auto opened = [&] {
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    finalUrl_ = effective ? effective : url;
    return OpenResult::opened;
  };
  while (true) {
    t.Perform();
    if (t.headersDone || t.bodySeen) return opened();
    if (t.done) {
      if (t.result == CURLE_OK) return opened();
      t.FailFromLibrary();
      return OpenResult::failed;
    }
    if (t.IdleTooLong()) {
      t.FailIdle();
      return OpenResult::failed;
    }
    if (!wait()) return OpenResult::aborted;
    t.WaitForSockets();
  }
}

size_t HttpRequest::Read(char* buffer, size_t size, const HttpWaitCallback& wait) {
  if (!transfer_ || size == 0) return 0;
  Transfer& t = *transfer_;
  if (size_t count = std::min(size, t.Available()); count > 0) {
    std::memcpy(buffer, t.pending.data() + t.pendingOffset, count);
    t.pendingOffset += count;
    return count;
  }
  t.target = buffer;
  t.targetRoom = size;
  t.targetFilled = 0;
  while (!t.done) {
    t.Perform();
    if (t.targetFilled > 0 || t.done) break;
    if (t.IdleTooLong()) {
      t.FailIdle();
      break;
    }
    if (!wait()) break;
    t.WaitForSockets();
  }
  t.target = nullptr;
  if (t.targetFilled > 0) return t.targetFilled;
  if (t.done && t.result != CURLE_OK) t.FailFromLibrary();
  return 0;
}

}  // namespace airtrove::platform
