// Debian's nginx as a test fixture: a real web server on 127.0.0.1 for a folder of files.
#pragma once

#include <memory>
#include <string>

#include "tests/support.h"

namespace airtrove::testing {

/// nginx serving the files under root on a free port of 127.0.0.1 from construction to
/// destruction: one process, unprivileged, its configuration, logs and temporary files in a
/// temporary folder of its own. directives are added to its server block ("gzip_static always;").
/// Each request is logged as "METHOD PATH STATUS BYTES RANGE" (RANGE "-" without one).
class Nginx {
 public:
  explicit Nginx(const std::string& root, const std::string& directives = "");
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  /// "http://127.0.0.1:PORT" + path; the port is 0 when nginx did not start (a failure is added).
  std::string Url(const std::string& path) const;
  /// The requests so far, one line each.
  std::string AccessLog() const;

 private:
  ScopedTempDir dir_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

}  // namespace airtrove::testing
