// A process-information source with canned answers per PID, for tests of the scan and the
// signal stage. Every item of a process can be given a value or an error; signals are
// recorded instead of delivered, and so are the questions after a process's current user
// IDs. Once told to keep folders, Open leaves a real descriptor (of "/") in each handle, as
// the Linux source leaves a process's folder for a run that signals.
//
// Thread-safety: set up `procs` and `list_error` before use; List, Open and SendSignal may
// then be called from many threads at once.
#pragma once

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "linux/proc_source.h"

namespace vantrel::testing {

struct FakeProc {
  int32_t pid = 0;
  std::optional<uint64_t> start_ticks;
  Result<std::array<uint32_t, 4>> uids = std::array<uint32_t, 4>{1000, 1000, 1000, 1000};
  Result<std::array<uint32_t, 4>> gids = std::array<uint32_t, 4>{1000, 1000, 1000, 1000};
  Result<std::vector<uint32_t>> groups = std::vector<uint32_t>{};
  Result<std::string> cmdline = std::string("/bin/sleep 100");
  bool cmdline_cut = false;  // the command line was cut at its bound (CmdlineCut)
  Result<std::string> name = std::string("sleep");
  Result<std::string> exe = std::string("/bin/sleep");
  Result<int64_t> create_ms = int64_t{1700000000000};
  Result<std::vector<ConnectionStat>> connections = std::vector<ConnectionStat>{};
  // The stat fields; their start ticks, when absent, are `start_ticks`.
  Result<ProcStat> stat = ProcStat{'S', 1, 1, 1, 0, std::nullopt};
  Result<std::string> cgroup = std::string("0::/\n");
  // Namespace link texts by kind name; a kind not listed does not exist.
  std::map<std::string, std::string, std::less<>> ns;
  MaybeError open_error;    // returned by Open instead of a reader
  MaybeError signal_error;  // returned by SendSignal
  // The user IDs CurrentUids answers, when they are no longer those of the scan (`uids`).
  std::optional<Result<std::array<uint32_t, 4>>> uids_now;
  // Signals on which the process ends: it then no longer exists for later signals (signal 0
  // included), for Open, and for the waits of WaitForExit.
  std::vector<int64_t> ends_on;
};

// Shorthands for the errors the survey classifies.
inline Error PermissionDenied() { return Error::FromErrno(EACCES, "fake"); }
inline Error Vanished() { return Error::FromErrno(ENOENT, "fake"); }

struct SentSignal {
  int32_t pid;
  std::optional<uint64_t> start_ticks;
  int64_t sig;
};

class FakeProcReader final : public ProcReader {
 public:
  explicit FakeProcReader(const FakeProc& p) : p_(p) {}
  Result<std::array<uint32_t, 4>> Uids() override { return p_.uids; }
  Result<std::array<uint32_t, 4>> Gids() override { return p_.gids; }
  Result<std::vector<uint32_t>> Groups() override { return p_.groups; }
  Result<std::string> Cmdline() override {
    asked_cmdline_ = true;
    return p_.cmdline;
  }
  bool CmdlineCut() override { return asked_cmdline_ && p_.cmdline_cut; }
  Result<std::string> Name() override { return p_.name; }
  Result<std::string> Exe() override { return p_.exe; }
  Result<int64_t> CreateTimeMs() override { return p_.create_ms; }
  Result<std::vector<ConnectionStat>> Connections() override { return p_.connections; }
  Result<ProcStat> Stat() override {
    if (!p_.stat) return p_.stat;
    ProcStat st = *p_.stat;
    if (!st.start_ticks) st.start_ticks = p_.start_ticks;
    return st;
  }
  Result<std::string> CgroupFile() override { return p_.cgroup; }
  Result<std::string> NamespaceLink(std::string_view kind) override {
    auto it = p_.ns.find(kind);
    if (it == p_.ns.end()) return Vanished();
    return it->second;
  }

 private:
  const FakeProc& p_;
  bool asked_cmdline_ = false;
};

class FakeProcSource final : public ProcHost {
 public:
  std::vector<FakeProc> procs;
  MaybeError list_error;
  // The program's own PID as the fake sees it; none when zero.
  int32_t own_pid = 0;

  // The process with `pid`, added as a copy of `fresh` (its pid set) when there is none yet.
  FakeProc& At(int32_t pid, FakeProc fresh = {}) {
    for (FakeProc& p : procs) {
      if (p.pid == pid) return p;
    }
    fresh.pid = pid;
    procs.push_back(std::move(fresh));
    return procs.back();
  }

  Result<std::vector<ListedProc>> List() override {
    if (list_error) return *list_error;
    std::vector<ListedProc> out;
    for (const FakeProc& p : procs) {
      out.push_back({p.pid, std::make_shared<ProcHandle>(ProcHandle{p.start_ticks})});
    }
    std::lock_guard<std::mutex> lock(mu_);
    listed_ = out;
    return out;
  }

  Result<std::unique_ptr<ProcReader>> Open(int32_t pid, ProcHandle& way) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++open_calls_;
    }
    const FakeProc* p = Find(pid);
    if (!p) return Vanished();
    if (p->open_error) return *p->open_error;
    if (keep_folders_) way.folder = Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return std::unique_ptr<ProcReader>(std::make_unique<FakeProcReader>(*p));
  }

  bool IsOwnProcess(const ProcTarget& proc) override { return own_pid != 0 && proc.pid == own_pid; }

  // The parent of each PID, from which the program's ancestors are read (from `own_pid` up);
  // a PID without an entry has a parent that cannot be read.
  std::map<int32_t, int32_t> parents;

  std::optional<int32_t> AncestryStart() override {
    if (own_pid == 0) return std::nullopt;
    return own_pid;
  }

  std::optional<int32_t> ParentPid(int32_t pid) override {
    auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  }

  MaybeError SendSignal(const ProcTarget& proc, int64_t sig) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sent_.push_back({proc.pid, proc.start_ticks(), sig});
    }
    const FakeProc* p = Find(proc.pid);
    if (!p || Ended(proc.pid)) return Error::FromErrno(ESRCH);
    if (p->signal_error) return p->signal_error;
    for (int64_t s : p->ends_on) {
      if (s == sig) {
        std::lock_guard<std::mutex> lock(mu_);
        ended_.push_back(proc.pid);
      }
    }
    return std::nullopt;
  }

  Result<std::array<uint32_t, 4>> CurrentUids(const ProcTarget& proc) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      uid_reads_.push_back(proc.pid);
    }
    const FakeProc* p = Find(proc.pid);
    if (!p || Ended(proc.pid)) return Error::FromErrno(ESRCH);
    return p->uids_now ? *p->uids_now : p->uids;
  }

  // The PIDs CurrentUids was asked about, in order.
  std::vector<int32_t> uid_reads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return uid_reads_;
  }

  // Whether the process of `pid` has ended on one of its `ends_on` signals.
  bool Ended(int32_t pid) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (int32_t e : ended_) {
      if (e == pid) return true;
    }
    return false;
  }

  // The signals sent, without the null signals of liveness checks.
  std::vector<SentSignal> real_signals() const {
    std::vector<SentSignal> out;
    for (const SentSignal& s : sent()) {
      if (s.sig != 0) out.push_back(s);
    }
    return out;
  }

  // The deadlines WaitForExit was given, and the PIDs it was asked about, in order.
  std::vector<std::chrono::steady_clock::time_point> wait_deadlines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return wait_deadlines_;
  }
  std::vector<std::vector<int32_t>> waited_pids() const {
    std::lock_guard<std::mutex> lock(mu_);
    return waited_pids_;
  }

  // Records the call, then waits the way every source does by default (null signals).
  std::vector<bool> WaitForExit(const std::vector<ProcTarget>& targets,
                                std::chrono::steady_clock::time_point deadline) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      wait_deadlines_.push_back(deadline);
      std::vector<int32_t> pids;
      for (const ProcTarget& t : targets) pids.push_back(t.pid);
      waited_pids_.push_back(std::move(pids));
    }
    return ProcControl::WaitForExit(targets, deadline);
  }

  void KeepFolders(bool keep) override { keep_folders_ = keep; }

  // The program's own cgroup file, as OwnCgroupFile answers it.
  Result<std::string> own_cgroup = std::string("0::/\n");
  Result<std::string> OwnCgroupFile() override { return own_cgroup; }

  std::vector<SentSignal> sent() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sent_;
  }
  int open_calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return open_calls_;
  }
  // The entries of the last listing.
  std::vector<ListedProc> listed() const {
    std::lock_guard<std::mutex> lock(mu_);
    return listed_;
  }

 private:
  const FakeProc* Find(int32_t pid) const {
    for (const FakeProc& p : procs) {
      if (p.pid == pid) return &p;
    }
    return nullptr;
  }

  mutable std::mutex mu_;
  std::vector<SentSignal> sent_;
  std::vector<int32_t> ended_;
  std::vector<int32_t> uid_reads_;
  std::vector<std::chrono::steady_clock::time_point> wait_deadlines_;
  std::vector<std::vector<int32_t>> waited_pids_;
  std::vector<ListedProc> listed_;
  int open_calls_ = 0;
  bool keep_folders_ = false;
};

}  // namespace vantrel::testing
