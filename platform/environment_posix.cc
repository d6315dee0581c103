#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/environment.h"
#include "platform/files.h"

namespace airtrove::platform {
namespace {

std::atomic<std::atomic<bool>*> terminationFlag{nullptr};
// The first signal that set the flag, 0 while none has; written from the signal handler.
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

void OnTerminationSignal(int signal) {
  std::atomic<bool>* flag = terminationFlag.load();
  if (flag == nullptr) return;
  int none = 0;
  receivedSignal.compare_exchange_strong(none, signal);
  flag->store(true);
}

}  // namespace

std::string FindInSearchPath(const std::string& name) {
  const char* searchPath = std::getenv("PATH");
  std::string_view rest = searchPath != nullptr ? searchPath : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry means the current folder, as for the shell.
    if (folder.empty()) folder = ".";
    std::string candidate = folder.front() == '/' ? std::string() : CurrentDirectory() + "/";
    candidate += folder;
    if (candidate.back() != '/') candidate += '/';
    candidate += name;
    if (PathExists(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

std::string MissingToolPath(const std::string& name) { return name; }

std::string ToolInstallAdvice(const std::string& name) {
  return "Install it with: sudo apt install " + name;
}

std::string HelpPageUrl() { return "https://packages.debian.org/bookworm/mplayer"; }

std::string ExecutablePath() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0) return {};
  path.resize(static_cast<size_t>(length));
  return path;
}

void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void RouteTerminationSignals(std::atomic<bool>* flag) {
  if (flag != nullptr) receivedSignal = 0;
  terminationFlag = flag;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
}

std::optional<size_t> WriteToStandardOutput(std::string_view bytes, int timeoutMilliseconds) {
  pollfd entry{STDOUT_FILENO, POLLOUT, 0};
  int ready = poll(&entry, 1, timeoutMilliseconds);
  if (ready < 0) return errno == EINTR ? std::optional<size_t>(0) : std::nullopt;
  if (ready == 0) return 0;
  if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return std::nullopt;
  // A pipe that polls writable takes PIPE_BUF bytes without blocking.
  ssize_t written = write(STDOUT_FILENO, bytes.data(), std::min<size_t>(bytes.size(), PIPE_BUF));
  if (written >= 0) return static_cast<size_t>(written);
  if (errno == EINTR || errno == EAGAIN) return 0;
  return std::nullopt;
}

std::string ReceivedTerminationSignal() {
  switch (receivedSignal.load()) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return {};
  }
}

char32_t SimpleUpperCase(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

}  // namespace airtrove::platform
