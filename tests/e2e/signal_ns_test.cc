// A signal reaches the process that was scanned and no other, where PID numbers deceive: a
// HOST_PROC that shows another PID namespace, and a PID handed to a new process between the
// scan and the signal. Runs as the first process of private PID and mount namespaces
// (tests/e2e/isolated.sh), so every process it sees or signals is its own; it chooses the PIDs
// of its children (clone3 with set_tid) to make the numbers collide on purpose.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sched.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "linux/accounts.h"
#include "linux/linux_proc_source.h"
#include "linux/proc_signal.h"
#include "linux/system.h"
#include "reliability/isolated_test_main.h"
#include "reliability/run_program.h"
#include "scan/scan.h"
#include "signal/signal.h"
#include "support/child_wait.h"
#include "support/fake_proc_source.h"
#include "support/file_limit.h"
#include "support/recording_logger.h"

namespace vantrel {
namespace {

using reliability::Isolated;
using reliability::kNotIsolated;
using reliability::RunOutput;
using reliability::RunProgram;

constexpr uid_t kUser = 1000;  // an ordinary user: selected without -R
constexpr int kAttempts = 200;

// The start ticks of PID `pid` as the process file system at `root` shows it.
std::optional<uint64_t> TicksIn(const std::string& root, pid_t pid) {
  const std::string path = root + "/" + std::to_string(pid);
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return std::nullopt;
  procfs::ReadBuffer buf;
  auto ticks = ReadStartTicks(dir.get(), path, buf);
  if (!ticks) return std::nullopt;
  return *ticks;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class SignalNsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Isolated()) GTEST_SKIP() << kNotIsolated;
  }

  void TearDown() override {
    for (pid_t pid : spawned_) testing::KillAndReap(pid);
    if (!mounted_.empty()) ::umount2(mounted_.c_str(), MNT_DETACH);
  }

  // Starts a child that waits for signals under process name `name`, owned by `uid`. It gets
  // PID `want` in the PID namespace it is created in (any PID when 0); `flags` may ask for a
  // namespace of its own, whose process file system it then mounts at `mount_proc_at`. The
  // child dies with this process. Returns its PID here, or -1 with a test failure.
  pid_t Spawn(const char* name, uid_t uid, pid_t want = 0, uint64_t flags = 0,
              const char* mount_proc_at = nullptr) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return -1;
    }
    pid_t tid[1] = {want};
    clone_args args{};
    args.flags = flags;
    args.exit_signal = SIGCHLD;
    if (want > 0) {
      args.set_tid = reinterpret_cast<uintptr_t>(tid);
      args.set_tid_size = 1;
    }
    const long pid = ::syscall(SYS_clone3, &args, sizeof args);
    if (pid == 0) {
      // A copy of a process with threads: system calls only, no allocation, no library
      // locks (glibc's setresuid would wait for threads that do not exist here).
      if (mount_proc_at &&
          ::mount("proc", mount_proc_at, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        ::_exit(2);
      }
      if (uid != 0 && (::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                       ::syscall(SYS_setresuid, uid, uid, uid) != 0)) {
        ::_exit(3);
      }
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // after the change of user, which clears it
      ::prctl(PR_SET_NAME, name);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(4);
      for (;;) ::pause();
    }
    const int err = errno;
    ::close(ready[1]);
    if (pid < 0) {
      ::close(ready[0]);
      ADD_FAILURE() << "clone3 (PID " << want << "): " << std::strerror(err);
      return -1;
    }
    spawned_.push_back(static_cast<pid_t>(pid));
    pollfd p{ready[0], POLLIN, 0};
    char c;
    const bool up = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!up) {
      ADD_FAILURE() << "child " << name << " did not start within 10 s";
      return -1;
    }
    return static_cast<pid_t>(pid);
  }

  // Ends one of the children at once.
  void End(pid_t pid) {
    testing::KillAndReap(pid);
    spawned_.erase(std::remove(spawned_.begin(), spawned_.end(), pid), spawned_.end());
  }

  // Whether a child is still running; a child that has ended is reaped.
  bool Running(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == 0) return true;
    spawned_.erase(std::remove(spawned_.begin(), spawned_.end(), pid), spawned_.end());
    return false;
  }

  // The signal that ended a child, within the deadline.
  int TermSig(pid_t pid) {
    std::optional<int> status = testing::WaitOrKill(pid, std::chrono::seconds(5));
    spawned_.erase(std::remove(spawned_.begin(), spawned_.end(), pid), spawned_.end());
    return status && WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
  }

  // A PID number that no process holds in this namespace nor under `other_root`.
  static pid_t FreePid(const std::string& other_root) {
    for (pid_t pid = 500;; ++pid) {
      const std::string n = "/" + std::to_string(pid);
      if (!Exists("/proc" + n) && (other_root.empty() || !Exists(other_root + n))) {
        return pid;
      }
    }
  }

  std::vector<pid_t> spawned_;
  std::string mounted_;
};

TEST_F(SignalNsTest, HostProcOfAnotherPidNamespaceSignalsOnlyTheProcessScannedThere) {
  // A second PID namespace below ours, its process file system mounted for HOST_PROC.
  const std::string child_proc = "/tmp/child-proc";
  ASSERT_EQ(::mkdir(child_proc.c_str(), 0755), 0) << std::strerror(errno);
  const pid_t init = Spawn("vtInit", 0, 0, CLONE_NEWPID, child_proc.c_str());
  ASSERT_GT(init, 0);
  mounted_ = child_proc;
  ASSERT_TRUE(Exists(child_proc + "/1/stat"));
  const int child_ns = ::open(("/proc/" + std::to_string(init) + "/ns/pid").c_str(), O_RDONLY);
  const int own_ns = ::open("/proc/self/ns/pid", O_RDONLY);
  ASSERT_GE(child_ns, 0);
  ASSERT_GE(own_ns, 0);

  // One PID number, two processes: `scanned`, an ordinary user's, in the other namespace, and
  // `bystander`, root's, in ours. Started within one clock tick, they share the start ticks
  // too, so that only the namespace tells them apart. A root-owned process of the same name
  // in the other namespace is protected without -R.
  const pid_t pid = FreePid(child_proc);
  pid_t bystander = -1, scanned_here = -1;
  bool same_ticks = false;
  for (int attempt = 0; attempt < kAttempts && !same_ticks; ++attempt) {
    if (bystander > 0) End(bystander);
    if (scanned_here > 0) End(scanned_here);
    bystander = Spawn("vtBystander", 0, pid);
    ASSERT_EQ(::setns(child_ns, CLONE_NEWPID), 0) << std::strerror(errno);
    scanned_here = Spawn("vtScanned", kUser, pid);
    ASSERT_EQ(::setns(own_ns, CLONE_NEWPID), 0) << std::strerror(errno);
    ASSERT_GT(bystander, 0);
    ASSERT_GT(scanned_here, 0);
    same_ticks = TicksIn("/proc", pid) == TicksIn(child_proc, pid);
  }
  ASSERT_TRUE(same_ticks) << "no two processes with PID " << pid << " started within one tick";
  ASSERT_EQ(::setns(child_ns, CLONE_NEWPID), 0);
  const pid_t protected_root = Spawn("vtScanned", 0);
  ASSERT_EQ(::setns(own_ns, CLONE_NEWPID), 0);
  ::close(child_ns);
  ::close(own_ns);
  ASSERT_GT(protected_root, 0);

  const std::vector<std::string> env = {"HOME=/root", "HOST_PROC=" + child_proc};
  RunOutput r = RunProgram({"-n", "^vtScanned$", "-s", "TERM"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TermSig(scanned_here), SIGTERM);
  EXPECT_TRUE(Running(bystander)) << "the process with the same PID here was signalled";
  EXPECT_TRUE(Running(protected_root)) << "a root-owned process was signalled without -R";

  // With -R the root-owned one is selected too, and still reached where it was scanned.
  r = RunProgram({"-R", "-n", "^vtScanned$", "-s", "TERM"}, env);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TermSig(protected_root), SIGTERM);
  EXPECT_TRUE(Running(bystander));
  EXPECT_TRUE(Running(init));
}

// The real source, passed through; subclasses change one step of it.
class ForwardingSource : public ProcHost {
 public:
  Result<std::vector<ListedProc>> List() override { return inner_.List(); }
  Result<std::unique_ptr<ProcReader>> Open(int32_t pid, ProcHandle& way) override {
    return inner_.Open(pid, way);
  }
  void KeepFolders(bool keep) override { inner_.KeepFolders(keep); }
  bool IsOwnProcess(const ProcTarget& proc) override { return inner_.IsOwnProcess(proc); }
  std::optional<int32_t> AncestryStart() override { return inner_.AncestryStart(); }
  std::optional<int32_t> ParentPid(int32_t pid) override { return inner_.ParentPid(pid); }
  MaybeError SendSignal(const ProcTarget& proc, int64_t sig) override {
    return inner_.SendSignal(proc, sig);
  }
  Result<std::array<uint32_t, 4>> CurrentUids(const ProcTarget& proc) override {
    return inner_.CurrentUids(proc);
  }
  std::vector<bool> WaitForExit(const std::vector<ProcTarget>& procs,
                                std::chrono::steady_clock::time_point deadline) override {
    return inner_.WaitForExit(procs, deadline);
  }

 protected:
  LinuxProcSource inner_;
};

// The real source, listing one PID alone: a scan of it takes well under one clock tick even
// under a sanitizer on a machine busy with thousands of other processes.
class OnePidSource final : public ForwardingSource {
 public:
  explicit OnePidSource(int32_t pid) : pid_(pid) {}
  Result<std::vector<ListedProc>> List() override {
    Result<std::vector<ListedProc>> all = inner_.List();
    if (!all.ok()) return all;
    std::vector<ListedProc> one;
    for (ListedProc& l : *all) {
      if (l.pid == pid_) one.push_back(std::move(l));
    }
    return one;
  }

 private:
  int32_t pid_;
};

TEST_F(SignalNsTest, APidHandedOnBetweenScanAndSignalIsNotSignalled) {
  // The scanned process ends after the scan and its PID goes to a newcomer of the same name
  // within the same clock tick, so that PID and start ticks both match the record.
  const pid_t pid = FreePid("");
  Args args;
  args.ForceAllowRoot = true;
  args.Signal = SigArg{SIGTERM};
  ASSERT_EQ(args.FilterName.emplace().UnmarshalFlag("^vtReused$"), std::nullopt);
  LinuxSystem sys;
  OnePidSource source(pid);

  pid_t newcomer = -1;
  ScanResult scanned;
  bool reused = false;
  for (int attempt = 0; attempt < kAttempts && !reused; ++attempt) {
    if (newcomer > 0) End(newcomer);
    const pid_t first = Spawn("vtReused", 0, pid);
    ASSERT_EQ(first, pid);
    testing::RecordingLogger scan_log;
    scanned = getFilteredProcs(ScanFilterOf(args), scan_log, source, sys, AccountDb::Default());
    End(first);
    newcomer = Spawn("vtReused", 0, pid);
    ASSERT_EQ(newcomer, pid);
    ASSERT_TRUE(scanned.procs.has_value() && scanned.procs->size() == 1u)
        << (scanned.err ? scanned.err->text() : "nothing selected");
    reused = (*scanned.procs)[0]->proc->start_ticks == TicksIn("/proc", pid);
  }
  // Arranging the hand-on takes an exit, a reap and a start within one clock tick; a machine
  // too busy for that (a sanitizer build beside other suites) cannot stage the race at all,
  // which says nothing of the program. Release builds on a quiet machine stage it at once.
  if (!reused) {
    if (newcomer > 0) End(newcomer);
    GTEST_SKIP() << "PID " << pid << " could not be handed on within one tick in " << kAttempts
                 << " attempts: this machine is too busy to stage the race";
  }

  testing::RecordingLogger log;
  SignalOutcome sent = sendSignal(scanned.procs, SIGTERM, log, source);
  EXPECT_EQ(sent.err, std::nullopt);
  EXPECT_TRUE(sent.signalled.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(Running(newcomer)) << "the process that took the PID over was signalled";
  EXPECT_TRUE(log.Contains(LogLevel::kError,
                           "sendSignal: Received error sending signal '15' to "
                           "PID '" +
                               std::to_string(pid) + "': No such process"));
}

// Hands the PID of the one process the program signalled to a newcomer just before the
// program starts waiting: the scanned process has ended by then (reaped), and a process with
// its PID, name and owner is running.
class ReusingSource final : public ProcHost {
 public:
  explicit ReusingSource(std::function<void()> reuse) : reuse_(std::move(reuse)) {}
  Result<std::vector<ListedProc>> List() override { return inner_.List(); }
  Result<std::unique_ptr<ProcReader>> Open(int32_t pid, ProcHandle& way) override {
    return inner_.Open(pid, way);
  }
  void KeepFolders(bool keep) override { inner_.KeepFolders(keep); }
  bool IsOwnProcess(const ProcTarget& proc) override { return inner_.IsOwnProcess(proc); }
  std::optional<int32_t> AncestryStart() override { return inner_.AncestryStart(); }
  std::optional<int32_t> ParentPid(int32_t pid) override { return inner_.ParentPid(pid); }
  MaybeError SendSignal(const ProcTarget& proc, int64_t sig) override {
    if (sig != 0) signals.push_back(sig);
    return inner_.SendSignal(proc, sig);
  }
  Result<std::array<uint32_t, 4>> CurrentUids(const ProcTarget& proc) override {
    return inner_.CurrentUids(proc);
  }
  std::vector<bool> WaitForExit(const std::vector<ProcTarget>& procs,
                                std::chrono::steady_clock::time_point deadline) override {
    if (reuse_) std::exchange(reuse_, nullptr)();
    ++waits;
    return inner_.WaitForExit(procs, deadline);
  }
  std::vector<int64_t> signals;
  int waits = 0;

 private:
  LinuxProcSource inner_;
  std::function<void()> reuse_;
};

TEST_F(SignalNsTest, APidHandedOnDuringTheWaitIsNeitherWaitedOnNorEscalatedTo) {
  const pid_t pid = FreePid("");
  ASSERT_EQ(Spawn("vtWaitReuse", 0, pid), pid);
  pid_t newcomer = -1;
  ReusingSource source([&] {
    EXPECT_EQ(TermSig(pid), SIGTERM);  // reaped: the PID is free
    newcomer = Spawn("vtWaitReuse", 0, pid);
  });
  const auto start = std::chrono::steady_clock::now();
  const RunOutput r =
      RunProgram({"-R", "-n", "^vtWaitReuse$", "-s", "TERM", "--wait", "20s", "--escalate", "KILL"},
                 {"HOME=/root"}, &source);
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(newcomer, pid);
  // The newcomer was not waited on (the wait ended long before its deadline) nor signalled.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(source.waits, 1);
  EXPECT_EQ(source.signals, (std::vector<int64_t>{SIGTERM}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Running(newcomer)) << "the process that took the PID over was signalled";
}

// A delivery that fails does not release the processes that did get the signal from the wait:
// the run follows them through, names the one that remains, then ends on the error.
TEST_F(SignalNsTest, AFailedDeliveryStillFollowsThroughTheOthers) {
  testing::FakeProcSource source;
  auto add = [&](int32_t pid, std::string name, std::vector<int64_t> ends_on) {
    testing::FakeProc p;
    p.pid = pid;
    p.name = std::move(name);
    p.ends_on = std::move(ends_on);
    source.procs.push_back(std::move(p));
  };
  add(10, "vtRefuses", {});
  add(11, "vtEnds", {SIGTERM});
  add(12, "vtStays", {});
  source.At(10).signal_error = Error::FromErrno(EPERM, "fake");
  const RunOutput r = RunProgram(
      {"-n", "^vt", "-s", "TERM", "--wait", "50ms", "--escalate", "KILL"}, {"HOME=/root"}, &source);
  EXPECT_EQ(r.status, 2) << r.err;
  const auto waited = source.waited_pids();
  ASSERT_EQ(waited.size(), 2u) << "a wait, then a wait after the escalation";
  std::vector<int32_t> first = waited[0];
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<int32_t>{11, 12}));
  EXPECT_EQ(waited[1], (std::vector<int32_t>{12}));
  EXPECT_NE(r.err.find(" 1 process is still running after the wait: PIDs 12\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Operation not permitted"), std::string::npos) << r.err;
}

// The descriptor numbers below the soft open-files limit that are free now.
int FreeFds() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  int used = 0;
  for (int fd : testing::OpenFds()) used += static_cast<rlim_t>(fd) < lim.rlim_cur;
  return static_cast<int>(lim.rlim_cur) - used;
}

std::string Numbers(const std::set<int>& fds) {
  std::string s;
  for (int fd : fds) s += (s.empty() ? "" : " ") + std::to_string(fd);
  return s.empty() ? "none" : s;
}

// What changed between two sets of open descriptors.
std::string Change(const std::set<int>& before, const std::set<int>& after) {
  std::set<int> opened, closed;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::inserter(opened, opened.end()));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::inserter(closed, closed.end()));
  return "left open: " + Numbers(opened) + "; closed: " + Numbers(closed);
}

size_t WithFolder(const std::vector<ProcTarget>& procs) {
  return static_cast<size_t>(std::count_if(procs.begin(), procs.end(),
                                           [](const ProcTarget& t) { return t.folder() >= 0; }));
}

// More processes to wait for than there are descriptor numbers left: the wait cannot give
// every one with a folder a pidfd of its own, and must close the one it opens beyond what it
// may take.
constexpr int kManyWaited = 64;
constexpr int kFreeAtWait = 40;

// Passes everything to the process file system; each wait runs under a soft open-files
// limit that leaves kFreeAtWait numbers free, and notes how many handles it had with a folder
// and how many numbers were free.
class LowLimitWaitSource final : public ForwardingSource {
 public:
  std::vector<bool> WaitForExit(const std::vector<ProcTarget>& procs,
                                std::chrono::steady_clock::time_point deadline) override {
    // The hard limit stays: the soft one is the program's to raise.
    const testing::SoftFileLimit limit(testing::SoftFileLimit::LeavingFree(kFreeAtWait));
    EXPECT_TRUE(limit.lowered()) << "could not lower the open-files limit";
    with_folder.push_back(WithFolder(procs));
    free_fds.push_back(FreeFds());
    return inner_.WaitForExit(procs, deadline);
  }
  std::vector<size_t> with_folder;
  std::vector<int> free_fds;
};

TEST_F(SignalNsTest, AWaitUnderALowOpenFilesLimitLeavesTheDescriptorsAsItFoundThem) {
  for (int i = 0; i < kManyWaited; ++i) ASSERT_GT(Spawn("vtFdWait", 0), 0);
  Args args;
  args.ForceAllowRoot = true;
  args.Signal = SigArg{SIGTERM};  // so that the scan keeps the folders a wait needs
  ASSERT_EQ(args.FilterName.emplace().UnmarshalFlag("^vtFdWait$"), std::nullopt);
  LinuxSystem sys;
  LowLimitWaitSource source;
  auto wait_for_all = [&](const ScanResult& scanned) {
    std::vector<ProcTarget> targets;
    for (const auto& rec : *scanned.procs) targets.push_back(TargetOf(*rec));
    return source.WaitForExit(targets,
                              std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
  };
  {
    // Whatever a first scan and wait open once and keep is open before the one measured.
    testing::RecordingLogger log;
    const ScanResult warm =
        getFilteredProcs(ScanFilterOf(args), log, source, sys, AccountDb::Default());
    ASSERT_TRUE(warm.procs.has_value()) << (warm.err ? warm.err->text() : "nothing selected");
    wait_for_all(warm);
  }

  testing::RecordingLogger log;
  const ScanResult scanned =
      getFilteredProcs(ScanFilterOf(args), log, source, sys, AccountDb::Default());
  ASSERT_TRUE(scanned.procs.has_value() &&
              scanned.procs->size() == static_cast<size_t>(kManyWaited))
      << (scanned.err ? scanned.err->text() : "not every process selected");
  const std::set<int> before = testing::OpenFds();
  const std::vector<bool> ended = wait_for_all(scanned);
  const std::set<int> after = testing::OpenFds();
  EXPECT_EQ(std::count(ended.begin(), ended.end(), true), 0) << "none of them has ended";
  ASSERT_EQ(source.free_fds.size(), 2u);
  ASSERT_LT(source.free_fds[1], static_cast<int>(source.with_folder[1]))
      << "the limit left a descriptor for every process";
  EXPECT_TRUE(after == before) << "the wait changed the open descriptors: "
                               << Change(before, after);
}

TEST_F(SignalNsTest, ASignalRunWaitingUnderALowOpenFilesLimitLeavesTheDescriptorsAsItFoundThem) {
  std::vector<pid_t> targets;
  for (int i = 0; i < kManyWaited; ++i) {
    targets.push_back(Spawn("vtFdRun", 0));
    ASSERT_GT(targets.back(), 0);
  }
  // Whatever a first run opens once and keeps (nothing of the targets': no signal) is open
  // before the one measured.
  RunOutput r = RunProgram({"-R", "-n", "^vtFdRun$"}, {"HOME=/root"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::set<int> before = testing::OpenFds();
  LowLimitWaitSource source;
  r = RunProgram({"-R", "-n", "^vtFdRun$", "-s", "TERM", "--wait", "20s"}, {"HOME=/root"}, &source);
  const std::set<int> after = testing::OpenFds();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(source.free_fds.size(), 1u) << "one wait";
  EXPECT_LT(source.free_fds[0], static_cast<int>(source.with_folder[0]))
      << "the limit left a descriptor for every process";
  EXPECT_TRUE(after == before) << "the run changed the open descriptors: " << Change(before, after);
  for (pid_t pid : targets) EXPECT_EQ(TermSig(pid), SIGTERM) << "PID " << pid;
}

// Any user can start a process that wins a pick by its start: one of another user's, started
// before the one meant, takes --oldest. A root run that signals refuses the pick among two
// users' processes and signals neither; narrowed to one user, it signals that user's oldest.
TEST_F(SignalNsTest, ARootPickAmongTwoUsersIsRefused) {
  const pid_t early = Spawn("vtPick", kUser + 1);  // another user's, started first
  ASSERT_GT(early, 0);
  const pid_t first = Spawn("vtPick", kUser);
  ASSERT_GT(first, 0);
  const pid_t second = Spawn("vtPick", kUser);
  ASSERT_GT(second, 0);
  RunOutput r = RunProgram({"-n", "^vtPick$", "--oldest", "-s", "TERM"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--oldest would choose among processes of 2 users: add -u, --uid or --ruid"),
            std::string::npos)
      << r.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Running(early));
  EXPECT_TRUE(Running(first));
  EXPECT_TRUE(Running(second));

  r = RunProgram({"-n", "^vtPick$", "--uid", std::to_string(kUser), "--oldest", "-s", "TERM"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TermSig(first), SIGTERM);
  EXPECT_TRUE(Running(early));
  EXPECT_TRUE(Running(second));

  // One user's processes alone, with -R and no ID filter: the pick still knows each owner,
  // though nothing else in the run asks for the status file.
  const pid_t alone_first = Spawn("vtAlone", kUser);
  ASSERT_GT(alone_first, 0);
  const pid_t alone_second = Spawn("vtAlone", kUser);
  ASSERT_GT(alone_second, 0);
  r = RunProgram({"-R", "-n", "^vtAlone$", "--newest", "-s", "TERM"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TermSig(alone_second), SIGTERM);
  EXPECT_TRUE(Running(alone_first));
}

// The attack on --ns: a container's process ends, and a user's process in the host's
// namespaces (here, the test's own) takes its PID over, handed out on purpose with set_tid.
// Root's `--ns PID -s TERM` would then signal every process of the host's namespaces that it
// may signal. It is refused; the namespace file of the container's network namespace, bound to
// a path as ip netns does, keeps naming that namespace after the process is gone.
TEST_F(SignalNsTest, ARecycledNsReferenceIsRefusedAndANamespaceFileIsNot) {
  const pid_t boxed = Spawn("vtBoxed", kUser, 0, CLONE_NEWNET);
  ASSERT_GT(boxed, 0);
  const pid_t victim = Spawn("vtVictim", kUser);
  ASSERT_GT(victim, 0);
  const std::string netns = "/run/vt-blue";
  { Fd made(::open(netns.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0444)); }
  const std::string boxed_net = "/proc/" + std::to_string(boxed) + "/ns/net";
  ASSERT_EQ(::mount(boxed_net.c_str(), netns.c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  mounted_ = netns;
  const std::string pid = std::to_string(boxed);

  // While the container's process holds the PID, --ns selects it alone.
  RunOutput r = RunProgram({"--ns", pid, "--list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("vtBoxed"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("vtVictim"), std::string::npos) << r.out;

  End(boxed);
  const pid_t holder = Spawn("vtHolder", kUser, boxed);
  ASSERT_EQ(holder, boxed);

  r = RunProgram({"--ns", pid, "-s", "TERM"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--ns " + pid +
                       " shares every namespace it compares with Vantrel itself, so it would "
                       "select the run's own namespaces: a run that signals takes them only "
                       "when asked as --ns 0"),
            std::string::npos)
      << r.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Running(victim)) << "a process of the host's namespaces was signalled";
  EXPECT_TRUE(Running(holder)) << "the process that took the PID over was signalled";

  // The namespace file still names the container's namespace, which no process holds now.
  r = RunProgram({"--ns", netns, "-s", "TERM", "--require-match"});
  EXPECT_EQ(r.status, 1) << r.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(Running(victim));
  EXPECT_TRUE(Running(holder));

  // A process started into it is found by the file, and nothing else: the test joins the
  // namespace for as long as it takes to start one there.
  const int own_net = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(own_net, 0);
  const int blue = ::open(netns.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(blue, 0);
  ASSERT_EQ(::setns(blue, CLONE_NEWNET), 0) << std::strerror(errno);
  const pid_t joined = Spawn("vtJoined", kUser);
  ASSERT_EQ(::setns(own_net, CLONE_NEWNET), 0) << std::strerror(errno);
  ::close(blue);
  ::close(own_net);
  ASSERT_GT(joined, 0);
  r = RunProgram({"--ns", netns, "-s", "TERM"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TermSig(joined), SIGTERM);
  EXPECT_TRUE(Running(victim));
  EXPECT_TRUE(Running(holder));

  // The run's own namespaces, asked for outright, are taken.
  r = RunProgram({"--ns", "0", "-n", "^vtVictim$", "-s", "TERM"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(TermSig(victim), SIGTERM);
  EXPECT_TRUE(Running(holder));
}

}  // namespace
}  // namespace vantrel
