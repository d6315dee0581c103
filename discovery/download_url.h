// Downloading one address into memory.
#pragma once

namespace airtrove {

/// Opens the process's one internet session (its connection cache and settings); start-up.
void OpenInternetSession();

/// Closes the internet session; shutdown.
void CloseInternetSession();

}  // namespace airtrove
