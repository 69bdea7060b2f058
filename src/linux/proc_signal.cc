#include "linux/proc_signal.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>

#include "linux/proc_parse.h"

namespace vantrel {
namespace {

std::string PidText(int32_t pid) { return "PID " + std::to_string(pid); }

// Whether the process whose folder is `fd` started at `want`. A folder whose process has
// ended, and one whose process started at another time, both mean the scanned process is gone.
MaybeError CheckStartTicks(int fd, const std::string& path, int32_t pid, uint64_t want) {
  auto ticks = ReadStartTicks(fd, path, procfs::ThreadReadBuffer());
  if (!ticks) {
    if (ticks.error().IsNotExist()) return Error::FromErrno(ESRCH, PidText(pid) + " has ended");
    return ticks.error();
  }
  if (*ticks != want) {
    return Error::FromErrno(ESRCH,
                            PidText(pid) + " now belongs to a process started after the scan");
  }
  return std::nullopt;
}

// The error of a failed open of the folder of `pid` under `root`, `rc` being minus the error
// number. A folder that is not there (ENOENT, or ESRCH while its process is torn down) means
// that the process no longer exists.
Error FolderOpenError(int rc, int32_t pid, const SignalRoot& root, const std::string& path) {
  if (rc == -ENOENT || rc == -ESRCH) {
    return Error::FromErrno(ESRCH, PidText(pid) + " is not in " + root.path);
  }
  return Error::FromErrno(-rc, "open " + path);
}

}  // namespace

Result<uint64_t> ReadStartTicks(int dirfd, std::string_view dir_path, procfs::ReadBuffer& buf) {
  auto text = procfs::ReadSnapshotAt(dirfd, "stat", dir_path, buf);
  if (!text) return std::move(text).error();
  auto ticks = procfs::ParseStatStartTicks(*text);
  if (!ticks)
    return Error("malformed " + std::string(dir_path) + "/stat: no start time in field 22");
  return *ticks;
}

bool AwaitsReaping(const ProcTarget& proc, const SignalRoot& root) {
  const std::string path = root.path + "/" + std::to_string(proc.pid);
  Fd owned;
  int dirfd = proc.folder();
  if (dirfd < 0) {
    // Without a kept folder this may read a later holder of the PID; the answer is then
    // still right, as the PID was free to take only once the scanned process was reaped.
    owned = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!owned.valid()) return false;
    dirfd = owned.get();
  }
  auto text = procfs::ReadSnapshotAt(dirfd, "stat", path, procfs::ThreadReadBuffer());
  if (!text) return false;
  const std::optional<char> state = procfs::ParseStatState(*text);
  // A main thread that has ended shows "Z" too while the process's other threads run on; only
  // the last thread's end ends the process.
  return (state == 'Z' || state == 'X') && procfs::ParseStatThreads(*text) == uint64_t{1};
}

Result<std::array<uint32_t, 4>> ReadCurrentUids(const ProcTarget& proc, const SignalRoot& root) {
  if (proc.pid <= 0) return Error::FromErrno(EINVAL);
  const std::string path = root.path + "/" + std::to_string(proc.pid);
  procfs::ReadBuffer& buf = procfs::ThreadReadBuffer();
  Fd owned;
  int dirfd = proc.folder();
  if (dirfd < 0) {
    owned = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!owned.valid()) return FolderOpenError(-errno, proc.pid, root, path);
    dirfd = owned.get();
    // The status below is then read from this very folder, whose process was compared.
    if (const std::optional<uint64_t> ticks = proc.start_ticks()) {
      if (MaybeError err = CheckStartTicks(dirfd, path, proc.pid, *ticks)) return *err;
    }
  }
  auto text = procfs::ReadSnapshotAt(dirfd, "status", path, buf);
  if (!text) return std::move(text).error();
  const procfs::StatusFields f = procfs::SplitStatus(*text);
  std::optional<std::array<uint32_t, 4>> ids;
  if (f.uid) ids = procfs::ParseIdQuad(*f.uid);
  if (!ids) return Error("malformed " + path + "/status: no Uid line");
  return *ids;
}

bool IsProcFolder(int fd) {
  struct statfs fs;
  return ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool IsOwnPid(int32_t pid, int32_t self, const SignalRoot& root) {
  return pid == self || (root.self && pid == *root.self);
}

std::optional<int32_t> AncestryStartFor(const SignalRoot& root, const std::string& scan_root) {
  if (root.path != scan_root) return std::nullopt;
  return root.self;
}

std::optional<int32_t> ReadParentPid(const std::string& root_path, int32_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string path = root_path + "/" + std::to_string(pid);
  auto text =
      procfs::ReadSnapshotAt(AT_FDCWD, (path + "/stat").c_str(), path, procfs::ThreadReadBuffer());
  if (!text) return std::nullopt;
  const std::optional<int32_t> ppid = procfs::ParseStatFields(*text).ppid;
  if (!ppid || *ppid < 0) return std::nullopt;
  return ppid;
}

SignalRoot SignalRootFor(const std::string& scan_root) {
  SignalRoot root;
  struct statfs fs;
  if (::statfs(scan_root.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
    root.path = scan_root;
  }
  // "self" reads as the reader's own PID in the file system's namespace, and is missing where
  // the reader is not in sight.
  char link[16];
  const ssize_t n = ::readlink((root.path + "/self").c_str(), link, sizeof link);
  if (n > 0 && static_cast<size_t>(n) < sizeof link) {
    root.self = procfs::ParsePidName(std::string_view(link, static_cast<size_t>(n)));
  }
  // The file system numbers processes as the program's namespace does only when it numbers
  // the program itself as that namespace does, and its "NSpid" line (the program's PID in the
  // file system's namespace and in each one below it) holds that one PID alone: in a parent
  // namespace's file system the PID may be the same number by chance. Its device says nothing
  // of the kind: a /proc mounted for a parent namespace (a child namespace without a /proc of
  // its own, or a container that sees its host's) has the same device wherever it is looked at.
  root.own_namespace = root.self && *root.self == static_cast<int32_t>(::getpid());
  if (root.own_namespace) {
    const std::string self = root.path + "/self";
    auto status = procfs::ReadSnapshotAt(AT_FDCWD, (self + "/status").c_str(), self,
                                         procfs::ThreadReadBuffer());
    // Kernels too old to write the line have no namespace in between to tell of.
    if (status) root.own_namespace = procfs::ParseStatusNsPidCount(*status) <= 1;
  }
  return root;
}

namespace proc_signal_internal {
namespace {

int SysOpenFolder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? -errno : fd;
}

int SysPidfdSendSignal(int fd, int sig) {
#ifdef SYS_pidfd_send_signal
  const long rc = ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0u);
  return rc < 0 ? -errno : 0;
#else
  (void)fd;
  (void)sig;
  return -ENOSYS;
#endif
}

int SysKill(int32_t pid, int sig) { return ::kill(static_cast<pid_t>(pid), sig) < 0 ? -errno : 0; }

// The way without a kept folder: the folder opened anew, compared, and signalled through.
MaybeError DeliverThroughRoot(const SignalOps& ops, const ProcTarget& proc, const SignalRoot& root,
                              int sig) {
  const std::string path = root.path + "/" + std::to_string(proc.pid);
  const int fd = ops.open_folder(path);
  if (fd < 0) return FolderOpenError(fd, proc.pid, root, path);

  MaybeError err;
  if (const std::optional<uint64_t> ticks = proc.start_ticks()) {
    err = CheckStartTicks(fd, path, proc.pid, *ticks);
  }
  if (!err) {
    int rc = ops.send(fd, sig);
    if (rc == -ENOSYS && root.own_namespace) rc = ops.kill(proc.pid, sig);
    if (rc < 0) err = Error::FromErrno(-rc);
  }
  ops.close(fd);
  return err;
}

}  // namespace

SignalOps LinuxSignalOps() {
  SignalOps ops;
  ops.open_folder = SysOpenFolder;
  ops.send = SysPidfdSendSignal;
  ops.kill = SysKill;
  ops.close = [](int fd) { ::close(fd); };
  ops.self_pid = [] { return static_cast<int32_t>(::getpid()); };
  return ops;
}

MaybeError DeliverSignalWith(const SignalOps& ops, const ProcTarget& proc, const SignalRoot& root,
                             int64_t sig) {
  // Zero and negative PIDs address process groups or every process: never a delivery target.
  if (proc.pid <= 0) return Error::FromErrno(EINVAL);
  // The kernel takes an int; narrowing would turn 4294967305 into 9 (SIGKILL).
  if (sig < INT_MIN || sig > INT_MAX) return Error::FromErrno(EINVAL);
  if (IsOwnPid(proc.pid, ops.self_pid(), root)) {
    return Error("refusing to signal the program's own process (" + PidText(proc.pid) + ")");
  }
  const int nsig = static_cast<int>(sig);
  if (const int folder = proc.folder(); folder >= 0) {
    const int rc = ops.send(folder, nsig);
    if (rc != -ENOSYS) return rc < 0 ? MaybeError(Error::FromErrno(-rc)) : std::nullopt;
    // No process handles on this kernel: the way below ends at kill(2), if anywhere.
  }
  return DeliverThroughRoot(ops, proc, root, nsig);
}

}  // namespace proc_signal_internal

MaybeError DeliverSignal(const ProcTarget& proc, const SignalRoot& root, int64_t sig) {
  static const proc_signal_internal::SignalOps ops = proc_signal_internal::LinuxSignalOps();
  return proc_signal_internal::DeliverSignalWith(ops, proc, root, sig);
}

}  // namespace vantrel
