#include "linux/open_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace vantrel {
namespace {

int FlagsOf(OpenMode open) {
  switch (open) {
    case OpenMode::kRead:
      return O_RDONLY;
    case OpenMode::kAppendCreate:
      return O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
  }
  return O_RDONLY;
}

Result<Fd> OpenAsRoot(const System& sys, const std::string& path, const OpenPolicy& policy) {
  if (policy.trust != nullptr)
    return OpenBySafePathTrusting(sys, path, FlagsOf(policy.open), *policy.trust);
  Result<int> fd = OpenBySafePath(sys, path, FlagsOf(policy.open), policy.mode);
  if (!fd.ok()) return fd.error();
  return Fd(*fd, sys);
}

Result<Fd> OpenAsUser(const System& sys, const std::string& path, const OpenPolicy& policy) {
  int flags = FlagsOf(policy.open) | O_CLOEXEC | O_NOCTTY;
  if (policy.truncate) flags |= O_TRUNC;
  if (!policy.blocking) flags |= O_NONBLOCK;
  Result<int> fd = sys.OpenAt(AT_FDCWD, path, flags, policy.mode);
  if (!fd.ok()) return fd.error().WithContext("open " + path);
  return Fd(*fd, sys);
}

}  // namespace

Result<Fd> OpenFile(const System& sys, const std::string& path, const OpenPolicy& policy) {
  const uint32_t euid = sys.Geteuid();
  const bool root = euid == 0;
  Result<Fd> opened = root ? OpenAsRoot(sys, path, policy) : OpenAsUser(sys, path, policy);
  if (!opened.ok()) return opened;
  Fd fd = std::move(*opened);

  Result<struct stat> st = sys.Stat(fd.get());
  if (!st.ok()) return st.error().WithContext("stat " + path);
  const bool regular = S_ISREG(st->st_mode);
  // Anything but a regular file could hold every read or write (a pipe, a terminal), or be
  // another program's input.
  if (policy.regular_only && !regular) return Error("open " + path + ": not a regular file");
  // Another user's file may have been put there to receive root's lines.
  if (policy.own_or_roots && st->st_uid != euid && st->st_uid != 0) {
    return Error("open " + path + ": owned by UID " + std::to_string(st->st_uid) +
                     ", neither by UID " + std::to_string(euid) + " nor by root",
                 ErrorKind::kPermission);
  }
  if (!root) return fd;
  // Root's walk opens without truncating and without waiting: only a file seen to be a
  // regular one is emptied, and a pipe with a reader, or a device, is then written to as a
  // plain open would.
  if (regular && policy.truncate) {
    if (MaybeError err = sys.Truncate(fd.get())) return err->WithContext("truncate " + path);
  } else if (!regular && policy.blocking) {
    if (MaybeError err = sys.ClearNonBlocking(fd.get())) return err->WithContext("fcntl " + path);
  }
  return fd;
}

}  // namespace vantrel
