#include "linux/write_target.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "common/duration.h"
#include "linux/host.h"
#include "linux/write_all.h"

namespace vantrel {

Result<WriteTarget> OpenOwnForWriting(const System& sys, int own, const std::string& context) {
  Result<struct stat> st = sys.Stat(own);
  if (!st.ok()) return st.error().WithContext(context);
  Result<int> flags = sys.StatusFlags(own);
  if (!flags.ok()) return flags.error().WithContext(context);
  // O_PATH has the access mode of a read: a descriptor of that kind takes no writes either.
  if ((*flags & O_ACCMODE) == O_RDONLY) return Error::FromErrno(EBADF, context);
  const bool regular = S_ISREG(st->st_mode);
  // Only a pipe or a terminal is opened anew: opening some other device can act on it (a
  // tape rewinds when the description closes), and a socket cannot be opened at all.
  if (S_ISFIFO(st->st_mode) || (S_ISCHR(st->st_mode) && IsTerminal(own))) {
    Result<int> fd = sys.OpenAt(AT_FDCWD, "/proc/self/fd/" + std::to_string(own),
                                O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd.ok()) {
      Fd opened(*fd, sys);
      Result<struct stat> again = sys.Stat(opened.get());
      if (again.ok() && again->st_dev == st->st_dev && again->st_ino == st->st_ino) {
        return WriteTarget{std::move(opened), false};
      }
    }
  }
  Result<int> fd = sys.Duplicate(own);
  if (!fd.ok()) return fd.error().WithContext(context);
  return WriteTarget{Fd(*fd, sys), regular};
}

MaybeError WriteWhole(const System& sys, int fd, std::string_view data,
                      std::optional<std::chrono::milliseconds> limit, const std::string& context) {
  const SigpipeHold hold;
  while (!data.empty()) {
    size_t chunk = data.size();
    if (limit) {
      Result<bool> room = sys.WaitWritable(fd, *limit);
      if (!room.ok()) return room.error().WithContext(context);
      if (!*room) {
        return Error(context + ": the reader stopped reading: nothing was taken for " +
                     DurationString(*limit));
      }
      chunk = std::min<size_t>(chunk, PIPE_BUF);
    }
    Result<size_t> n = sys.Write(fd, data.substr(0, chunk));
    if (!n.ok()) {
      const int e = n.error().sys_errno();
      if (limit && (e == EAGAIN || e == EWOULDBLOCK)) continue;
      return n.error().WithContext(context);
    }
    if (*n == 0) return Error::FromErrno(EIO, context);
    data.remove_prefix(*n);
  }
  return std::nullopt;
}

}  // namespace vantrel
