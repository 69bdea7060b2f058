/*
 * Turns Linux system calls into methods that report a failure as a value, so that callers need not
 * look at errno. Calls that only succeed or fail pass through ErrnoUnless, while those that yield
 * a descriptor, a count or a record return a Result built from the same errno. Opening, reading,
 * writing and waiting for room start again when a signal interrupts them. Raw status records
 * become FileStatus values through StatusOf, which the two value-form methods reach by way of the
 * overridable primitives. The zone and the host system are single objects built on first use.
 */
#include "linux/system.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <utility>

#include "linux/mount_info.h"

namespace vantrel {
namespace {

// The argument must be the outcome of the system call itself: it is evaluated before the body
// runs, so errno is read with no other call in between that could overwrite it.
MaybeError ErrnoUnless(bool ok) {
  if (ok) return std::nullopt;
  return Error::FromErrno(errno);
}

// The host's zone through the C library. The constructor loads it (tzset), once for the
// process; localtime_r reads what was loaded and never loads it again. The C library guards
// the load with a lock of its own, which the thread sanitizer cannot see: the guard of the
// one static object that holds the zone is what orders the load before every reading.
class HostZone final : public Zone {
 public:
  HostZone() { tzset(); }

  ZoneTime At(int64_t seconds) const override {
    struct tm tm {};
    const time_t tt = static_cast<time_t>(seconds);
    localtime_r(&tt, &tm);
    ZoneTime z;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 become year 2024, month 3. The year
    // is widened before the addition, which keeps a tm_year near the top of int from overflowing.
    z.year = int64_t{tm.tm_year} + 1900;
    z.month = tm.tm_mon + 1;
    z.day = tm.tm_mday;
    z.hour = tm.tm_hour;
    z.minute = tm.tm_min;
    z.second = tm.tm_sec;
    z.offset = tm.tm_gmtoff;
    if (tm.tm_zone != nullptr) z.abbreviation = tm.tm_zone;
    return z;
  }
};

}  // namespace

const Zone& System::LocalZone() const {
  // The language runs a local static's constructor once, and threads that arrive meanwhile wait
  // for it to finish. This is the guard that HostZone relies on.
  static const HostZone zone;
  return zone;
}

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
  // The empty name makes readlinkat act on the link that the descriptor itself stands for. The
  // call adds no terminator and cuts a long target without an error, so a count equal to the
  // buffer size can't be told from a cut one and is refused below.
  const ssize_t n = ::readlinkat(fd, "", target.data(), target.size());
  if (n < 0) return Error::FromErrno(errno);
  if (static_cast<size_t>(n) >= target.size()) return Error::FromErrno(ENAMETOOLONG);
  target.resize(static_cast<size_t>(n));
  return target;
}

// ftruncate leaves the file offset where it was. After earlier writes through the same descriptor,
// the next one lands at the old offset and leaves a gap of zeros before it, unless the file was
// opened with O_APPEND.
MaybeError System::Truncate(int fd) const { return ErrnoUnless(::ftruncate(fd, 0) == 0); }

MaybeError System::ClearNonBlocking(int fd) const {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::FromErrno(errno);
  // F_SETFL replaces the whole set of changeable flags, so the current ones are read first and
  // only this bit is dropped; otherwise O_APPEND, for one, would be lost. The flags belong to the
  // open file description, so duplicates of the descriptor see the change too.
  return ErrnoUnless(::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

MaybeError System::SetNonBlocking(int fd) const {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::FromErrno(errno);
  return ErrnoUnless(::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0);
}

MaybeError System::ChangeOwner(int fd, uint32_t uid, uint32_t gid) const {
  return ErrnoUnless(::fchown(fd, uid, gid) == 0);
}

MaybeError System::ChangeMode(int fd, mode_t mode) const {
  return ErrnoUnless(::fchmod(fd, mode) == 0);
}

// Not retried on EINTR, unlike Read and Write: Linux has already freed the number by then, and a
// second close could hit a file that another thread has just opened under it.
MaybeError System::Close(int fd) const { return ErrnoUnless(::close(fd) == 0); }

Result<size_t> System::Read(int fd, char* buf, size_t size) const {
  ssize_t n;
  do {
    n = ::read(fd, buf, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno);
  return static_cast<size_t>(n);
}

MaybeError System::MakeDirectory(const std::string& path, mode_t mode) const {
  return ErrnoUnless(::mkdir(path.c_str(), mode) == 0);
}

Result<size_t> System::Write(int fd, std::string_view data) const {
  ssize_t n;
  do {
    n = ::write(fd, data.data(), data.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Error::FromErrno(errno);
  return static_cast<size_t>(n);
}

Result<bool> System::WaitWritable(int fd, std::chrono::milliseconds timeout) const {
  // The deadline is fixed once, so interruptions don't lengthen the wait: with a timeout of 500 ms
  // and a signal after 200 ms, the next poll gets about 300 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    struct pollfd p = {fd, POLLOUT, 0};
    // A negative timeout would make poll wait without limit, so time that has run out becomes 0,
    // which still checks once whether there is room.
    const int n = ::poll(&p, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return Error::FromErrno(errno);
  }
}

MaybeError System::Sync(int fd) const { return ErrnoUnless(::fsync(fd) == 0); }

Result<struct stat> System::StatAt(int dirfd, const std::string& name, int flags) const {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, flags) != 0) return Error::FromErrno(errno);
  return st;
}

MaybeError System::LinkAt(int old_dirfd, const std::string& old_name, int new_dirfd,
                          const std::string& new_name, int flags) const {
  return ErrnoUnless(::linkat(old_dirfd, old_name.c_str(), new_dirfd, new_name.c_str(), flags) ==
                     0);
}

MaybeError System::RenameAt(int old_dirfd, const std::string& old_name, int new_dirfd,
                            const std::string& new_name) const {
  return ErrnoUnless(::renameat(old_dirfd, old_name.c_str(), new_dirfd, new_name.c_str()) == 0);
}

MaybeError System::UnlinkAt(int dirfd, const std::string& name, int flags) const {
  return ErrnoUnless(::unlinkat(dirfd, name.c_str(), flags) == 0);
}

Result<int> System::Duplicate(int fd) const {
  // The close-on-exec flag is set in the same step as the copy, so a program started from another
  // thread can't inherit the descriptor in between. The copy shares the file offset and status
  // flags with the original.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return Error::FromErrno(errno);
  return copy;
}

Result<int> System::StatusFlags(int fd) const {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::FromErrno(errno);
  return flags;
}

mode_t System::CreationMask() const {
  // The status file tells without changing anything; setting the mask and putting it back
  // is the way left where it does not, and could race with another thread's create.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  const mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

Result<std::string> System::MountType(int fd) const { return MountFileSystemType(fd); }

Result<std::string> System::ReadAttribute(int fd, const std::string& name) const {
  // No attribute is larger than the kernel's limit for one (XATTR_SIZE_MAX).
  std::string value(size_t{64} << 10, '\0');
  ssize_t n = ::fgetxattr(fd, name.c_str(), value.data(), value.size());
  // fgetxattr gives EBADF for an O_PATH descriptor. The /proc/self/fd entry leads to the same open
  // file, and getxattr follows it there.
  if (n < 0 && errno == EBADF) {
    const std::string via = "/proc/self/fd/" + std::to_string(fd);
    n = ::getxattr(via.c_str(), name.c_str(), value.data(), value.size());
  }
  // ENOTSUP, from a file system without such attributes, is folded into ENODATA so that callers
  // have a single error to test for "not there".
  if (n < 0) return Error::FromErrno(errno == ENOTSUP ? ENODATA : errno);
  value.resize(static_cast<size_t>(n));
  return value;
}

uint32_t LinuxSystem::Getuid() const { return getuid(); }
uint32_t LinuxSystem::Geteuid() const { return geteuid(); }
uint32_t LinuxSystem::Getegid() const { return getegid(); }
int32_t LinuxSystem::Getpid() const { return getpid(); }
std::chrono::system_clock::time_point LinuxSystem::Now() const {
  return std::chrono::system_clock::now();
}

// Inode numbers are unique only within one device, and may be used again after a deletion;
// comparing the kind as well tells apart a reused number that now belongs to another kind of file.
bool SameFile(const FileStatus& a, const FileStatus& b) {
  return a.device == b.device && a.inode == b.inode && a.kind == b.kind;
}

FileStatus StatusOf(const struct stat& st) {
  static constexpr std::pair<mode_t, FileKind> kKinds[] = {
      {S_IFREG, FileKind::kRegular},     {S_IFDIR, FileKind::kDirectory},
      {S_IFLNK, FileKind::kLink},        {S_IFIFO, FileKind::kPipe},
      {S_IFSOCK, FileKind::kSocket},     {S_IFCHR, FileKind::kCharDevice},
      {S_IFBLK, FileKind::kBlockDevice},
  };
  FileStatus s;
  for (const auto& [type, kind] : kKinds) {
    // The type field is compared whole because its values share bits: S_IFSOCK (0140000) contains
    // the bit of S_IFREG (0100000). A mode of 0100644 gives kRegular and, below, mode 0644. A type
    // not in the table leaves kOther.
    if ((st.st_mode & S_IFMT) == type) s.kind = kind;
  }
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mode = st.st_mode & 07777;
  s.device = st.st_dev;
  s.inode = st.st_ino;
  return s;
}

Result<FileStatus> System::StatusOfFd(int fd) const {
  Result<struct stat> st = Stat(fd);
  if (!st.ok()) return st.error();
  return StatusOf(*st);
}

Result<FileStatus> System::StatusOfPath(const std::string& path) const {
  // With flags 0 a symbolic link is followed, so a link whose target is missing fails instead of
  // being reported as kLink.
  Result<struct stat> st = StatAt(AT_FDCWD, path, 0);
  if (!st.ok()) return st.error();
  return StatusOf(*st);
}

const System& HostSystem() {
  static const LinuxSystem host;
  return host;
}

mode_t ToSystemMode(FileMode m) {
  // The special bits sit elsewhere in a FileMode than in mode_t, so they are moved one at a time:
  // bit 23 with 0755 gives 04755.
  mode_t mode = m.value & 0777;
  if (m.value & (uint32_t{1} << 23)) mode |= S_ISUID;
  if (m.value & (uint32_t{1} << 22)) mode |= S_ISGID;
  if (m.value & (uint32_t{1} << 20)) mode |= S_ISVTX;
  return mode;
}

}  // namespace vantrel
