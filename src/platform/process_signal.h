// Delivering one signal to one process, and only to the process that was scanned.
//
// A PID names whatever process holds it now; between the scan and the signal the scanned
// process may have exited and its PID been handed to another one. `DeliverSignal` therefore
// opens a process handle (pidfd) on the PID first, then reads the start ticks (field 22 of
// stat) of the process that holds the PID from the program's own /proc and compares them
// with the ticks recorded at the scan. Only when they agree does the signal go out, through
// the handle, so it reaches the very process that was checked even if that process exits a
// moment later. The ticks are always read from the program's own /proc, never from HOST_PROC:
// that tree may show another PID namespace, or be a fixture, whose PIDs mean nothing here.
//
// Errors (kind from common/error.h):
// - does not exist (ESRCH): the process has exited, or the PID now belongs to a process with
//   other start ticks, or there is no such PID in the program's own /proc;
// - EINVAL: a PID of zero or below (those would address process groups or every process),
//   or a signal number outside the range of the kernel's int (it is never narrowed: 2^32+9
//   must not become 9), or a signal the kernel rejects;
// - the kernel's own error for every other refusal (EPERM, ...).
//
// A record without start ticks is signalled through the handle without the check. Where
// the kernel has no process handles (ENOSYS), the signal falls back to kill(2), after the
// same check, and only for a PID above zero.
//
// Thread-safety: may be called from many threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

MaybeError DeliverSignal(int32_t pid, std::optional<uint64_t> start_ticks, int64_t sig);

namespace process_signal_internal {

// The system calls behind a delivery, replaceable in tests. Each returns what the system
// call returns on success (a descriptor, or 0) and minus the error number on failure.
struct SignalOps {
  std::function<int(int32_t pid)> pidfd_open;
  std::function<int(int pidfd, int sig)> pidfd_send_signal;
  std::function<int(int32_t pid, int sig)> kill;
  std::function<void(int fd)> close;
  std::function<int32_t()> self_pid;  // asked on every delivery: a forked child is not its parent
  std::string proc_root = "/proc";    // the program's own /proc
};

// The real system calls, the real PID and /proc.
SignalOps LinuxSignalOps();

MaybeError DeliverSignalWith(const SignalOps& ops, int32_t pid, std::optional<uint64_t> start_ticks,
                             int64_t sig);

// Field 22 (start time in clock ticks) of the contents of a stat file. The command name in
// field 2 may hold blanks and parentheses; it ends at the last ")".
Result<uint64_t> ParseStartTicks(std::string_view stat);

}  // namespace process_signal_internal
}  // namespace vantrel
