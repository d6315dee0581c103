// Icecast from Debian as a test fixture: a server on a free port of 127.0.0.1 with its own
// configuration in a temporary folder, and ffmpeg feeding a live mount of it, as a station does.
#pragma once

#include <memory>
#include <string>

#include "tests/support.h"

namespace airtrove::testing {

/// icecast2 on 127.0.0.1, started by the constructor (a failure is added when it does not listen
/// within a few seconds) and stopped by the destructor. Run as root, it drops to Debian's
/// icecast2 user, as it refuses to run as root.
class IcecastServer {
 public:
  IcecastServer();
  ~IcecastServer();
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;
  /// "http://127.0.0.1:PORT" + mount.
  std::string Url(const std::string& mount) const;
  int port() const { return port_; }

 private:
  ScopedTempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

/// What a source sends to a mount: MP3 or AAC in ADTS frames.
enum class IcecastAudio { mp3, aac };

/// ffmpeg sending a tone to a mount of server in real time, as a station's encoder does, from
/// Start until Stop or the destructor. With a name, the mount announces it (icy-name); without
/// one, Icecast sends no icy-name, icy-br or icy-genre.
class IcecastSource {
 public:
  IcecastSource(const IcecastServer& server, std::string mount, IcecastAudio audio,
                std::string name = "");
  ~IcecastSource();
  IcecastSource(const IcecastSource&) = delete;
  IcecastSource& operator=(const IcecastSource&) = delete;
  /// Starts ffmpeg and waits until the mount answers a listener; false when it does not.
  bool Start();
  /// Ends ffmpeg: the mount goes, and Icecast closes its listeners' connections.
  void Stop();

 private:
  const IcecastServer& server_;
  std::string mount_;
  IcecastAudio audio_;
  std::string name_;
  std::unique_ptr<Process> process_;
};

}  // namespace airtrove::testing
