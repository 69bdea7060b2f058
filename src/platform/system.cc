/*
 * Wraps descriptor-based system calls so that a failure comes back as an Error made from errno,
 * and supplies the process's real identity and clock. HostSystem hands out one shared object,
 * built on first use.
 */
#include "platform/system.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace vantrel {
namespace {

// The system call must stand in the argument itself: errno is read right after it, before another
// call can overwrite it.
MaybeError ErrnoUnless(bool ok) {
  if (ok) return std::nullopt;
  return Error::FromErrno(errno);
}

}  // namespace

Result<int> System::OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) const {
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::FromErrno(errno);
  return fd;
}

Result<struct stat> System::Stat(int fd) const {
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::FromErrno(errno);
  return st;
}

Result<std::string> System::ReadLink(int fd) const {
  // Link targets on Linux are shorter than PATH_MAX; a full buffer means one that is not.
  std::string target(PATH_MAX, '\0');
  // An empty name makes readlinkat read the link that fd itself refers to, as opened with O_PATH
  // and O_NOFOLLOW. It writes no terminating NUL; n is the length.
  const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
  if (n < 0) return Error::FromErrno(errno);
  if (static_cast<size_t>(n) >= target.size()) return Error::FromErrno(ENAMETOOLONG);
  target.resize(static_cast<size_t>(n));
  return target;
}

MaybeError System::Truncate(int fd) const { return ErrnoUnless(::ftruncate(fd, 0) == 0); }

MaybeError System::ClearNonBlocking(int fd) const {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::FromErrno(errno);
  return ErrnoUnless(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

MaybeError System::ChangeOwner(int fd, uint32_t uid, uint32_t gid) const {
  return ErrnoUnless(::fchown(fd, uid, gid) == 0);
}

MaybeError System::ChangeMode(int fd, mode_t mode) const {
  return ErrnoUnless(::fchmod(fd, mode) == 0);
}

// Not retried on EINTR: Linux has released the descriptor by then, and its number may already be
// in use again.
MaybeError System::Close(int fd) const { return ErrnoUnless(::close(fd) == 0); }

uint32_t LinuxSystem::Getuid() const { return getuid(); }
uint32_t LinuxSystem::Geteuid() const { return geteuid(); }
uint32_t LinuxSystem::Getegid() const { return getegid(); }
int32_t LinuxSystem::Getpid() const { return getpid(); }
std::chrono::system_clock::time_point LinuxSystem::Now() const {
  return std::chrono::system_clock::now();
}

const System& HostSystem() {
  static const LinuxSystem host;
  return host;
}

}  // namespace vantrel
