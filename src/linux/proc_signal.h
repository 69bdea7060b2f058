// Signals that reach only the process that was scanned, and the identity check behind them.
//
// A PID names whatever process holds it now. A descriptor of a process's folder in a process
// file system names one process, the one whose folder it is, in whatever PID namespace that
// file system belongs to: pidfd_send_signal(2) accepts it and fails with ESRCH once that
// process has ended. Hence:
// - A handle that kept its folder from the scan is signalled through it. No PID is looked up
//   again and nothing else is compared: the descriptor is the identity.
// - Otherwise (a fixture tree, whose folders are no processes, or a scan that ran short of
//   descriptors) the process's folder is opened anew under the delivery root, the start ticks
//   of its stat are compared with those recorded at the scan, and the signal goes through
//   that same folder, so it reaches the process that was compared even if the PID is handed
//   out again a moment later. Only two processes that took the PID within one clock tick are
//   beyond this check. A record without start ticks is signalled without the comparison.
// - On a kernel without pidfd_send_signal (ENOSYS) only kill(2) is left: it is used after
//   the same comparison, and only where the delivery root numbers processes as the program's
//   own PID namespace does.
//
// Errors (kind from common/error.h):
// - does not exist (ESRCH): the process has ended, or its PID now belongs to a process with
//   other start ticks, or the delivery root has no folder for it;
// - EINVAL: a PID of zero or below (those address process groups or every process), a signal
//   number outside the range of the kernel's int (never narrowed: 2^32+9 must not become 9),
//   a signal the kernel rejects, or a process outside the program's PID namespace and those
//   below it;
// - the program's own process: refused, nothing sent, an error of kind other;
// - the kernel's own error for every other refusal (EPERM, ...).
//
// Thread-safety: every function may be called from many threads at once.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "linux/proc_files.h"
#include "linux/proc_source.h"

namespace vantrel {

// The start ticks (field 22 of stat) of the process whose folder is `dirfd`: with the PID,
// what tells a process from a later one that took its PID over. `dir_path` names the folder
// in error texts. A stat without a readable field 22 is an error of kind other.
Result<uint64_t> ReadStartTicks(int dirfd, std::string_view dir_path, procfs::ReadBuffer& buf);

// Whether the open folder `fd` lies in a process file system.
bool IsProcFolder(int fd);

// Where a delivery without a kept folder finds the process again.
struct SignalRoot {
  std::string path = "/proc";   // the folder of PID n is path/n
  std::optional<int32_t> self;  // the program's own PID as `path` numbers processes
  bool own_namespace = true;    // `path` numbers processes as the program's namespace does
};

// The delivery root of a scan of `scan_root`: that root when it is a process file system,
// otherwise the program's own /proc (the PIDs of a fixture tree are taken as the program's).
SignalRoot SignalRootFor(const std::string& scan_root);

// Whether `pid` is the program's own process: `self` (its PID in its own namespace) or the
// PID that `root` numbers it with. A process elsewhere that shares either number is spared
// rather than risk the program itself.
bool IsOwnPid(int32_t pid, int32_t self, const SignalRoot& root);

MaybeError DeliverSignal(const ProcTarget& proc, const SignalRoot& root, int64_t sig);

// Where the program's own ancestors start among the processes listed from `scan_root`, whose
// signals go through `root` (SignalRootFor(scan_root)): the program's PID as that root numbers
// it, or none where none of the listed processes can be an ancestor. The chain is only of use
// in the numbering of the handles, which is the scan root's, and only where a signal to one
// of its numbers reaches a process:
// - The scan root is a process file system that has the program in sight (root.self, the
//   same number IsOwnPid spares there): its own namespace's, or one enclosing it, which
//   also shows the ancestors outside the program's namespace (the shell or the runtime that
//   started a contained program) under the numbers its handles carry.
// - A process file system without the program in sight (a child or a sibling namespace's)
//   holds none of its ancestors: a process's parent is in the same PID namespace or in one
//   above it, and there the program would be in sight too.
// - A fixture tree (the delivery root is then the program's own /proc, not the tree) lists
//   entries that are no processes: their numbers are nobody's ancestors.
std::optional<int32_t> AncestryStartFor(const SignalRoot& root, const std::string& scan_root);

// The parent's PID (field 4 of stat) of the process `pid` under `root_path`, read now: 0 for a
// process whose parent is outside the namespace `root_path` numbers by. None when the file
// cannot be read or the field is malformed.
std::optional<int32_t> ReadParentPid(const std::string& root_path, int32_t pid);

// The user IDs (real, effective, saved, filesystem) that the process of `proc` has now, read
// from its status file where a signal would reach it: through the kept folder, or else
// through its folder under `root` after the same comparison of start ticks. A process can
// change its IDs after the scan (by executing a set-user-ID program), so a second signal
// asks again first. A process that has ended, or whose PID now belongs to another, is an
// error of kind does not exist; a PID of zero or below is EINVAL.
Result<std::array<uint32_t, 4>> ReadCurrentUids(const ProcTarget& proc, const SignalRoot& root);

// Whether the process of `proc` has ended and only waits to be reaped (a zombie), by the state
// and the thread count in its stat file: such a process still answers null signals. Read through
// the kept folder, or else through the folder under `root`. False when the file cannot be read.
bool AwaitsReaping(const ProcTarget& proc, const SignalRoot& root);

namespace proc_signal_internal {

// The system calls behind a delivery, replaceable in tests. Each returns what the system call
// returns on success (a descriptor, or 0) and minus the error number on failure.
struct SignalOps {
  std::function<int(const std::string& path)> open_folder;  // a folder, read-only
  std::function<int(int fd, int sig)> send;                 // pidfd_send_signal
  std::function<int(int32_t pid, int sig)> kill;
  std::function<void(int fd)> close;
  std::function<int32_t()> self_pid;  // asked on every delivery: a forked child is not its parent
};

// The real system calls and the real PID.
SignalOps LinuxSignalOps();

MaybeError DeliverSignalWith(const SignalOps& ops, const ProcTarget& proc, const SignalRoot& root,
                             int64_t sig);

}  // namespace proc_signal_internal
}  // namespace vantrel
