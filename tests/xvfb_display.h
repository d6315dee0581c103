// A virtual X display for the tests of the desktop: Xvfb started on a free display number.
#pragma once

#include <sys/types.h>

#include <string>

namespace airtrove::testing {

/// Starts Xvfb on a display number it picks itself and points DISPLAY at it; the destructor
/// stops it and restores DISPLAY.
class XvfbDisplay {
 public:
  XvfbDisplay();
  ~XvfbDisplay();
  XvfbDisplay(const XvfbDisplay&) = delete;
  XvfbDisplay& operator=(const XvfbDisplay&) = delete;

  /// True when the server is up; otherwise error() says why (Xvfb missing, or it failed).
  bool running() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  /// ":N"
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_, error_, oldDisplay_;
  bool hadDisplay_ = false;
};

}  // namespace airtrove::testing
