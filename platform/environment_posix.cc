/*
 * Implements the POSIX side of the process's dealings with its surroundings: finding tools on
 * PATH, locating installed files, guarding the standard descriptors, routing termination signals,
 * writing to standard output without blocking, making the run-log folder and starting a desktop
 * notifier. Signal state is shared through two atomics: RouteTerminationSignals installs the
 * handler and chooses the flag, OnTerminationSignal sets it and records the first signal, and
 * ReceivedTerminationSignal reads that record back. NotifyDesktop builds its command with
 * NotifierCommand, which prefers notify-send over gdbus, and spawns it without waiting.
 */
#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"

namespace airtrove::platform {
namespace {

// The flag the handler sets; null means signals are caught but do nothing. It is an atomic pointer
// so the handler can read it without a lock.
std::atomic<std::atomic<bool>*> terminationFlag{nullptr};
// The first signal that set the flag, 0 while none has; written from the signal handler.
std::atomic<int> receivedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free int");

// compare_exchange records only the first signal: a later SIGTERM after SIGINT leaves "SIGINT" as
// the reported reason.
void OnTerminationSignal(int signal) {
  std::atomic<bool>* flag = terminationFlag.load();
  if (flag == nullptr) return;
  int none = 0;
  receivedSignal.compare_exchange_strong(none, signal);
  flag->store(true);
}

// text as a string in GVariant's text format, which gdbus reads its arguments in.
std::string GVariantString(std::string_view text) {
  // Single-quoted GVariant string with quote and backslash escaped, e.g. it's becomes 'it\'s'.
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// A notification's body is markup to most services: text stays text.
std::string MarkupEscaped(std::string_view text) {
  // For example "a < b & c" becomes "a &lt; b &amp; c".
  std::string escaped;
  for (char c : text) {
    if (c == '&') {
      escaped += "&amp;";
    } else if (c == '<') {
      escaped += "&lt;";
    } else if (c == '>') {
      escaped += "&gt;";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

// The command that shows a notification, or none when neither notify-send nor gdbus is there.
std::vector<std::string> NotifierCommand(const std::string& summary, const std::string& text) {
  const std::string body = MarkupEscaped(text);
  // "--" ends notify-send's options, so a summary or body starting with "-" is not taken as an
  // option.
  if (std::string notifySend = FindInSearchPath("notify-send"); !notifySend.empty()) {
    return {notifySend, "--app-name=Airtrove", "--icon=dialog-error", "--", summary, body};
  }
  std::string gdbus = FindInSearchPath("gdbus");
  // An empty command makes NotifyDesktop show nothing.
  if (gdbus.empty()) return {};
  // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
  return {gdbus,
          "call",
          "--session",
          "--dest=org.freedesktop.Notifications",
          "--object-path=/org/freedesktop/Notifications",
          "--method=org.freedesktop.Notifications.Notify",
          "'Airtrove'",
          "uint32 0",
          "'dialog-error'",
          GVariantString(summary),
          GVariantString(body),
          "@as []",
          "@a{sv} {}",
          "int32 -1"};
}

}  // namespace

std::string FindInSearchPath(const std::string& name) {
  const char* searchPath = std::getenv("PATH");
  // Without PATH, a fixed list of the usual system folders is searched.
  std::string_view rest = searchPath != nullptr ? searchPath : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    // An empty entry means the current folder, as for the shell.
    if (folder.empty()) folder = ".";
    // Relative entries are prefixed with the current folder so the result is absolute; with
    // current folder /home/u, entry "bin" gives /home/u/bin/name and an empty entry
    // /home/u/./name.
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

std::string InstalledFile(std::string_view relative) {
  std::string program = ExecutablePath();
  // Both prefixes keep their trailing "/": for /usr/bin/airtrove, folder is "/usr/bin/" and above
  // is "/usr/", found by searching back from before the trailing slash.
  std::string folder = program.substr(0, program.rfind('/') + 1);
  std::string above =
      folder.size() > 1 ? folder.substr(0, folder.rfind('/', folder.size() - 2) + 1) : folder;
  for (const std::string& prefix :
       {folder, above, std::string("/usr/local/"), std::string("/usr/")}) {
    // When ExecutablePath fails, folder and above are empty; skipping them keeps the relative path
    // from being tried against the current folder.
    if (prefix.empty()) continue;
    std::string path = prefix + std::string(relative);
    if (PathExists(path)) return path;
  }
  return {};
}

std::string HelpPageUrl(std::string_view section) {
  std::string path = InstalledFile("share/doc/airtrove/help.html");
  if (path.empty()) path = "/usr/share/doc/airtrove/help.html";
  // A file:// address: everything but the unreserved characters and "/" percent-encoded.
  std::string url = "file://";
  constexpr char kHex[] = "0123456789ABCDEF";
  // Bytes are taken unsigned so UTF-8 bytes encode correctly: a space becomes %20, "é" (C3 A9)
  // becomes %C3%A9.
  for (unsigned char c : path) {
    bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alphanumeric || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  // The section is appended unencoded.
  if (!section.empty()) url += "#" + std::string(section);
  return url;
}

std::string ExecutablePath() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink does not add a terminator; its returned length is used to trim the buffer.
  if (length <= 0) return {};
  path.resize(static_cast<size_t>(length));
  return path;
}

void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // F_GETFD fails only on a closed descriptor.
    if (fcntl(fd, F_GETFD) != -1) continue;
    // open takes the lowest free descriptor, which is usually fd itself; dup2 covers the case
    // where it is not.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

void RouteTerminationSignals(std::atomic<bool>* flag) {
  // The record is cleared only when a new flag is routed; routing to null keeps it, so the reason
  // can still be read after shutdown.
  if (flag != nullptr) receivedSignal = 0;
  terminationFlag = flag;
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets most interrupted system calls resume rather than fail with EINTR.
  action.sa_flags = SA_RESTART;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE and WriteToStandardOutput
  // returns nothing.
  sigaction(SIGPIPE, &ignore, nullptr);
}

std::optional<size_t> WriteToStandardOutput(std::string_view bytes, int timeoutMilliseconds) {
  pollfd entry{STDOUT_FILENO, POLLOUT, 0};
  int ready = poll(&entry, 1, timeoutMilliseconds);
  // An interrupted wait counts as zero bytes written, so the caller simply tries again.
  if (ready < 0) return errno == EINTR ? std::optional<size_t>(0) : std::nullopt;
  if (ready == 0) return 0;
  if ((entry.revents & (POLLERR | POLLNVAL)) != 0) return std::nullopt;
  // A pipe that polls writable takes PIPE_BUF bytes without blocking.
  ssize_t written = write(STDOUT_FILENO, bytes.data(), std::min<size_t>(bytes.size(), PIPE_BUF));
  if (written >= 0) return static_cast<size_t>(written);
  // EAGAIN covers non-blocking output that filled between poll and write.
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

std::string RunLogFolder() {
  std::string state;
  const char* stateHome = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // A relative XDG_STATE_HOME is to be ignored.
  if (stateHome != nullptr && stateHome[0] == '/') {
    state = stateHome;
  } else if (home != nullptr && home[0] == '/') {
    state = std::string(home) + "/.local/state";
  } else {
    return {};
  }
  const std::string folder = state + "/airtrove";
  // Each prefix ending before a "/" is made in turn: for /home/u/.local/state/airtrove that is
  // /home, /home/u, and so on, then the whole path once slash is npos; EEXIST is accepted at each
  // step.
  for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
    if (mkdir(folder.substr(0, slash).c_str(), 0700) != 0 && errno != EEXIST) return {};
    if (slash == std::string::npos) break;
  }
  // EEXIST is also returned when a file has the name, so the result is checked to be a folder.
  return IsFolder(folder) ? folder : std::string();
}

void NotifyDesktop(const std::string& summary, const std::string& body) {
  std::vector<std::string> command = NotifierCommand(summary, body);
  if (command.empty()) return;
  std::vector<char*> argv;
  // argv points into command's strings, which must stay alive until posix_spawn has returned.
  for (std::string& argument : command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Nothing of the notifier reaches the log, and it outlives the program, which ends at once.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t notifier;
  // The child is not waited for, and a failed spawn goes unreported.
  posix_spawn(&notifier, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
}

char32_t SimpleUpperCase(char32_t c) {
  // ASCII is mapped directly, with no locale.
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
  // Made once and independent of the process's locale; where C.UTF-8 is unavailable, non-ASCII
  // characters come back unchanged.
  static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8 == static_cast<locale_t>(0)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), utf8));
}

}  // namespace airtrove::platform
