#include "log/syslog_destination.h"

#include <algorithm>
#include <cerrno>

#include "common/format.h"
#include "common/time_text.h"
#include "linux/system.h"
#include "linux/unix_socket.h"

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
                                     FatalExit fatal, const System& sys)
    : Destination(debug, sys),
      socket_paths_(std::move(socket_paths)),
      fatal_(std::move(fatal)),
      pid_(static_cast<int>(sys.Getpid())) {}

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
    if (c.fd.valid()) return true;
  }
  return false;
}

bool SyslogDestination::Reconnect(size_t index) {
  Connection& c = conns_[index];
  c.fd.reset();
  for (SocketKind kind : {SocketKind::kDatagram, SocketKind::kStream}) {
    for (const auto& path : socket_paths_) {
      const int fd = ConnectUnixSocket(path, kind);
      if (fd < 0) continue;
      c.fd = Fd(fd, sys_);
      return true;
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
    MaybeError err = c.fd.Close();
    if (err && err->sys_errno() != EINTR) errs.Add(err->WithContext("close syslog"));
  }
  return errs.ToError();
}

MaybeError SyslogDestination::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  return CloseAll();
}

bool SyslogDestination::SendRecord(size_t index, std::string_view record) const {
  const int fd = conns_[index].fd.get();
  if (fd < 0) return false;
  // A stream connection may take the record in pieces; a datagram goes whole or not at all.
  while (!record.empty()) {
    Result<size_t> n = SendOnSocket(fd, record);
    if (!n) return n.error().sys_errno() == EMSGSIZE && SendShortened(fd, record);
    record.remove_prefix(*n);
  }
  return true;
}

// A datagram larger than the socket's send buffer cannot be sent at all. Messages can hold
// anyone's command line, and a user must not be able to end every debug run on the host by
// starting a process with a long one, so such a record goes out cut to what the socket takes,
// as syslog services cut long records themselves.
bool SyslogDestination::SendShortened(int fd, std::string_view record) {
  // The kernel refuses a Unix datagram longer than the send buffer less 32 bytes.
  const std::optional<int> sndbuf = SendBufferSize(fd);
  size_t limit = sndbuf && *sndbuf > 64 ? static_cast<size_t>(*sndbuf) - 32 : 1024;
  constexpr size_t kSmallest = 1024;
  if (record.size() < 2) return false;
  for (;;) {
    limit = std::min(limit, record.size() - 1);
    size_t cut = limit - 1;  // room for the closing newline
    // Do not cut a UTF-8 sequence in two: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(record[cut]) & 0xC0) == 0x80) --cut;
    std::string shortened(record.substr(0, cut));
    shortened.push_back('\n');
    Result<size_t> n = SendOnSocket(fd, shortened);
    if (n) return true;
    if (n.error().sys_errno() != EMSGSIZE || limit <= kSmallest) return false;
    limit /= 2;
  }
}

void SyslogDestination::Write(LogLevel level, std::string_view message) {
  if (Skips(level)) return;
  const size_t index = IndexOf(SeverityOf(level));
  bool sent;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string record = SyslogRecord(
        SyslogPriority(level), SyslogStamp(sys_.LocalZone(), sys_.Now()), prefix_, pid_, message);
    sent = SendRecord(index, record) || (Reconnect(index) && SendRecord(index, record));
  }
  if (!sent) {
    fatal_(Sprintf("could not write %v to syslog USER:%s facility/level", message,
                   WordsOf(level).syslog));
  }
}

}  // namespace vantrel
