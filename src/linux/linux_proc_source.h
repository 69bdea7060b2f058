// The process-information source of Linux, over the process file system: /proc, or the
// directory that HOST_PROC names.
//
// Listing: the names under the root that are process IDs above zero, in ascending order,
// each checked to be alive: when the root is a mount point the listing itself shows the
// folder exists (a process that ends right after it is dropped by its first read); otherwise
// a null signal. Named PIDs (ListPids) are those of the listing that are named, checked the
// same way: a thread's ID, whose folder a lookup also finds, names no process. Reading: every item
// of one process is read relative to a descriptor of its folder, so the reads of a record all reach
// the one process that was opened; the status file is read once per record and answers the IDs, the
// groups and the name; stat is read once, answers the creation time and the stat fields and records
// the start ticks in the handle. The command line is read up to procfs::kCommandLineBound and
// cut there; the executable and namespace links through buffers of their own, of a link's most.
// The cgroup file and the namespace links are read only when asked,
// and never through a symbolic link in place of the file or of the "ns" folder. Connections
// come from the socket tables, read once per network namespace and scan.
//
// Signals (linux/proc_signal.h): for a run that signals (KeepFolders), the descriptor of each
// process folder that lies in a process file system is left in the process's handle, which
// the scan keeps for the processes it selects and closes for the others; the signal then goes
// through it. Such a run raises the soft limit of open files to the hard one before it opens
// the first folder; a folder that finds no room under it is closed after its reads,
// and its process is found again by its PID and start ticks when it is signalled.
//
// Errors carry the system error number, so their kind tells permission denied, does not
// exist (ENOENT, or ESRCH from a process that ended while it was read) and the rest apart.
// A malformed status or stat file is an error of kind other; a line of a socket table that
// is no row is skipped, since any user writes into those tables (socket names).
//
// Thread-safety: List, Open, IsOwnProcess, AncestryStart, ParentPid and SendSignal may be called
// from many threads at once; a reader belongs to one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/logger.h"
#include "linux/proc_signal.h"
#include "linux/proc_source.h"

namespace vantrel {

namespace procfs {
class NetNsCache;
}
class MountinfoCache;

struct LinuxProcSourceOptions {
  std::string root = "/proc";
  // Fixture trees that are not mount points turn this off: their folders are not live
  // processes, and a null signal would ask the host about its own PIDs.
  bool check_liveness = true;
  // Any of these existing means that the program runs in a container guest, where the
  // boot time is taken from the uptime instead of "btime".
  std::vector<std::string> container_markers = {"/.dockerenv", "/run/.containerenv"};
  // Where the program's own pseudo-terminals are mounted (its devpts instance).
  std::string dev_pts = "/dev/pts";
  // Where lines of the socket tables that are skipped are told, at debug level; none when
  // null. Must outlive the source.
  Logger* log = nullptr;
};

class LinuxProcSource final : public ProcHost {
 public:
  explicit LinuxProcSource(LinuxProcSourceOptions opts = {});
  ~LinuxProcSource() override;

  // The value of HOST_PROC in `env` ("NAME=value" entries; the first entry of a name counts)
  // when it is set and not empty, otherwise "/proc".
  static std::string RootFromEnvironment(const std::vector<std::string>& env);

  Result<std::vector<ListedProc>> List() override;
  // The listed PIDs among those named, each passing the same liveness check as in List.
  Result<std::vector<ListedProc>> ListPids(std::span<const int32_t> pids) override;
  Result<std::unique_ptr<ProcReader>> Open(int32_t pid, ProcHandle& way) override;
  bool IsOwnProcess(const ProcTarget& proc) override;
  // See AncestryStartFor (linux/proc_signal.h) for where the program's ancestors are listed.
  std::optional<int32_t> AncestryStart() override;
  std::optional<int32_t> ParentPid(int32_t pid) override;
  MaybeError SendSignal(const ProcTarget& proc, int64_t sig) override;
  Result<std::array<uint32_t, 4>> CurrentUids(const ProcTarget& proc) override;
  std::vector<bool> WaitForExit(const std::vector<ProcTarget>& procs,
                                std::chrono::steady_clock::time_point deadline) override;
  void KeepFolders(bool keep) override;
  // ROOT/self/cgroup.
  Result<std::string> OwnCgroupFile() override;
  // ROOT/self/ns/KIND.
  Result<std::string> OwnNamespaceLink(std::string_view kind) override;
  // The devpts instance at the options' dev_pts.
  std::optional<uint64_t> OwnTerminalInstance() override;

  const std::string& root() const { return opts_.root; }
  Logger* log() const { return opts_.log; }
  // The clock-tick rate (100 when the system does not tell).
  int64_t ClockTicks() const { return clock_ticks_; }
  // Seconds since the epoch, determined on first use: ROOT/uptime in a container guest,
  // otherwise "btime" of ROOT/stat, or the kernel's uptime when that file may not be read;
  // 0 when none can be had.
  int64_t BootTime();

 private:
  int64_t ComputeBootTime() const;
  // The listing, or only the PIDs among `named` (sorted) when it is given.
  Result<std::vector<ListedProc>> ListNamed(const std::vector<int32_t>* named);
  // The handles of `pids`, found under the open root `root`: sorted, each once, checked
  // to be alive as List checks them; the socket tables are read afresh from now on.
  std::vector<ListedProc> Handles(int root, std::vector<int32_t> pids);
  std::shared_ptr<procfs::NetNsCache> CurrentNetCache();
  std::shared_ptr<MountinfoCache> CurrentMountCache();
  // Whether the folder descriptor `fd` leaves the reserve free under the soft limit.
  bool RoomToKeep(int fd) const;
  // Where signals go, determined on first use.
  const SignalRoot& Root();

  const LinuxProcSourceOptions opts_;
  const int64_t clock_ticks_;
  std::once_flag boot_once_;
  int64_t boot_time_ = 0;
  std::mutex net_mu_;
  std::shared_ptr<procfs::NetNsCache> net_cache_;  // one per listing
  std::shared_ptr<MountinfoCache> mount_cache_;    // one per listing
  std::atomic<bool> keep_folders_{false};
  std::once_flag signal_once_;
  SignalRoot signal_root_;
  std::atomic<int> keep_below_{0};         // folder descriptors below this number may be kept
  std::atomic<bool> root_is_proc_{false};  // the listed root is a process file system
};

}  // namespace vantrel
