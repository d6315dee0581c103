// The desktop: display, the log window, message boxes and the browser.
#pragma once

#include <atomic>
#include <string_view>

namespace airtrove::platform {

/// Connects to the display. False when there is none (a run from cron or a systemd timer); every
/// other function here then does nothing but what its comment says for that case. With GTK every
/// window of the program then shows its icon (as WriteDesktopLauncher chooses it).
bool OpenDisplay(int& argc, char**& argv);
bool HasDisplay();

/// Creates the log window, hidden, 400 x 400 at the top-left corner. Closing it hides it and sets
/// abortFlag; it is destroyed only by DestroyLogWindow.
void CreateLogWindow(std::atomic<bool>& abortFlag);
void DestroyLogWindow();

/// True when the user has closed the log window and abortFlag, which that set, has not been
/// cleared since: the abort is theirs. Always false without a log window.
bool LogWindowClosed();

/// Sets the log window's caption, shows it without taking the focus (unless LogWindowClosed: it
/// comes back once the abort flag is cleared), appends text (UTF-8) at the end and scrolls to it.
void AppendToLogWindow(std::string_view caption, std::string_view text);

/// Empties the log window and hides it.
void ClearAndHideLogWindow();

/// Dispatches every pending window event and returns at once when none is left; never waits.
void DispatchPendingEvents();

/// Shows a message box with an OK button (and Cancel when withCancel), the warning icon when
/// warning, over the setup dialog while one is open. Returns true when the user chose OK. Without a
/// display the text goes to standard error and the answer is Cancel. Runs an event loop of its own
/// until the user answers: nothing that must keep pumping events (a running stage) may call it.
bool ShowMessage(std::string_view caption, std::string_view text, bool withCancel, bool warning);

/// Opens an address in the user's web browser. Returns empty text once a browser has been
/// started with it, otherwise why none could be (none is set for such addresses, there is no
/// display).
std::string OpenInBrowser(std::string_view url);

}  // namespace airtrove::platform
