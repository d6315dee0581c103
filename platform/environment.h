// What the process learns from its surroundings: tool locations, standard descriptors, signals.
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace airtrove::platform {

/// The path of the first entry named name in a folder of the search path (PATH), made absolute;
/// a folder of that name counts as found. Empty when no folder of the search path holds one.
std::string FindInSearchPath(const std::string& name);

/// How the missing-tool message names the tool name that FindInSearchPath did not find: the
/// name itself, as any folder of the search path would do.
std::string MissingToolPath(const std::string& name);

/// How a user installs the tool name, for the missing-tool message that has no button to press.
std::string ToolInstallAdvice(const std::string& name);

/// The address of the help page: how to install the tools, find the markers, use the setup
/// dialog and record live radio. Airtrove's own page, installed with it, as a file:// address
/// (InstalledFile "share/doc/airtrove/help.html"; where it is found nowhere, the path it is
/// installed at by the Debian package), followed by "#" and section when one is given: "mplayer",
/// "lame" and "ffmpeg" are the parts that tell how to install each tool. On Windows MPlayer's
/// download page, which lists its builds for Windows (section is not used).
std::string HelpPageUrl(std::string_view section = {});

/// The path of a file installed with the program, relative ("share/icons/...") to the folder of
/// the program, to the folder above it (/usr for /usr/bin; the build tree, for the programs in
/// its subfolders), to /usr/local or to /usr, whichever holds it first (on Windows only the
/// first two). Empty when none does.
std::string InstalledFile(std::string_view relative);

/// The path of this program's own executable.
std::string ExecutablePath();

/// Opens /dev/null on any of the standard descriptors 0 to 2 that is closed, so that no later
/// descriptor (the child-output pipe above all) takes one of their places.
void EnsureStandardDescriptors();

/// From now on SIGINT, SIGTERM and SIGHUP set flag instead of ending the process (and do nothing
/// once flag is null: shutdown), and a write to a closed pipe gives an error instead of a signal.
void RouteTerminationSignals(std::atomic<bool>* flag);

/// Waits at most timeoutMilliseconds until standard output can take bytes, then writes some of
/// bytes without blocking. Returns the count written (0 when the wait ran out), or nothing when
/// standard output is closed or fails.
std::optional<size_t> WriteToStandardOutput(std::string_view bytes, int timeoutMilliseconds);

/// The name ("SIGINT", "SIGTERM" or "SIGHUP") of the first termination signal that set the flag
/// since RouteTerminationSignals last routed the signals to a flag; empty when none has.
std::string ReceivedTerminationSignal();

/// The folder that keeps the log of each job's last run with a display, made when missing (mode
/// 0700): $XDG_STATE_HOME/airtrove, by default ~/.local/state/airtrove; on Windows
/// %LOCALAPPDATA%\Airtrove. Empty when it cannot be made.
std::string RunLogFolder();

/// Shows summary and body (plain text; escaped for the services that read it as markup) in a
/// desktop notification: through notify-send (libnotify) or, where that is not installed, gdbus
/// (GLib), which asks the session's org.freedesktop.Notifications service. Starts the program and
/// does not wait for it: nothing is shown, or said, where neither program or no notification
/// service is there. Shows nothing on Windows.
void NotifyDesktop(const std::string& summary, const std::string& body);

/// Simple upper-case mapping of one Unicode character (the character itself when it has none).
char32_t SimpleUpperCase(char32_t c);

}  // namespace airtrove::platform
