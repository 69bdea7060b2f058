/*
 * Reaches Unix-domain sockets by path, either over a connected socket or by naming the destination
 * with each datagram. FillAddress builds the address that connect and sendmsg take. Data goes out
 * as plain bytes or, when it is too large for a datagram, as the descriptor of a sealed memory
 * file. A caller can try SendDatagramTo first and turn to SendSealedMemoryFileTo on kTooLarge,
 * with the same socket and path.
 */
#include "linux/unix_socket.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "linux/fd.h"
#include "linux/write_all.h"

namespace vantrel {
namespace {

bool FillAddress(const std::string& path, sockaddr_un& addr, socklen_t& len) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminator, which the memset above has already supplied.
  // sun_path holds 108 bytes on Linux, so 107 is the longest path taken.
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  // The length covers the family field, the path and its terminator: "/dev/log" gives 2 + 8 + 1 =
  // 11.
  len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace

int ConnectUnixSocket(const std::string& path, SocketKind kind) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!FillAddress(path, addr, len)) return -1;
  const int type = kind == SocketKind::kDatagram ? SOCK_DGRAM : SOCK_STREAM;
  Fd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return -1;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return -1;
  // release passes ownership to the caller, who must close the descriptor; on the earlier returns
  // it stays with the Fd.
  return fd.release();
}

bool UnixSocketReachable(const std::string& path) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (!FillAddress(path, addr, len)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return false;
  // Connecting a datagram socket sends nothing to the peer. It fails when no socket is bound at
  // the path, or when the one there is of another type, such as a stream socket.
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

int OpenDatagramSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

DatagramSent SendDatagramTo(int fd, const std::string& path, std::string_view data) {
  sockaddr_un addr;
  socklen_t len = 0;
  if (fd < 0 || !FillAddress(path, addr, len)) return DatagramSent::kFailed;
  // iovec has no const form; sendmsg only reads through the pointer.
  iovec iov{const_cast<char*>(data.data()), data.size()};
  msghdr msg{};
  msg.msg_name = &addr;
  msg.msg_namelen = len;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  for (;;) {
    if (::sendmsg(fd, &msg, MSG_NOSIGNAL) >= 0) return DatagramSent::kSent;
    if (errno == EINTR) continue;
    if (errno == EMSGSIZE || errno == ENOBUFS) return DatagramSent::kTooLarge;
    return DatagramSent::kFailed;
  }
}

bool SendSealedMemoryFileTo(int fd, const std::string& path, std::string_view data,
                            const char* name) {
  Fd memory(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memory.valid()) return false;
  const int mfd = memory.get();
  // The seals must come after the write, since F_SEAL_WRITE would refuse it. F_SEAL_SEAL then bars
  // any further change to the set of seals.
  bool ok =
      !WriteAll(mfd, data) &&
      ::fcntl(mfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
  if (ok) {
    sockaddr_un addr;
    socklen_t len = 0;
    FillAddress(path, addr, len);
    // The buffer is aligned because it is read as a cmsghdr. CMSG_SPACE includes the trailing
    // padding and CMSG_LEN below does not: 24 and 20 bytes for one int on a 64-bit system.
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
    // SCM_RIGHTS gives the receiver its own reference to the open file, so the memory file
    // outlives this function's descriptor once it has been sent.
    std::memcpy(CMSG_DATA(cmsg), &mfd, sizeof(int));
    ssize_t n;
    do {
      n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    ok = n >= 0;
  }
  return ok;
}

Result<size_t> SendOnSocket(int fd, std::string_view data) {
  for (;;) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return Error::FromErrno(errno);
  }
}

std::optional<int> SendBufferSize(int fd) {
  int sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  // Linux doubles the size requested with setsockopt to allow for its own bookkeeping and reports
  // the doubled value here, so the result is more than the payload that fits.
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len) != 0) return std::nullopt;
  return sndbuf;
}

}  // namespace vantrel
