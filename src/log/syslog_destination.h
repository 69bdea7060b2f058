// The local syslog service, reached through a Unix socket.
//
// The destination keeps eight connections, one per severity, each opened by trying the
// socket paths as datagram sockets and then as stream sockets. A message goes to the
// connection of its level's severity as "<PRI>Mmm dd hh:mm:ss TAG[PID]: message\n" with
// facility user. A record too long for a datagram socket is cut to fit, newline kept. A
// record that cannot be written is retried once on a fresh connection;
// when that fails too, the process ends through the fatal exit.
//
// Thread-safety: `Write` may run on many threads at once; one lock covers the connections.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "linux/fd.h"
#include "log/destination.h"

namespace vantrel {

enum class SyslogSeverity {
  kEmergency = 0,
  kAlert = 1,
  kCritical = 2,
  kError = 3,
  kWarning = 4,
  kNotice = 5,
  kInfo = 6,
  kDebug = 7,
};

// Facility user (1) times 8 plus the level's severity: 15, 14, 11.
int SyslogPriority(LogLevel level);

// One record: "<" priority ">" stamp " " tag "[" pid "]: " message, and a newline unless the
// message ends in one.
std::string SyslogRecord(int priority, std::string_view stamp, std::string_view tag, int pid,
                         std::string_view message);

class SyslogDestination final : public Destination {
 public:
  // `socket_paths` are tried in order, first as datagram sockets, then as stream sockets.
  SyslogDestination(bool debug, std::vector<std::string> socket_paths, FatalExit fatal,
                    const System& sys);
  ~SyslogDestination() override;

  std::string_view KindName() const override { return "syslog"; }
  // The tag is the prefix unchanged; connections already open are made again under it.
  MaybeError SetPrefix(std::string_view prefix) override;
  // Opens the eight connections (alert, critical, debug, emergency, error, info, notice,
  // warning); the failures, in that order, make up the error.
  MaybeError Setup() override;
  // Closes every connection; the failures make up the error.
  MaybeError Shutdown() override;
  void Write(LogLevel level, std::string_view message) override;

 private:
  struct Connection {
    Fd fd;
  };
  // Closes and connects again the connection at `index`; false when nothing connects.
  bool Reconnect(size_t index);
  bool SendRecord(size_t index, std::string_view record) const;
  static bool SendShortened(int fd, std::string_view record);
  bool AnyConnected() const;
  MaybeError CloseAll();

  const std::vector<std::string> socket_paths_;
  const FatalExit fatal_;
  const int pid_;
  std::mutex mu_;
  std::array<Connection, 8> conns_;  // in setup order; guarded by mu_
};

}  // namespace vantrel
