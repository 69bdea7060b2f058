#include "platform/process_signal.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>

namespace vantrel {
namespace process_signal_internal {
namespace {

int SysPidfdOpen(int32_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  return fd < 0 ? -errno : static_cast<int>(fd);
#else
  (void)pid;
  return -ENOSYS;
#endif
}

int SysPidfdSendSignal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  long rc = syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0u);
  return rc < 0 ? -errno : 0;
#else
  (void)pidfd;
  (void)sig;
  return -ENOSYS;
#endif
}

int SysKill(int32_t pid, int sig) { return ::kill(static_cast<pid_t>(pid), sig) < 0 ? -errno : 0; }

void SysClose(int fd) { ::close(fd); }

// The whole of a small file.
Result<std::string> ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno(errno, "open " + path);
  std::string data;
  char buf[1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Error::FromErrno(err, "read " + path);
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return data;
}

// Checks that the process now holding `pid` in the program's own /proc started at `want`.
// A missing entry and a mismatch are both "no such process": the scanned process is gone.
MaybeError CheckStartTicks(const SignalOps& ops, int32_t pid, uint64_t want) {
  auto stat = ReadSmallFile(ops.proc_root + "/" + std::to_string(pid) + "/stat");
  if (!stat) {
    const Error& e = stat.error();
    // ESRCH shows up when the process is reaped while its stat is being read.
    if (e.sys_errno() == ENOENT || e.sys_errno() == ESRCH) {
      return Error::FromErrno(ESRCH, "PID " + std::to_string(pid) + " is not in " + ops.proc_root);
    }
    return e;
  }
  auto ticks = ParseStartTicks(*stat);
  if (!ticks) return ticks.error();
  if (*ticks != want) {
    return Error::FromErrno(
        ESRCH, "PID " + std::to_string(pid) + " now belongs to a process started after the scan");
  }
  return std::nullopt;
}

}  // namespace

SignalOps LinuxSignalOps() {
  SignalOps ops;
  ops.pidfd_open = SysPidfdOpen;
  ops.pidfd_send_signal = SysPidfdSendSignal;
  ops.kill = SysKill;
  ops.close = SysClose;
  ops.self_pid = [] { return static_cast<int32_t>(getpid()); };
  return ops;
}

Result<uint64_t> ParseStartTicks(std::string_view stat) {
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return Error("malformed stat: no command name");
  std::string_view rest = stat.substr(close + 1);
  // Fields after the command name start at field 3; the start time is field 22.
  constexpr int kWanted = 22 - 3;
  int field = -1;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\n')) ++i;
    if (i == rest.size()) break;
    size_t end = i;
    while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n') ++end;
    if (++field == kWanted) {
      uint64_t v = 0;
      const char* first = rest.data() + i;
      const char* last = rest.data() + end;
      auto [ptr, ec] = std::from_chars(first, last, v);
      if (ec != std::errc() || ptr != last) {
        return Error("malformed stat: start time \"" + std::string(first, last) + "\"");
      }
      return v;
    }
    i = end;
  }
  return Error("malformed stat: too few fields");
}

MaybeError DeliverSignalWith(const SignalOps& ops, int32_t pid, std::optional<uint64_t> start_ticks,
                             int64_t sig) {
  // Zero and negative PIDs address process groups or every process: never a delivery target.
  if (pid <= 0) return Error::FromErrno(EINVAL);
  // The kernel takes an int; narrowing would turn 4294967305 into 9 (SIGKILL).
  if (sig < INT_MIN || sig > INT_MAX) return Error::FromErrno(EINVAL);
  if (pid == ops.self_pid()) {
    return Error("refusing to signal the program's own process (PID " + std::to_string(pid) + ")");
  }
  const int nsig = static_cast<int>(sig);

  const int fd = ops.pidfd_open(pid);
  if (fd == -ENOSYS) {
    // No process handles on this kernel: kill(2) is the only way, checked as closely as
    // it can be.
    if (start_ticks) {
      if (auto err = CheckStartTicks(ops, pid, *start_ticks)) return err;
    }
    const int rc = ops.kill(pid, nsig);
    if (rc < 0) return Error::FromErrno(-rc);
    return std::nullopt;
  }
  if (fd < 0) return Error::FromErrno(-fd);

  // The handle pins the process that held the PID when it was opened. If the process now at
  // the PID started when the scanned one did, it is the scanned one, and so is the handle's:
  // any process at the PID after a replacement would be newer still.
  MaybeError err;
  if (start_ticks) err = CheckStartTicks(ops, pid, *start_ticks);
  if (!err) {
    const int rc = ops.pidfd_send_signal(fd, nsig);
    if (rc < 0) err = Error::FromErrno(-rc);
  }
  ops.close(fd);
  return err;
}

}  // namespace process_signal_internal

MaybeError DeliverSignal(int32_t pid, std::optional<uint64_t> start_ticks, int64_t sig) {
  static const process_signal_internal::SignalOps ops = process_signal_internal::LinuxSignalOps();
  return process_signal_internal::DeliverSignalWith(ops, pid, start_ticks, sig);
}

}  // namespace vantrel
