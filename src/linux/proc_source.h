// What the program needs from the operating system about processes, behind two interfaces so
// that tests can use fixture trees or fakes: ProcSource reads them (the scan), ProcControl
// signals them, asks their IDs again and waits for their end (the signal stage). ProcHost is
// both at once, as the Linux source and the fakes are: the control reaches each process by
// its PID and the handle the reading of it left.
//
// Every failure is an Error whose kind tells permission denied, does not exist (the process
// ended: ENOENT or ESRCH) and other failures apart.
//
// Thread-safety: List, IsOwnProcess, AncestryStart, ParentPid and SendSignal may be called
// from any thread. A ProcReader belongs to the one thread that builds a record; different
// readers may be used concurrently.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "linux/fd.h"

namespace vantrel {

// The way back to one process for a signal, as the reading of its record left it. It holds
// no PID: a process's PID has one holder at a time (the listing's entry, then the record
// built from it), and the control takes it beside the handle (ProcTarget), so there is no
// second copy that could name another process than the one the handle leads back to.
//
// `start_ticks` (field 22 of stat) is recorded when the process's stat is read: the one copy
// of them, which the pick reads as well (ProcTarget::start_ticks). `folder`,
// when valid, is a descriptor of the process's folder in a process file system, opened by the
// scan and kept for a process that is to be signalled (ProcSource::KeepFolders): it names
// exactly the process whose record was read through it, in whatever PID namespace that file
// system belongs to, and a signal sent through it fails with ESRCH once that process has
// ended, however soon its PID is handed out again. The handle owns the descriptor and closes
// it when the handle ends, so a process stays reachable for as long as its record is kept,
// past the signal stage too. Both are written only by the thread that builds the process's
// record (and `folder` closed by the scan for a record it does not keep).
struct ProcHandle {
  std::optional<uint64_t> start_ticks;
  Fd folder;
};

// One process as listed: its PID as the source numbers processes, and the handle that the
// reading of it fills (ProcSource::Open). The listing is the scan's alone: each entry becomes
// one record (newProcInfo), from then on the one holder of the PID and the handle.
struct ListedProc {
  int32_t pid = 0;
  std::shared_ptr<ProcHandle> handle;
};

// One process as the control reaches it: the record's PID and, when there is one, the handle
// the reading of it left, paired at the moment of a call (TargetOf, survey/proc_info.h)
// rather than stored, so that the record stays the one holder of both. It points into the
// record, which must outlive it. Without a handle the process is found again by its PID
// alone, without the comparison of start ticks.
struct ProcTarget {
  int32_t pid = 0;
  const ProcHandle* handle = nullptr;

  // The kept folder's descriptor; -1 for none.
  int folder() const { return handle ? handle->folder.get() : -1; }
  // The start ticks recorded at the scan; none when unknown or without a handle.
  std::optional<uint64_t> start_ticks() const {
    return handle ? handle->start_ticks : std::nullopt;
  }
};

// One end of a connection as the socket tables give it.
struct ConnAddr {
  std::string ip;  // address text; empty for none
  uint32_t port = 0;
};

// The source's connection entry for one socket of one process.
struct ConnectionStat {
  uint32_t fd = 0;
  uint32_t family = 0;  // 1 Unix-domain, 2 IPv4, 10 IPv6
  uint32_t type = 0;    // socket type: 1 stream, 2 datagram, ...
  ConnAddr laddr;
  ConnAddr raddr;
  std::string status;
  std::vector<int32_t> uids;
  int32_t pid = 0;
};

// The fields of a process's stat file that its record keeps, each absent on its own when
// its field is missing or does not parse.
struct ProcStat {
  std::optional<char> state;  // the run state letter (field 3)
  std::optional<int32_t> ppid, pgrp, session;
  std::optional<uint32_t> tty_nr;  // the controlling terminal's device number; 0 for none
  std::optional<uint64_t> start_ticks;
};

// Reads the items of one process's record. Readers may read a file once and answer several
// items from it.
class ProcReader {
 public:
  virtual ~ProcReader() = default;
  virtual Result<std::array<uint32_t, 4>> Uids() = 0;  // real, effective, saved, filesystem
  virtual Result<std::array<uint32_t, 4>> Gids() = 0;
  // On failure the record keeps an empty list.
  virtual Result<std::vector<uint32_t>> Groups() = 0;
  // Arguments joined by single blanks, of at most the first procfs::kCommandLineBound bytes
  // of the process's command line; CmdlineCut tells whether it held more (a source that
  // cannot tell says no). The name reads the same bytes.
  virtual Result<std::string> Cmdline() = 0;
  virtual bool CmdlineCut() { return false; }
  virtual Result<std::string> Name() = 0;
  // The name as far as it is known without the command line: the name itself when it is
  // shorter than 15 bytes, otherwise the 15 bytes or more that Name may lengthen from the
  // command line (a name that begins with them). This default gives Name.
  virtual Result<std::string> NameStart() { return Name(); }
  virtual Result<std::string> Exe() = 0;
  virtual Result<int64_t> CreateTimeMs() = 0;  // milliseconds since the epoch, whole seconds
  virtual Result<std::vector<ConnectionStat>> Connections() = 0;
  // From the stat file that CreateTimeMs reads; one read answers both.
  virtual Result<ProcStat> Stat() = 0;
  // Read only when asked, from the process's own folder and never through a link out of it:
  // the text of its cgroup file, and the target text of its namespace link `kind` ("net",
  // "pid", ...: a plain name in the "ns" folder, "net:[4026531840]").
  virtual Result<std::string> CgroupFile() = 0;
  virtual Result<std::string> NamespaceLink(std::string_view kind) = 0;
  // The device number of the devpts instance of the process's controlling terminal, pts/`index`,
  // told from its descriptor 0, 1 or 2 open on that terminal (linux/pty_instance.h). A reader
  // that cannot tell fails with a does-not-exist error.
  virtual Result<uint64_t> TerminalInstance(uint32_t index);
};

// Reads processes.
class ProcSource {
 public:
  virtual ~ProcSource() = default;

  // Every live process, in ascending PID order, each with an empty handle of its own. Fails
  // only when the process list itself cannot be read.
  virtual Result<std::vector<ListedProc>> List() = 0;

  // The live processes among `pids`, as List lists them (ascending, each once); PIDs of zero
  // or below are left out. For a caller that can name every process it needs. This default
  // lists every process and keeps those; a source that can look a PID up does better.
  virtual Result<std::vector<ListedProc>> ListPids(std::span<const int32_t> pids);

  // Opens the reads of the process `pid`, leaving in `way` what leads back to it (its start
  // ticks, once read, and a kept folder). A process that has ended gives a does-not-exist
  // error.
  virtual Result<std::unique_ptr<ProcReader>> Open(int32_t pid, ProcHandle& way) = 0;

  // For a scan whose selection is to be signalled: from now on Open leaves in each handle
  // what reaches that very process later (ProcHandle::folder), where the source has such a
  // thing; the scan closes it again for the records it does not select. Off until set.
  // Called before List, not while other calls run.
  //
  // It belongs to the reading, not to the control: the folder is the one the record is read
  // through, opened by Open, so that what is signalled later is the process that was read,
  // not one found again by its PID. The control only uses what the handles carry.
  virtual void KeepFolders(bool keep) = 0;

  // The text of the program's own cgroup file as this source sees the host (which cgroup
  // hierarchies it has). A source without one fails with a does-not-exist error.
  virtual Result<std::string> OwnCgroupFile();

  // The target text of the program's own namespace link `kind` ("net:[4026531840]"), as
  // ProcReader::NamespaceLink gives another process's. A source without one fails with a
  // does-not-exist error.
  virtual Result<std::string> OwnNamespaceLink(std::string_view kind);

  // The device number of the devpts instance the program itself sees its pseudo-terminals
  // in; nothing when the source cannot tell.
  virtual std::optional<uint64_t> OwnTerminalInstance();
};

// Controls the processes a ProcSource listed, each named by its PID and the handle its
// reading left (ProcTarget).
class ProcControl {
 public:
  virtual ~ProcControl() = default;

  // Whether `proc` is the program's own process, which no signal may reach. The one place of
  // that rule: SendSignal refuses such a process, and the stages ask here before they signal,
  // to say so in their own words.
  virtual bool IsOwnProcess(const ProcTarget& proc) = 0;

  // Where the program's own ancestors (its parent, the parent's parent, ...) are found among
  // the processes this source lists: the program's own PID as the source numbers processes,
  // from which ParentPid leads up. None where none of the listed processes can be one of
  // them. The stages spare those ancestors as they spare the program itself.
  virtual std::optional<int32_t> AncestryStart() = 0;

  // The parent of the process `pid` as the source numbers processes, read now; none when it
  // cannot be read (the process has ended, its file is malformed).
  virtual std::optional<int32_t> ParentPid(int32_t pid) = 0;

  // Delivers signal `sig` to the process behind `proc`, and only to it: through its kept
  // folder when there is one, otherwise to the process that now holds its PID provided that
  // process started when the scanned one did. Never to a PID of zero or below, nor to the
  // program itself (IsOwnProcess). A process that no longer exists (or that is no longer the
  // one that was scanned) gives a does-not-exist error (ESRCH).
  virtual MaybeError SendSignal(const ProcTarget& proc, int64_t sig) = 0;

  // The user IDs (real, effective, saved, filesystem) that the process behind `proc` has now,
  // asked of that very process the way SendSignal reaches it. A process may have changed them
  // since the scan (by executing a set-user-ID program). A process that no longer exists (or
  // that is no longer the one that was scanned) gives a does-not-exist error.
  virtual Result<std::array<uint32_t, 4>> CurrentUids(const ProcTarget& proc) = 0;

  // Waits until every process behind `procs` has ended or `deadline` has passed, whichever
  // comes first, and tells for each (same order) whether it has ended. Only the processes the
  // targets name are watched, the way SendSignal reaches them: a process that took one of
  // their PIDs over is never waited on. A target whose PID is zero or below is never asked
  // about and never ends. This default asks SendSignal(proc, 0) on a short interval that
  // backs off modestly; a source with pollable handles does better.
  virtual std::vector<bool> WaitForExit(const std::vector<ProcTarget>& procs,
                                        std::chrono::steady_clock::time_point deadline);
};

// A source that also controls what it lists.
class ProcHost : public ProcSource, public ProcControl {};

// The pause before the next null-signal round of a wait that has no pollable handle: a few
// milliseconds at first, backing off modestly with each `round` (from 0) up to a cap, so a
// process that ends is noticed soon without a busy loop.
std::chrono::milliseconds ExitPollInterval(int round);

}  // namespace vantrel
