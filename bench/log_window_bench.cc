// The cost of one log entry in the GTK log window when the log is already long: time per entry
// with 1,000 and with 100,000 entries in the window, the longest single event dispatch (how
// responsive the window stays), and the memory. Needs a display, e.g.
//   xvfb-run -a build-bench/bench/log_window_bench
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/window.h"

namespace {

using Clock = std::chrono::steady_clock;
using airtrove::platform::AppendToLogWindow;
using airtrove::platform::DispatchPendingEvents;

constexpr char kEntry[] = "100.0% 1234567 bytes of Brassmoor.[20260102].show.wav written\n";

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

// Appends count entries as a stage does: each entry, then the pump.
void Fill(int count) {
  for (int i = 0; i < count; ++i) {
    AppendToLogWindow("Brassmoor", kEntry);
    DispatchPendingEvents();
  }
}

// Lets GTK finish measuring the text, so that the timing sees only the new entries.
void Settle() {
  for (int i = 0; i < 200; ++i) DispatchPendingEvents();
}

void Measure(int already) {
  std::atomic<bool> abortFlag{false};
  airtrove::platform::CreateLogWindow(abortFlag);
  Fill(already);
  Settle();
  constexpr int kTimed = 2000;
  Clock::duration longestDispatch{};
  auto start = Clock::now();
  for (int i = 0; i < kTimed; ++i) {
    AppendToLogWindow("Brassmoor", kEntry);
    auto dispatchStart = Clock::now();
    DispatchPendingEvents();
    longestDispatch = std::max(longestDispatch, Clock::now() - dispatchStart);
  }
  double perEntry =
      std::chrono::duration<double, std::micro>(Clock::now() - start).count() / kTimed;
  std::printf(
      "%7d entries in the window: %6.1f us per entry, longest dispatch %6.2f ms, "
      "resident memory %ld KiB\n",
      already, perEntry, std::chrono::duration<double, std::milli>(longestDispatch).count(),
      ResidentKiB());
  airtrove::platform::DestroyLogWindow();
  Settle();
}

}  // namespace

int main(int argc, char** argv) {
  if (!airtrove::platform::OpenDisplay(argc, argv)) {
    std::fprintf(stderr, "no display: run it under xvfb-run -a\n");
    return 1;
  }
  std::printf("resident memory before: %ld KiB\n", ResidentKiB());
  Measure(1000);
  Measure(100000);
  return 0;
}
