#include "log/journal_destination.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/write_all.h"

namespace vantrel {
namespace {

constexpr std::string_view kFacilityUser = "1";

bool FillAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace

std::string_view JournalPriority(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "7";
    case LogLevel::kInfo:
      return "6";
    case LogLevel::kError:
      return "3";
  }
  return "3";
}

std::string EncodeJournalEntry(const std::vector<JournalField>& fields) {
  size_t size = 0;
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 10;
  std::string out;
  out.reserve(size);
  for (const auto& [name, value] : fields) {
    out.append(name);
    if (value.find('\n') == std::string_view::npos) {
      out.push_back('=');
      out.append(value);
      out.push_back('\n');
      continue;
    }
    out.push_back('\n');
    uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) {
      out.push_back(static_cast<char>(n & 0xff));
      n >>= 8;
    }
    out.append(value);
    out.push_back('\n');
  }
  return out;
}

bool JournalReachable(const std::string& socket_path) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!FillAddress(socket_path, addr, len)) return false;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  ::close(fd);
  return ok;
}

JournalDestination::JournalDestination(bool debug, std::string socket_path, FatalExit fatal)
    : Destination(debug),
      socket_path_(std::move(socket_path)),
      fatal_(std::move(fatal)),
      fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}

JournalDestination::~JournalDestination() {
  if (fd_ >= 0) ::close(fd_);
}

MaybeError JournalDestination::SetPrefix(std::string_view prefix) {
  prefix_ = std::string(prefix);
  return std::nullopt;
}

void JournalDestination::Write(LogLevel level, std::string_view message) {
  if (Skips(level)) return;
  const std::string entry = EncodeJournalEntry({
      {"PRIORITY", JournalPriority(level)},
      {"MESSAGE", message},
      {"SYSLOG_FACILITY", kFacilityUser},
      {"SYSLOG_IDENTIFIER", prefix_},
      {"DOCUMENTATION", kJournalDocumentation},
  });
  if (!Send(entry)) fatal_("could not send to Journald");
}

bool JournalDestination::Send(std::string_view entry) const {
  sockaddr_un addr;
  socklen_t len = 0;
  if (fd_ < 0 || !FillAddress(socket_path_, addr, len)) return false;
  iovec iov{const_cast<char*>(entry.data()), entry.size()};
  msghdr msg{};
  msg.msg_name = &addr;
  msg.msg_namelen = len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  for (;;) {
    if (::sendmsg(fd_, &msg, MSG_NOSIGNAL) >= 0) return true;
    if (errno == EINTR) continue;
    // Too large for one datagram (EMSGSIZE), or for the socket's buffer (ENOBUFS).
    if (errno == EMSGSIZE || errno == ENOBUFS) return SendThroughMemoryFile(entry);
    return false;
  }
}

// The journal accepts an entry as a file descriptor passed alone in an empty datagram; it
// insists that the file be sealed, so that the sender cannot change it while it is read.
bool JournalDestination::SendThroughMemoryFile(std::string_view entry) const {
  int mfd = ::memfd_create("vantrel-journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (mfd < 0) return false;
  bool ok =
      !WriteAll(mfd, entry) &&
      ::fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (ok) {
    sockaddr_un addr;
    socklen_t len = 0;
    FillAddress(socket_path_, addr, len);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_name = &addr;
    msg.msg_namelen = len;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
    cmsg->cmsg_level = SOL_SOCKET;
    cmsg->cmsg_type = SCM_RIGHTS;
    cmsg->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(cmsg), &mfd, sizeof(int));
    ssize_t n;
    do {
      n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    ok = n >= 0;
  }
  ::close(mfd);
  return ok;
}

}  // namespace vantrel
