// Downloads through WinINet. Its calls block, so each request runs them on a worker thread of
// its own while the caller waits in short steps, calling its wait callback: a slow server never
// freezes the user interface, and an abort is seen at once (the request's handle is closed,
// which ends the blocked call).
#include <windows.h>
#include <wininet.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/http.h"
#include "platform/win32_text.h"

namespace airtrove::platform {
namespace {

constexpr wchar_t kBrowserAgent[] = L"Mozilla/4.0 (compatible; MSIE 6.0; Windows XP;)";
constexpr wchar_t kProgramAgent[] = L"Airtrove/" AIRTROVE_VERSION;
constexpr wchar_t kHeaders[] = L"Cache-Control: no-cache\r\n";
// Every request goes to the server, never to WinINet's cache, and nothing is written to the
// cache: an answer must be the server's own (a Range request its 206).
constexpr DWORD kFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI |
                         INTERNET_FLAG_PRAGMA_NOCACHE | INTERNET_FLAG_RELOAD |
                         INTERNET_FLAG_NO_AUTO_REDIRECT;
constexpr int kMaxRedirects = 30;
constexpr auto kWaitStep = std::chrono::milliseconds(20);
constexpr DWORD kChunk = 64 * 1024;
// Bytes held for the reader: the worker waits while this many have not been taken.
constexpr size_t kMaxHeldBytes = 4 << 20;

using Clock = std::chrono::steady_clock;

// One session for each user agent: WinINet sends the agent of the session a request is opened in.
HINTERNET sessions[2] = {nullptr, nullptr};
std::mutex sessionLock;  // the session's time-outs are set for each request

HINTERNET& SessionOf(UserAgent agent) { return sessions[agent == UserAgent::browser ? 0 : 1]; }

const wchar_t* AgentText(UserAgent agent) {
  return agent == UserAgent::browser ? kBrowserAgent : kProgramAgent;
}
thread_local std::string lastResponseInfo;

// What the worker thread shares with the request. The worker owns the WinINet handles; the
// request may close the current one to end a blocked call.
struct Shared {
  std::mutex lock;
  std::condition_variable changed;
  bool opened = false;    // the final response's headers (or a local file) are there
  bool finished = false;  // the worker is done: end of data or failure
  bool cancelled = false;
  DWORD error = 0;  // the failure's code, 0 at a clean end
  std::string responseInfo;
  std::string held;       // received bytes not yet read
  HttpResponseHead head;  // the final response's head, set before opened
  std::string finalUrl;   // the final response's address, set before opened
  Clock::time_point lastData = Clock::now();
  HINTERNET current = nullptr;
};

std::string SchemeOf(std::wstring_view url) {
  size_t colon = url.find(L':');
  if (colon == std::wstring_view::npos) return {};
  std::string scheme;
  for (wchar_t c : url.substr(0, colon)) {
    scheme += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
  }
  return scheme;
}

// The byte that "%XX" at i stands for; nothing when two hexadecimal digits do not follow.
std::optional<char> EscapedByte(std::string_view url, size_t i) {
  if (i + 3 > url.size()) return std::nullopt;
  unsigned value = 0;
  const char* digits = url.data() + i + 1;
  auto [end, error] = std::from_chars(digits, digits + 2, value, 16);
  if (error != std::errc() || end != digits + 2) return std::nullopt;
  return static_cast<char>(value);
}

// The local path of a file:// address: "file:///C:/folder/name" is C:\folder\name, "%XX" is a
// byte of the UTF-8 path.
std::wstring PathFromFileUrl(std::string_view url) {
  url.remove_prefix(std::min<size_t>(url.size(), 5));  // "file:"
  if (url.substr(0, 2) == "//") {
    url.remove_prefix(2);
    size_t slash = url.find('/');
    std::string_view host = url.substr(0, slash);
    // "file://C:/folder" (a drive where the host belongs) is read as the path it means.
    bool drive = host.size() >= 2 && host[1] == ':';
    if (!drive && !host.empty() && host != "localhost") return {};
    if (!drive) url.remove_prefix(slash == std::string_view::npos ? url.size() : slash);
  }
  if (url.size() >= 3 && url[0] == '/' && url[2] == ':') url.remove_prefix(1);
  std::string bytes;
  for (size_t i = 0; i < url.size(); ++i) {
    if (std::optional<char> byte = url[i] == '%' ? EscapedByte(url, i) : std::nullopt) {
      bytes += *byte;
      i += 2;
    } else {
      bytes += url[i] == '/' ? '\\' : url[i];
    }
  }
  return Widen(bytes);
}

// The fixed request headers and the added lines, each ended by CRLF. WinINet names no encoding
// of its own: the request asks for gzip and deflate, which Inflater undoes, or for none.
std::wstring RequestHeaders(const std::vector<std::string>& extraHeaders, bool decodeContent) {
  std::wstring headers = kHeaders;
  headers +=
      decodeContent ? L"Accept-Encoding: gzip, deflate\r\n" : L"Accept-Encoding: identity\r\n";
  for (const std::string& line : extraHeaders) headers += Widen(line) + L"\r\n";
  return headers;
}

// The head of request's response: its status line, then its header lines. Empty when the
// response is not HTTP's (ftp).
HttpResponseHead ResponseHead(HINTERNET request) {
  HttpResponseHead head;
  DWORD size = 0;
  if (HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &size, nullptr) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return head;
  }
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &size, nullptr)) {
    return head;
  }
  raw.resize(size / sizeof(wchar_t));
  std::string text = Narrow(raw);
  std::string_view rest = text;
  size_t end = rest.find("\r\n");
  head.Start(rest.substr(0, end));
  while (end != std::string_view::npos) {
    rest.remove_prefix(end + 2);
    end = rest.find("\r\n");
    head.Add(rest.substr(0, end));
  }
  return head;
}

// The address of request's response as WinINet holds it; url, the address opened, when it
// gives none.
std::string RequestUrl(HINTERNET request, const std::wstring& url) {
  DWORD size = 0;
  if (InternetQueryOptionW(request, INTERNET_OPTION_URL, nullptr, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return Narrow(url);
  }
  // The size is counted in bytes: room for as many characters, whichever it counts, is enough,
  // and the last one stays a zero.
  std::wstring text(size + 1, L'\0');
  size = static_cast<DWORD>((text.size() - 1) * sizeof(wchar_t));
  if (!InternetQueryOptionW(request, INTERNET_OPTION_URL, text.data(), &size)) return Narrow(url);
  text.resize(text.find(L'\0'));
  return text.empty() ? Narrow(url) : Narrow(text);
}

// Undoes a body's gzip or deflate content encoding with zlib, piece by piece.
class Inflater {
 public:
  Inflater() = default;
  ~Inflater() {
    if (started_) inflateEnd(&stream_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Whether the response's Content-Encoding is one this class undoes; starts it if so.
  bool Start(const HttpResponseHead& head) {
    std::string encoding = head.Value("Content-Encoding").value_or("");
    for (char& c : encoding) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (encoding != "gzip" && encoding != "x-gzip" && encoding != "deflate") return false;
    // 15 + 32: a window of 32 KiB, the gzip or zlib wrapper recognised by its header.
    started_ = inflateInit2(&stream_, 15 + 32) == Z_OK;
    return started_;
  }

  // Appends the decoded bytes of the next piece to out; false when it is no such encoding.
  bool Decode(std::string_view piece, std::string& out) {
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    stream_.avail_in = static_cast<uInt>(piece.size());
    std::array<char, 64 * 1024> chunk;
    do {
      if (ended_) {
        if (stream_.avail_in == 0) break;
        // Members of a gzip file one after the other are one body.
        if (inflateReset(&stream_) != Z_OK) return false;
        ended_ = false;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(chunk.data());
      stream_.avail_out = static_cast<uInt>(chunk.size());
      int result = inflate(&stream_, Z_NO_FLUSH);
      if (result == Z_BUF_ERROR && stream_.avail_in == 0) break;  // all out: more input needed
      if (result != Z_OK && result != Z_STREAM_END) return false;
      out.append(chunk.data(), chunk.size() - stream_.avail_out);
      ended_ = result == Z_STREAM_END;
    } while (stream_.avail_in > 0 || stream_.avail_out == 0);
    return true;
  }

  // Whether the body ended where the encoded data does (not cut short).
  bool Complete() const { return ended_; }

 private:
  z_stream stream_{};
  bool started_ = false;
  bool ended_ = false;
};

std::string ResponseInfo() {
  DWORD code = 0;
  DWORD length = 0;
  InternetGetLastResponseInfoW(&code, nullptr, &length);
  if (length == 0) return {};
  std::wstring text(length + 1, L'\0');
  if (!InternetGetLastResponseInfoW(&code, text.data(), &length)) return {};
  text.resize(length);
  return Narrow(text);
}

class Worker {
 public:
  Worker(std::shared_ptr<Shared> shared, std::string url, std::wstring headers,
         bool allowLocalFiles, UserAgent agent, bool decodeContent)
      : shared_(std::move(shared)),
        url_(std::move(url)),
        headers_(std::move(headers)),
        allowLocalFiles_(allowLocalFiles),
        agent_(agent),
        decodeContent_(decodeContent) {}

  void Run() {
    std::wstring wideUrl = Widen(url_);
    std::string scheme = SchemeOf(wideUrl);
    if (scheme == "file") {
      if (allowLocalFiles_) return ReadLocalFile();
      return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    if (scheme != "http" && scheme != "https" && scheme != "ftp") {
      return Fail(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    }
    HINTERNET ownSession = nullptr;
    HINTERNET useSession = SessionOf(agent_);
    if (useSession == nullptr) {
      ownSession =
          InternetOpenW(AgentText(agent_), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
      useSession = ownSession;
    }
    HINTERNET request = OpenFollowingRedirects(useSession, wideUrl);
    if (request != nullptr) ReadRemote(request);
    if (ownSession != nullptr) InternetCloseHandle(ownSession);
  }

 private:
  // Opens url and follows at most kMaxRedirects redirects to http, https or ftp addresses,
  // sending the request headers with each. Returns the final response's handle, its head in
  // shared_->head, or null after Fail.
  HINTERNET OpenFollowingRedirects(HINTERNET useSession, std::wstring url) {
    for (int redirects = 0;; ++redirects) {
      HINTERNET request = InternetOpenUrlW(useSession, url.c_str(), headers_.c_str(),
                                           static_cast<DWORD>(-1), kFlags, 0);
      if (request == nullptr) {
        Fail(GetLastError());
        return nullptr;
      }
      if (!Adopt(request)) return nullptr;
      HttpResponseHead head = ResponseHead(request);
      std::wstring location;
      if (!RedirectTarget(head, url, location)) {
        std::string finalUrl = RequestUrl(request, url);
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->head = std::move(head);
        shared_->finalUrl = std::move(finalUrl);
        shared_->opened = true;
        shared_->lastData = Clock::now();
        shared_->changed.notify_all();
        return request;
      }
      Release(request);
      std::string scheme = SchemeOf(location);
      if (redirects == kMaxRedirects ||
          (scheme != "http" && scheme != "https" && scheme != "ftp")) {
        Fail(ERROR_HTTP_REDIRECT_FAILED);
        return nullptr;
      }
      url = location;
    }
  }

  // True when head is a redirect's with a Location; location is then the absolute target.
  static bool RedirectTarget(const HttpResponseHead& head, const std::wstring& base,
                             std::wstring& location) {
    int status = head.status;  // 0 when not HTTP (ftp)
    if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
      return false;
    }
    std::optional<std::string> value = head.Value("Location");
    if (!value) return false;
    std::wstring target = Widen(*value);
    std::wstring combined(4096, L'\0');
    DWORD length = static_cast<DWORD>(combined.size());
    if (!InternetCombineUrlW(base.c_str(), target.c_str(), combined.data(), &length,
                             ICU_NO_ENCODE)) {
      location = target;
      return true;
    }
    combined.resize(length);
    location = combined;
    return true;
  }

  void ReadRemote(HINTERNET request) {
    Inflater inflater;
    bool inflating = false;
    if (decodeContent_) {
      std::lock_guard<std::mutex> guard(shared_->lock);
      inflating = inflater.Start(shared_->head);
    }
    std::string chunk(kChunk, '\0');
    std::string decoded;
    while (true) {
      DWORD available = 0;
      if (!InternetQueryDataAvailable(request, &available, 0, 0)) return Fail(GetLastError());
      DWORD count = 0;
      if (available > 0 &&
          !InternetReadFile(request, chunk.data(), std::min(available, kChunk), &count)) {
        return Fail(GetLastError());
      }
      if (count == 0) {
        if (inflating && !inflater.Complete()) return Fail(ERROR_INVALID_DATA);
        return Finish(request);
      }
      std::string_view bytes(chunk.data(), count);
      if (inflating) {
        decoded.clear();
        if (!inflater.Decode(bytes, decoded)) return Fail(ERROR_INVALID_DATA);
        bytes = decoded;
      }
      if (!bytes.empty() && !Deliver(bytes)) return;
    }
  }

  void ReadLocalFile() {
    UniqueHandle file(CreateFileW(PathFromFileUrl(url_).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return Fail(GetLastError());
    {
      std::lock_guard<std::mutex> guard(shared_->lock);
      shared_->finalUrl = url_;
      shared_->opened = true;
      shared_->changed.notify_all();
    }
    std::string chunk(kChunk, '\0');
    while (true) {
      DWORD count = 0;
      if (!ReadFile(file.get(), chunk.data(), kChunk, &count, nullptr)) {
        return Fail(GetLastError());
      }
      if (count == 0) return Finish(nullptr);
      if (!Deliver(std::string_view(chunk.data(), count))) return;
    }
  }

  // Hands bytes to the reader, waiting while it has too many unread. False once cancelled.
  bool Deliver(std::string_view bytes) {
    std::unique_lock<std::mutex> guard(shared_->lock);
    shared_->changed.wait(
        guard, [this] { return shared_->cancelled || shared_->held.size() < kMaxHeldBytes; });
    if (shared_->cancelled) return false;
    shared_->held.append(bytes);
    shared_->lastData = Clock::now();
    shared_->changed.notify_all();
    return true;
  }

  // Makes request the handle that a cancel closes; false (and closed) when already cancelled.
  bool Adopt(HINTERNET request) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (shared_->cancelled) {
      InternetCloseHandle(request);
      return false;
    }
    shared_->current = request;
    return true;
  }

  void Release(HINTERNET request) {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (shared_->current == request) {
      InternetCloseHandle(request);
      shared_->current = nullptr;
    }
  }

  void Finish(HINTERNET request) {
    if (request != nullptr) Release(request);
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->finished = true;
    shared_->changed.notify_all();
  }

  void Fail(DWORD error) {
    std::string info = ResponseInfo();
    HINTERNET request = nullptr;
    {
      std::lock_guard<std::mutex> guard(shared_->lock);
      request = shared_->current;
    }
    if (request != nullptr) Release(request);
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->error = error == 0 ? ERROR_INTERNET_INTERNAL_ERROR : error;
    shared_->responseInfo = std::move(info);
    shared_->finished = true;
    shared_->changed.notify_all();
  }

  std::shared_ptr<Shared> shared_;
  std::string url_;
  std::wstring headers_;  // the request headers, each line ended by CRLF
  bool allowLocalFiles_;
  UserAgent agent_;
  bool decodeContent_;
};

DWORD WINAPI RunWorker(void* worker) {
  std::unique_ptr<Worker>(static_cast<Worker*>(worker))->Run();
  return 0;
}

// Starts worker on a system thread that nobody waits for: after its handle is closed, a blocked
// WinINet call may take its time to give up. (Not a detached std::thread: this toolchain's thread
// library can hand the record of a thread that ended while being detached to a new thread, which
// then starts without its argument.)
bool StartWorker(Worker worker) {
  auto owned = std::make_unique<Worker>(std::move(worker));
  HANDLE thread = CreateThread(nullptr, 0, RunWorker, owned.get(), 0, nullptr);
  if (thread == nullptr) return false;
  owned.release();
  CloseHandle(thread);
  return true;
}

// WinINet's message for its own codes, the system's for the others.
std::string InternetErrorMessage(DWORD error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                GetModuleHandleW(L"wininet.dll"), error,
                                MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                                reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "error " + std::to_string(error);
  std::string message = Narrow(std::wstring_view(text, length));
  LocalFree(text);
  return message;
}

}  // namespace

void OpenHttpSession() {
  for (UserAgent agent : {UserAgent::browser, UserAgent::program}) {
    HINTERNET& session = SessionOf(agent);
    if (session == nullptr) {
      session = InternetOpenW(AgentText(agent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    }
  }
}

void CloseHttpSession() {
  for (HINTERNET& session : sessions) {
    if (session != nullptr) InternetCloseHandle(session);
    session = nullptr;
  }
}

std::string LastHttpResponseInfo() { return lastResponseInfo; }

struct HttpRequest::Transfer {
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  HttpLimits limits;
  std::string errorText;
  Clock::time_point windowStart = Clock::now();  // the low-speed check's current window
  size_t windowBytes = 0;

  // Ends the worker's blocked call and lets it finish on its own.
  void Cancel() {
    {
      std::lock_guard<std::mutex> guard(shared->lock);
      shared->cancelled = true;
      if (shared->current != nullptr) InternetCloseHandle(shared->current);
      shared->current = nullptr;
      shared->changed.notify_all();
    }
  }

  void Failed(DWORD error, std::string info) {
    errorText = InternetErrorMessage(error);
    lastResponseInfo = std::move(info);
  }
};

HttpRequest::HttpRequest(UserAgent agent) : agent_(agent) {}

HttpRequest::~HttpRequest() {
  if (transfer_) transfer_->Cancel();
}

HttpRequest::OpenResult HttpRequest::Open(const std::string& url, bool allowLocalFiles,
                                          const HttpWaitCallback& wait, const HttpLimits& limits) {
  if (transfer_) transfer_->Cancel();
  transfer_ = std::make_unique<Transfer>();
  transfer_->limits = limits;
  head_ = {};
  finalUrl_.clear();
  lastResponseInfo.clear();
  if (HINTERNET session = SessionOf(agent_); session != nullptr) {
    std::lock_guard<std::mutex> guard(sessionLock);
    DWORD connect = static_cast<DWORD>(limits.connectSeconds) * 1000;
    DWORD idle = static_cast<DWORD>(limits.idleSeconds) * 1000;
    InternetSetOptionW(session, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    InternetSetOptionW(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &idle, sizeof idle);
    InternetSetOptionW(session, INTERNET_OPTION_SEND_TIMEOUT, &idle, sizeof idle);
  }
  Worker worker(transfer_->shared, url, RequestHeaders(extraHeaders_, decodeContent_),
                allowLocalFiles, agent_, decodeContent_);
  if (!StartWorker(std::move(worker))) {
    transfer_->Failed(GetLastError(), {});
    return OpenResult::failed;
  }

  // WinINet's own time-outs end the wait; this bound only guards against one that does not.
  const auto deadline =
      Clock::now() + std::chrono::seconds(limits.connectSeconds + limits.idleSeconds);
  Shared& shared = *transfer_->shared;
  std::unique_lock<std::mutex> guard(shared.lock);
  while (true) {
    if (shared.opened) {
      head_ = shared.head;
      finalUrl_ = shared.finalUrl;
      transfer_->windowStart = Clock::now();
      return OpenResult::opened;
    }
    if (shared.finished) {
      DWORD error = shared.error;
      std::string info = shared.responseInfo;
      guard.unlock();
      transfer_->Failed(error, std::move(info));
      return OpenResult::failed;
    }
    if (Clock::now() >= deadline) {
      guard.unlock();
      transfer_->Cancel();
      transfer_->Failed(ERROR_INTERNET_TIMEOUT, {});
      return OpenResult::failed;
    }
    guard.unlock();
    bool keepWaiting = wait();
    guard.lock();
    if (!keepWaiting) {
      guard.unlock();
      transfer_->Cancel();
      return OpenResult::aborted;
    }
    shared.changed.wait_for(guard, kWaitStep);
  }
}

size_t HttpRequest::Read(char* buffer, size_t size, const HttpWaitCallback& wait) {
  if (!transfer_ || size == 0) return 0;
  Transfer& transfer = *transfer_;
  Shared& shared = *transfer.shared;
  const HttpLimits& limits = transfer.limits;
  std::unique_lock<std::mutex> guard(shared.lock);
  while (true) {
    if (!shared.held.empty()) {
      size_t count = std::min(size, shared.held.size());
      std::copy_n(shared.held.data(), count, buffer);
      shared.held.erase(0, count);
      shared.changed.notify_all();
      transfer.windowBytes += count;
      return count;
    }
    if (shared.finished || shared.cancelled) {
      if (shared.error != 0 && transfer.errorText.empty()) {
        DWORD error = shared.error;
        std::string info = shared.responseInfo;
        guard.unlock();
        transfer.Failed(error, std::move(info));
      }
      return 0;
    }
    Clock::time_point now = Clock::now();
    bool idle = now - shared.lastData >= std::chrono::seconds(limits.idleSeconds);
    std::string why;  // the internet error text: WinINet has none for a failure of ours
    if (now - transfer.windowStart >= std::chrono::seconds(limits.lowSpeedSeconds)) {
      if (transfer.windowBytes <
          static_cast<size_t>(limits.lowSpeedBytes) * limits.lowSpeedSeconds) {
        idle = true;
        why = "Operation too slow. Less than " + std::to_string(limits.lowSpeedBytes) +
              " bytes/sec transferred the last " + std::to_string(limits.lowSpeedSeconds) +
              " seconds";
      }
      transfer.windowStart = now;
      transfer.windowBytes = 0;
    }
    if (idle) {
      guard.unlock();
      transfer.Cancel();
      transfer.Failed(ERROR_INTERNET_TIMEOUT, std::move(why));
      return 0;
    }
    guard.unlock();
    bool keepWaiting = wait();
    guard.lock();
    if (!keepWaiting) {
      guard.unlock();
      transfer.Cancel();
      return 0;
    }
    shared.changed.wait_for(guard, kWaitStep);
  }
}

const std::string& HttpRequest::ErrorText() const {
  static const std::string kNone;
  return transfer_ ? transfer_->errorText : kNone;
}

}  // namespace airtrove::platform
