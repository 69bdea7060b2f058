#include "linux/proc_signal.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <set>
#include <vector>

#include "linux/linux_proc_source.h"
#include "support/child_process.h"
#include "support/child_wait.h"

namespace vantrel {
namespace {

using proc_signal_internal::DeliverSignalWith;
using proc_signal_internal::LinuxSignalOps;
using proc_signal_internal::SignalOps;
using testing::Child;

void ExpectErrno(const MaybeError& err, int want) {
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->sys_errno(), want) << err->text();
}

// A process as a record of the scan holds it: its PID, and its handle with the recorded ticks
// and, when given, the kept folder. A delivery takes it as it takes a record (TargetOf).
struct Scanned {
  int32_t pid = 0;
  ProcHandle handle;
  operator ProcTarget() const { return {pid, &handle}; }
};

Scanned Handle(const Child& child, std::optional<uint64_t> ticks, bool kept = false) {
  Scanned s{child.pid(), ProcHandle{ticks}};
  if (kept) s.handle.folder = child.Folder();
  return s;
}

const SignalRoot kOwnProc;  // the program's own /proc

TEST(DeliverSignal, ThroughTheRootWhenTheTicksMatch) {
  Child child;
  EXPECT_EQ(DeliverSignal(Handle(child, child.Ticks()), kOwnProc, SIGTERM), std::nullopt);
  EXPECT_EQ(child.WaitTermSig(), SIGTERM);
}

TEST(DeliverSignal, WithoutRecordedTicksThroughTheRootUnchecked) {
  Child child;
  EXPECT_EQ(DeliverSignal(Handle(child, std::nullopt), kOwnProc, SIGUSR1), std::nullopt);
  EXPECT_EQ(child.WaitTermSig(), SIGUSR1);
}

TEST(DeliverSignal, AKeptFolderIsTheIdentity) {
  // Through the kept folder nothing is compared: the descriptor names the process, so even
  // ticks that would fail the comparison do not matter, and no root is consulted.
  Child child;
  SignalRoot nowhere;
  nowhere.path = ::testing::TempDir() + "/no-proc-here";
  EXPECT_EQ(DeliverSignal(Handle(child, child.Ticks() + 1, /*kept=*/true), nowhere, SIGTERM),
            std::nullopt);
  EXPECT_EQ(child.WaitTermSig(), SIGTERM);
}

TEST(DeliverSignal, OtherTicksMeanTheScannedProcessIsGone) {
  Child child;
  const uint64_t ticks = child.Ticks();
  for (uint64_t other : {ticks + 1, ticks - 1, uint64_t{0}}) {
    SCOPED_TRACE(other);
    MaybeError err = DeliverSignal(Handle(child, other), kOwnProc, SIGKILL);
    ExpectErrno(err, ESRCH);
    EXPECT_TRUE(err->IsNotExist());
    EXPECT_TRUE(child.Alive());
  }
}

TEST(DeliverSignal, AnEndedProcessIsNoSuchProcessOnEveryWay) {
  Child child;
  const uint64_t ticks = child.Ticks();
  Scanned kept = Handle(child, ticks, /*kept=*/true);
  ::kill(child.pid(), SIGKILL);
  ASSERT_EQ(child.WaitTermSig(), SIGKILL);
  struct Case {
    const char* name;
    const Scanned& proc;
  };
  const Scanned with_ticks{kept.pid, ProcHandle{ticks}};
  const Scanned without_ticks{kept.pid};
  for (const Case& c :
       {Case{"kept folder", kept}, Case{"ticks", with_ticks}, Case{"no ticks", without_ticks}}) {
    SCOPED_TRACE(c.name);
    MaybeError err = DeliverSignal(c.proc, kOwnProc, SIGTERM);
    ExpectErrno(err, ESRCH);
    EXPECT_TRUE(err->IsNotExist());
  }
}

// The IDs are read from the very process a signal would reach, on each of its ways; a process
// that has ended, or whose PID another holds now, has none.
TEST(ReadCurrentUids, ReadsTheScannedProcessOnEveryWayAndNothingOnceItIsGone) {
  Child child;
  const uint64_t ticks = child.Ticks();
  const std::array<uint32_t, 4> own = {::getuid(), ::geteuid(), ::getuid(), ::geteuid()};
  Scanned kept = Handle(child, ticks, /*kept=*/true);
  const Scanned with_ticks{child.pid(), ProcHandle{ticks}};
  const Scanned without_ticks{child.pid()};
  struct Case {
    const char* name;
    const Scanned& proc;
  };
  const Case ways[] = {{"kept folder", kept}, {"ticks", with_ticks}, {"no ticks", without_ticks}};
  for (const Case& c : ways) {
    SCOPED_TRACE(c.name);
    Result<std::array<uint32_t, 4>> ids = ReadCurrentUids(c.proc, kOwnProc);
    ASSERT_TRUE(ids.ok()) << ids.error().text();
    EXPECT_EQ(*ids, own);
  }

  Result<std::array<uint32_t, 4>> other =
      ReadCurrentUids(Scanned{child.pid(), ProcHandle{ticks + 1}}, kOwnProc);
  ASSERT_FALSE(other.ok());
  EXPECT_TRUE(other.error().IsNotExist()) << other.error().text();
  Result<std::array<uint32_t, 4>> zero = ReadCurrentUids(ProcTarget{0}, kOwnProc);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error().sys_errno(), EINVAL);

  ::kill(child.pid(), SIGKILL);
  ASSERT_EQ(child.WaitTermSig(), SIGKILL);
  for (const Case& c : ways) {
    SCOPED_TRACE(c.name);
    Result<std::array<uint32_t, 4>> ids = ReadCurrentUids(c.proc, kOwnProc);
    ASSERT_FALSE(ids.ok());
    EXPECT_TRUE(ids.error().IsNotExist()) << ids.error().text();
  }
}

TEST(DeliverSignal, SignalNumbersOutsideTheIntRangeAreNeverNarrowed) {
  Child child;
  // 2^32 + 9 would become SIGKILL, 2^32 + 15 SIGTERM, once cut to an int.
  for (bool kept : {false, true}) {
    for (int64_t sig : {int64_t{4294967305}, int64_t{4294967311}, int64_t{INT_MAX} + 1,
                        int64_t{INT_MIN} - 1, INT64_MIN, INT64_MAX}) {
      SCOPED_TRACE(std::to_string(sig) + (kept ? " kept" : ""));
      MaybeError err = DeliverSignal(Handle(child, child.Ticks(), kept), kOwnProc, sig);
      ExpectErrno(err, EINVAL);
      EXPECT_FALSE(err->IsNotExist());
      EXPECT_TRUE(child.Alive());
    }
  }
}

TEST(DeliverSignal, SignalsTheKernelRejectsAreInvalidArguments) {
  Child child;
  for (bool kept : {false, true}) {
    for (int64_t sig : {int64_t{-1}, int64_t{65}, int64_t{INT_MAX}}) {
      SCOPED_TRACE(std::to_string(sig) + (kept ? " kept" : ""));
      ExpectErrno(DeliverSignal(Handle(child, child.Ticks(), kept), kOwnProc, sig), EINVAL);
      EXPECT_TRUE(child.Alive());
    }
  }
}

TEST(DeliverSignal, NeverSignalsPidZeroNegativePidsOrItself) {
  // Signal 0 only asks whether the target exists, so a fault here cannot harm anyone: kill
  // would succeed for 0, -1 and our own PID, and the error would be missing.
  for (int32_t pid : {0, -1, -2, INT32_MIN}) {
    SCOPED_TRACE(pid);
    ExpectErrno(DeliverSignal(ProcTarget{pid}, kOwnProc, 0), EINVAL);
  }
  // Our own folder kept, and our own PID as another file system numbers it.
  Scanned self{getpid()};
  self.handle.folder = Fd(::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  MaybeError err = DeliverSignal(self, kOwnProc, 0);
  ASSERT_TRUE(err.has_value());
  EXPECT_FALSE(err->IsNotExist());
  SignalRoot elsewhere;
  elsewhere.self = 77;
  err = DeliverSignal(ProcTarget{77}, elsewhere, 0);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text(), "refusing to signal the program's own process (PID 77)");
}

// The source answers the stages' question by the same rule its delivery refuses by, in
// either numbering of the program's own PID; a child is not the program.
TEST(LinuxProcSourceControl, KnowsTheProgramsOwnProcessAndNeverSignalsIt) {
  SignalRoot elsewhere;
  elsewhere.self = 77;
  EXPECT_TRUE(IsOwnPid(10, 10, kOwnProc));
  EXPECT_TRUE(IsOwnPid(77, 10, elsewhere));
  EXPECT_FALSE(IsOwnPid(77, 10, kOwnProc));
  EXPECT_FALSE(IsOwnPid(11, 10, elsewhere));

  LinuxProcSource source;
  const ProcTarget self{getpid()};
  EXPECT_TRUE(source.IsOwnProcess(self));
  // A signal whose default is to be ignored: should the refusal ever fail, the run goes on
  // and says so.
  MaybeError err = source.SendSignal(self, SIGWINCH);
  ASSERT_TRUE(err.has_value()) << "the program's own process was signalled";
  EXPECT_EQ(err->text(),
            "refusing to signal the program's own process (PID " + std::to_string(getpid()) + ")");
  Child child;
  EXPECT_FALSE(source.IsOwnProcess(Handle(child, child.Ticks())));
}

TEST(SignalRootFor, AProcessFileSystemIsItsOwnRootAFixtureIsTheProgramsProc) {
  const SignalRoot proc = SignalRootFor("/proc");
  EXPECT_EQ(proc.path, "/proc");
  EXPECT_TRUE(proc.own_namespace);
  EXPECT_EQ(proc.self, std::optional<int32_t>(getpid()));

  const SignalRoot fixture = SignalRootFor(::testing::TempDir());
  EXPECT_EQ(fixture.path, "/proc");
  EXPECT_TRUE(fixture.own_namespace);
  EXPECT_EQ(fixture.self, std::optional<int32_t>(getpid()));
}

// From a PID namespace without a process file system of its own, /proc numbers processes as
// the parent namespace does: not as the program's namespace does.
TEST(SignalRootFor, AParentNamespacesProcessFileSystemIsNotTheProgramsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a PID namespace";
  constexpr int kNoNamespace = 2;
  const pid_t outer = ::fork();
  ASSERT_GE(outer, 0);
  if (outer == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(kNoNamespace);
    const pid_t inner = ::fork();  // the first process of the new namespace
    if (inner == 0) ::_exit(SignalRootFor("/proc").own_namespace ? 1 : 0);
    int status = 0;
    if (inner < 0 || ::waitpid(inner, &status, 0) != inner) ::_exit(3);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
  }
  const std::optional<int> status = testing::WaitOrKill(outer);
  ASSERT_TRUE(status && WIFEXITED(*status));
  if (WEXITSTATUS(*status) == kNoNamespace) GTEST_SKIP() << "no PID namespaces here";
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "taken for the program's own numbering";
}

// The system calls of a delivery, recorded over the real ones. Every folder the delivery
// opens must be closed again before it returns; `send_result`, when set, stands in for the
// kernel's answer to pidfd_send_signal.
struct RecordingOps {
  RecordingOps() {
    ops = LinuxSignalOps();
    SignalOps real = LinuxSignalOps();
    ops.open_folder = [this, real](const std::string& path) {
      const int fd = real.open_folder(path);
      calls.push_back("open " + path);
      if (fd >= 0) opened.insert(fd);
      return fd;
    };
    ops.send = [this, real](int fd, int sig) {
      calls.push_back("send " + std::to_string(sig));
      return send_result ? *send_result : real.send(fd, sig);
    };
    ops.kill = [this, real](int32_t pid, int sig) {
      calls.push_back("kill " + std::to_string(pid) + " " + std::to_string(sig));
      return real.kill(pid, sig);
    };
    ops.close = [this, real](int fd) {
      closed.push_back(fd);
      real.close(fd);
    };
  }
  // Every descriptor opened was closed exactly once, and nothing else was.
  void ExpectAllClosed() const {
    std::vector<int> sorted = closed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::vector<int>(opened.begin(), opened.end()), sorted);
  }

  SignalOps ops;
  std::optional<int> send_result;
  std::vector<std::string> calls;
  std::set<int> opened;
  std::vector<int> closed;
};

TEST(DeliverSignalWith, EveryFolderOpenedIsClosedOnEveryWay) {
  struct Case {
    const char* name;
    int ticks_off;            // added to the child's ticks
    std::optional<int> send;  // the kernel's answer, when it is not the real one
    int64_t sig;
    std::optional<int> want_errno;  // none: delivered
  };
  const Case cases[] = {
      {"delivered", 0, std::nullopt, SIGTERM, std::nullopt},
      {"other ticks", 1, std::nullopt, SIGTERM, ESRCH},
      {"refused by the kernel", 0, -EPERM, SIGTERM, EPERM},
      {"rejected signal", 0, std::nullopt, -1, EINVAL},
      {"no process handles, kill instead", 0, -ENOSYS, SIGTERM, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Child child;
    RecordingOps rec;
    rec.send_result = c.send;
    MaybeError err =
        DeliverSignalWith(rec.ops, Handle(child, child.Ticks() + c.ticks_off), kOwnProc, c.sig);
    if (c.want_errno) {
      ExpectErrno(err, *c.want_errno);
      EXPECT_TRUE(child.Alive());
    } else {
      EXPECT_EQ(err, std::nullopt);
      EXPECT_EQ(child.WaitTermSig(), SIGTERM);
    }
    EXPECT_EQ(rec.opened.size(), 1u);
    rec.ExpectAllClosed();
  }
}

TEST(DeliverSignalWith, AKeptFolderIsNeitherOpenedNorClosed) {
  Child child;
  RecordingOps rec;
  Scanned kept = Handle(child, child.Ticks(), /*kept=*/true);
  const int fd = kept.handle.folder.get();
  EXPECT_EQ(DeliverSignalWith(rec.ops, kept, kOwnProc, SIGTERM), std::nullopt);
  EXPECT_EQ(child.WaitTermSig(), SIGTERM);
  EXPECT_EQ(rec.calls, std::vector<std::string>{"send 15"});
  EXPECT_TRUE(rec.closed.empty());
  EXPECT_EQ(kept.handle.folder.get(), fd);  // the handle still holds it, for whatever follows
}

TEST(DeliverSignalWith, WithoutProcessHandlesKillOnlyAfterTheCheckAndOnlyInOurNamespace) {
  Child child;
  const std::string pid = std::to_string(child.pid());
  RecordingOps rec;
  rec.send_result = -ENOSYS;

  // A kept folder gives way to the root, whose check then fails: no kill.
  ExpectErrno(DeliverSignalWith(rec.ops, Handle(child, child.Ticks() + 1, true), kOwnProc, 15),
              ESRCH);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"send 15", "open /proc/" + pid}));
  EXPECT_TRUE(child.Alive());

  // A root that numbers processes differently: kill(2) would reach another process.
  rec.calls.clear();
  SignalRoot foreign;
  foreign.own_namespace = false;
  ExpectErrno(DeliverSignalWith(rec.ops, Handle(child, child.Ticks()), foreign, 15), ENOSYS);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"open /proc/" + pid, "send 15"}));
  EXPECT_TRUE(child.Alive());
  rec.ExpectAllClosed();
}

TEST(DeliverSignalWith, NoSystemCallForPidsOfZeroOrBelowNarrowedSignalsOrItself) {
  Child child;
  RecordingOps rec;
  for (int32_t pid : {0, -1, INT32_MIN}) {
    ExpectErrno(DeliverSignalWith(rec.ops, ProcTarget{pid}, kOwnProc, 0), EINVAL);
  }
  ExpectErrno(DeliverSignalWith(rec.ops, Handle(child, std::nullopt), kOwnProc, 4294967305),
              EINVAL);
  EXPECT_TRUE(DeliverSignalWith(rec.ops, ProcTarget{getpid()}, kOwnProc, 0).has_value());
  EXPECT_EQ(rec.calls, std::vector<std::string>{});
  EXPECT_TRUE(child.Alive());
}

TEST(DeliverSignalWith, APidMissingFromTheRootIsNoSuchProcess) {
  Child child;
  RecordingOps rec;
  SignalRoot empty;
  empty.path = ::testing::TempDir() + "/no-proc-here";
  MaybeError err = DeliverSignalWith(rec.ops, Handle(child, child.Ticks()), empty, SIGKILL);
  ExpectErrno(err, ESRCH);
  EXPECT_TRUE(err->IsNotExist());
  EXPECT_TRUE(child.Alive());
  EXPECT_TRUE(rec.opened.empty());
  EXPECT_TRUE(rec.closed.empty());
}

// A folder that cannot be opened because its process is gone (the kernel may say ENOENT or
// ESRCH) means no such process, told as such; any other failure to open is the open's own.
TEST(DeliverSignalWith, AFolderGoneWhenOpenedIsNoSuchProcessWithItsOwnMessage) {
  Child child;
  const std::string pid = std::to_string(child.pid());
  struct Case {
    int open_errno;
    int want_errno;
    std::string want_text;
  };
  const Case cases[] = {
      {ENOENT, ESRCH, "PID " + pid + " is not in /proc"},
      {ESRCH, ESRCH, "PID " + pid + " is not in /proc"},
      {EACCES, EACCES, "open /proc/" + pid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open_errno);
    RecordingOps rec;
    rec.ops.open_folder = [&](const std::string& path) {
      rec.calls.push_back("open " + path);
      return -c.open_errno;
    };
    MaybeError err = DeliverSignalWith(rec.ops, Handle(child, child.Ticks()), kOwnProc, SIGKILL);
    ExpectErrno(err, c.want_errno);
    EXPECT_EQ(err->text().rfind(c.want_text, 0), 0u) << err->text();
    EXPECT_EQ(rec.calls, std::vector<std::string>{"open /proc/" + pid});  // nothing sent
    EXPECT_TRUE(child.Alive());
  }
}

}  // namespace
}  // namespace vantrel
