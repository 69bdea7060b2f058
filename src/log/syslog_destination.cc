#include "log/syslog_destination.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "common/format.h"
#include "common/time_text.h"

namespace vantrel {
namespace {

constexpr int kFacilityUser = 1;

// The connections in the order they are opened, with the level word of failure texts.
constexpr std::array<SyslogSeverity, 8> kSetupOrder = {
    SyslogSeverity::kAlert,     SyslogSeverity::kCritical, SyslogSeverity::kDebug,
    SyslogSeverity::kEmergency, SyslogSeverity::kError,    SyslogSeverity::kInfo,
    SyslogSeverity::kNotice,    SyslogSeverity::kWarning,
};

SyslogSeverity SeverityOf(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return SyslogSeverity::kDebug;
    case LogLevel::kInfo:
      return SyslogSeverity::kInfo;
    case LogLevel::kError:
      return SyslogSeverity::kError;
  }
  return SyslogSeverity::kError;
}

size_t IndexOf(SyslogSeverity s) {
  for (size_t i = 0; i < kSetupOrder.size(); ++i) {
    if (kSetupOrder[i] == s) return i;
  }
  return 0;
}

std::string_view FailureLevelWord(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kError:
      return "ERR";
  }
  return "ERR";
}

int ConnectUnix(const std::string& path, int type) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int SyslogPriority(LogLevel level) {
  return kFacilityUser * 8 + static_cast<int>(SeverityOf(level));
}

std::string SyslogRecord(int priority, std::string_view stamp, std::string_view tag, int pid,
                         std::string_view message) {
  std::string out = Sprintf("<%d>%s %s[%d]: ", priority, stamp, tag, pid);
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');
  return out;
}

SyslogDestination::SyslogDestination(bool debug, std::vector<std::string> socket_paths,
                                     FatalExit fatal)
    : Destination(debug),
      socket_paths_(std::move(socket_paths)),
      fatal_(std::move(fatal)),
      pid_(static_cast<int>(::getpid())) {}

SyslogDestination::~SyslogDestination() { CloseAll(); }

MaybeError SyslogDestination::SetPrefix(std::string_view prefix) {
  prefix_ = std::string(prefix);
  bool connected;
  {
    std::lock_guard<std::mutex> lock(mu_);
    connected = AnyConnected();
  }
  return connected ? Setup() : std::nullopt;
}

bool SyslogDestination::AnyConnected() const {
  for (const auto& c : conns_) {
    if (c.fd >= 0) return true;
  }
  return false;
}

bool SyslogDestination::Reconnect(size_t index) {
  Connection& c = conns_[index];
  if (c.fd >= 0) ::close(c.fd);
  c.fd = -1;
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    for (const auto& path : socket_paths_) {
      c.fd = ConnectUnix(path, type);
      if (c.fd >= 0) return true;
    }
  }
  return false;
}

MaybeError SyslogDestination::Setup() {
  std::lock_guard<std::mutex> lock(mu_);
  ErrorAggregate errs;
  for (size_t i = 0; i < conns_.size(); ++i) {
    if (!Reconnect(i)) errs.Add(Error("Unix syslog delivery error"));
  }
  return errs.ToError();
}

MaybeError SyslogDestination::CloseAll() {
  ErrorAggregate errs;
  for (auto& c : conns_) {
    if (c.fd < 0) continue;
    if (::close(c.fd) != 0 && errno != EINTR) errs.Add(Error::FromErrno(errno, "close syslog"));
    c.fd = -1;
  }
  return errs.ToError();
}

MaybeError SyslogDestination::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  return CloseAll();
}

bool SyslogDestination::SendRecord(size_t index, std::string_view record) const {
  const int fd = conns_[index].fd;
  if (fd < 0) return false;
  // A stream connection may take the record in pieces; a datagram goes whole or not at all.
  while (!record.empty()) {
    ssize_t n = ::send(fd, record.data(), record.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    record.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void SyslogDestination::Write(LogLevel level, std::string_view message) {
  if (Skips(level)) return;
  const size_t index = IndexOf(SeverityOf(level));
  bool sent;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string record =
        SyslogRecord(SyslogPriority(level), SyslogStamp(std::chrono::system_clock::now()), prefix_,
                     pid_, message);
    sent = SendRecord(index, record) || (Reconnect(index) && SendRecord(index, record));
  }
  if (!sent) {
    fatal_(Sprintf("could not write %v to syslog USER:%s facility/level", message,
                   FailureLevelWord(level)));
  }
}

}  // namespace vantrel
