#include "log/syslog_destination.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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
      if (errno == EMSGSIZE) return SendShortened(fd, record);
      return false;
    }
    record.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A datagram larger than the socket's send buffer cannot be sent at all. Messages can hold
// anyone's command line, and a user must not be able to end every debug run on the host by
// starting a process with a long one, so such a record goes out cut to what the socket takes,
// as syslog services cut long records themselves.
bool SyslogDestination::SendShortened(int fd, std::string_view record) {
  int sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  // The kernel refuses a Unix datagram longer than the send buffer less 32 bytes.
  size_t limit = ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) == 0 && sndbuf > 64
                     ? static_cast<size_t>(sndbuf) - 32
                     : 1024;
  constexpr size_t kSmallest = 1024;
  if (record.size() < 2) return false;
  for (;;) {
    limit = std::min(limit, record.size() - 1);
    size_t cut = limit - 1;  // room for the closing newline
    // Do not cut a UTF-8 sequence in two: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(record[cut]) & 0xC0) == 0x80) --cut;
    std::string shortened(record.substr(0, cut));
    shortened.push_back('\n');
    ssize_t n;
    do {
      n = ::send(fd, shortened.data(), shortened.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n >= 0) return true;
    if (errno != EMSGSIZE || limit <= kSmallest) return false;
    limit /= 2;
  }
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
                   WordsOf(level).syslog));
  }
}

}  // namespace vantrel
