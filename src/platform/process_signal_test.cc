/*
 * Runs signal delivery against real child processes and checks both the returned error and whether
 * the child survived. The DeliverSignal tests use the real system calls. The DeliverSignalWith
 * tests pass in a recording set of calls, so that the exact sequence of pidfd_open and kill can be
 * compared, with process handles working or reported as unsupported. The last test needs no
 * process: it feeds fixed stat texts to the start-tick parser.
 */
#include "platform/process_signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <sstream>
#include <vector>

#include "support/child_process.h"

namespace vantrel {
namespace {

using process_signal_internal::DeliverSignalWith;
using process_signal_internal::LinuxSignalOps;
using process_signal_internal::ParseStartTicks;
using process_signal_internal::SignalOps;

using testing::Child;

// When there is no error, ASSERT_TRUE returns from this helper alone, before the dereference
// below; the calling test goes on.
void ExpectErrno(const MaybeError& err, int want) {
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->sys_errno(), want) << err->text();
}

TEST(DeliverSignal, SignalsTheScannedProcessWhenItsTicksMatch) {
  Child child;
  EXPECT_EQ(DeliverSignal(child.pid(), child.Ticks(), SIGTERM), std::nullopt);
  EXPECT_EQ(child.WaitTermSig(), SIGTERM);
}

TEST(DeliverSignal, WithoutRecordedTicksSignalsThroughTheHandle) {
  Child child;
  EXPECT_EQ(DeliverSignal(child.pid(), std::nullopt, SIGUSR1), std::nullopt);
  EXPECT_EQ(child.WaitTermSig(), SIGUSR1);
}

TEST(DeliverSignal, OtherTicksMeanTheScannedProcessIsGone) {
  Child child;
  const uint64_t ticks = child.Ticks();
  // The comparison must be exact, so one tick off in either direction is refused. A recorded 0
  // counts as a value too; only std::nullopt means that no ticks were recorded.
  for (uint64_t other : {ticks + 1, ticks - 1, uint64_t{0}}) {
    SCOPED_TRACE(other);
    // A process cannot catch or ignore SIGKILL, so a child still alive afterwards speaks for
    // nothing having been sent.
    MaybeError err = DeliverSignal(child.pid(), other, SIGKILL);
    ExpectErrno(err, ESRCH);
    EXPECT_TRUE(err->IsNotExist());
    EXPECT_TRUE(child.Alive());
  }
}

TEST(DeliverSignal, AnExitedProcessIsNoSuchProcess) {
  Child child;
  const int32_t pid = child.pid();
  const uint64_t ticks = child.Ticks();
  ::kill(pid, SIGKILL);
  // kill can return before the child has ended, so its end is awaited before the next delivery.
  child.WaitTermSig();
  for (std::optional<uint64_t> t : {std::optional<uint64_t>(ticks), std::optional<uint64_t>()}) {
    MaybeError err = DeliverSignal(pid, t, SIGTERM);
    ExpectErrno(err, ESRCH);
    EXPECT_TRUE(err->IsNotExist());
  }
}

// The list includes the nearest values on either side of the int range. They are computed as
// int64_t because INT_MAX + 1 would overflow an int.
TEST(DeliverSignal, SignalNumbersOutsideTheIntRangeAreNeverNarrowed) {
  Child child;
  // 2^32 + 9 would become SIGKILL, 2^32 + 15 SIGTERM, once cut to an int.
  for (int64_t sig : {int64_t{4294967305}, int64_t{4294967311}, int64_t{INT_MAX} + 1,
                      int64_t{INT_MIN} - 1, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(sig);
    MaybeError err = DeliverSignal(child.pid(), child.Ticks(), sig);
    ExpectErrno(err, EINVAL);
    EXPECT_FALSE(err->IsNotExist());
    EXPECT_TRUE(child.Alive());
  }
}

TEST(DeliverSignal, SignalsTheKernelRejectsAreInvalidArguments) {
  Child child;
  // These values fit in an int, so a range check on int lets them through. 65 is one past 64, the
  // highest signal number on x86 and Arm Linux.
  for (int64_t sig : {int64_t{-1}, int64_t{65}, int64_t{INT_MAX}}) {
    SCOPED_TRACE(sig);
    ExpectErrno(DeliverSignal(child.pid(), child.Ticks(), sig), EINVAL);
    EXPECT_TRUE(child.Alive());
  }
}

TEST(DeliverSignal, NeverSignalsPidZeroNegativePidsOrItself) {
  // Signal 0 only asks whether the target exists, so a fault here cannot harm anyone: kill
  // would succeed for 0, -1 and our own PID, and the error would be missing.
  for (int32_t pid : {0, -1, -2, INT32_MIN}) {
    SCOPED_TRACE(pid);
    ExpectErrno(DeliverSignal(pid, std::nullopt, 0), EINVAL);
  }
  MaybeError self = DeliverSignal(getpid(), std::nullopt, 0);
  ASSERT_TRUE(self.has_value());
  // Our own process does exist, so the refusal must not read as "already gone".
  EXPECT_FALSE(self->IsNotExist());
}

// The system calls of a delivery, recorded; process handles can be switched off.
struct RecordingOps {
  // Both lambdas capture this, so a copied object would still record into the original's calls.
  // They forward to the separate copy in real, because calling through ops would re-enter the
  // recorder.
  explicit RecordingOps(bool handles) {
    ops = LinuxSignalOps();
    SignalOps real = LinuxSignalOps();
    ops.pidfd_open = [this, handles, real](int32_t pid) {
      calls.push_back("pidfd_open " + std::to_string(pid));
      // Failure is a negated errno value in the result. ENOSYS is what Linux answers for a system
      // call the kernel lacks.
      return handles ? real.pidfd_open(pid) : -ENOSYS;
    };
    ops.kill = [this, real](int32_t pid, int sig) {
      calls.push_back("kill " + std::to_string(pid) + " " + std::to_string(sig));
      return real.kill(pid, sig);
    };
  }
  SignalOps ops;
  std::vector<std::string> calls;
};

TEST(DeliverSignalWith, WithoutProcessHandlesFallsBackToKillAfterTheSameCheck) {
  Child child;
  RecordingOps rec(/*handles=*/false);
  const std::string pid = std::to_string(child.pid());

  // The handle is tried first and found unsupported, then the ticks are compared. The mismatch
  // ends the delivery there, so the record holds no kill.
  ExpectErrno(DeliverSignalWith(rec.ops, child.pid(), child.Ticks() + 1, SIGTERM), ESRCH);
  EXPECT_TRUE(child.Alive());
  EXPECT_EQ(rec.calls, std::vector<std::string>{"pidfd_open " + pid});

  rec.calls.clear();
  EXPECT_EQ(DeliverSignalWith(rec.ops, child.pid(), child.Ticks(), SIGTERM), std::nullopt);
  EXPECT_EQ(child.WaitTermSig(), SIGTERM);
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"pidfd_open " + pid, "kill " + pid + " 15"}));
}

TEST(DeliverSignalWith, NoSystemCallForPidsOfZeroOrBelowOrForNarrowedSignals) {
  // Signal 0 where a fault would otherwise reach a process group, every process or us.
  Child child;
  for (bool handles : {true, false}) {
    SCOPED_TRACE(handles);
    RecordingOps rec(handles);
    for (int32_t pid : {0, -1, INT32_MIN}) {
      ExpectErrno(DeliverSignalWith(rec.ops, pid, std::nullopt, 0), EINVAL);
    }
    // 4294967305 is 2^32 + 9, which would reach the child as signal 9 if narrowed.
    ExpectErrno(DeliverSignalWith(rec.ops, child.pid(), std::nullopt, 4294967305), EINVAL);
    EXPECT_TRUE(DeliverSignalWith(rec.ops, getpid(), std::nullopt, 0).has_value());
    // An empty record shows that the refusals come before even pidfd_open, whichever way handles
    // are set.
    EXPECT_EQ(rec.calls, std::vector<std::string>{});
    EXPECT_TRUE(child.Alive());
  }
}

TEST(DeliverSignalWith, APidMissingFromTheProgramsOwnProcIsNoSuchProcess) {
  Child child;
  for (bool handles : {true, false}) {
    SCOPED_TRACE(handles);
    RecordingOps rec(handles);
    // The child is alive, but its ticks cannot be found under this root, so it must count as gone
    // and stay unharmed.
    rec.ops.proc_root = ::testing::TempDir() + "/no-proc-here";
    MaybeError err = DeliverSignalWith(rec.ops, child.pid(), child.Ticks(), SIGKILL);
    ExpectErrno(err, ESRCH);
    EXPECT_TRUE(err->IsNotExist());
    EXPECT_TRUE(child.Alive());
  }
}

// Field 2, the name, may itself hold blanks and parentheses, so counting starts after the last
// one. There "S" is field 3, and 987654, the 20th item of the tail, is field 22.
TEST(ParseStartTicks, Field22AfterTheLastParenthesis) {
  struct Case {
    const char* name;
    std::string stat;
    std::optional<uint64_t> want;
  };
  const std::string tail =
      " S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 987654 1000 100 18446744073709551615\n";
  const std::vector<Case> cases = {
      {"plain", "42 (sleep)" + tail, 987654},
      {"blanks and parentheses in the name", "42 (a) b (c) d)" + tail, 987654},
      {"largest value", "1 (x) S 1 2 3 0 -1 1 0 0 0 0 0 0 0 0 20 0 1 0 18446744073709551615",
       UINT64_MAX},
      {"no name", "42 sleep S 1 2", std::nullopt},
      {"too few fields", "42 (sleep) S 1 2 3", std::nullopt},
      {"not a number", "42 (sleep) S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 98x7 1",
       std::nullopt},
      {"negative", "42 (sleep) S 1 2 3 0 -1 4194560 100 0 0 0 5 6 0 0 20 0 1 0 -5 1", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ParseStartTicks(c.stat);
    // error() is asked for only when parsing failed, and a mismatch ends the test before *got
    // could be read without a value.
    ASSERT_EQ(got.ok(), c.want.has_value()) << (got.ok() ? "" : got.error().text());
    if (c.want) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

}  // namespace
}  // namespace vantrel
