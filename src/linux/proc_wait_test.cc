#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "linux/linux_proc_source.h"
#include "linux/proc_parse.h"
#include "linux/proc_signal.h"
#include "support/child_process.h"
#include "support/child_wait.h"
#include "support/fake_proc_source.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeProcSource;
using Clock = std::chrono::steady_clock;

// The wait every source has by default, asked directly: a target whose PID is zero or below
// addresses a process group or every process, and gets no null signal.
TEST(DefaultWaitForExitTest, APidOfZeroOrBelowIsNeverAsked) {
  FakeProcSource direct;
  const ProcTarget zero{0};
  const ProcTarget below{-1};
  EXPECT_EQ(direct.WaitForExit({zero, below}, Clock::now() + 20ms),
            (std::vector<bool>{false, false}));
  EXPECT_TRUE(direct.sent().empty());
}

// The Linux source with a real child: its pidfd is watched, and its end is noticed before the
// deadline; one that goes on running is reported so when the deadline passes.
TEST(LinuxWaitForExitTest, NoticesARealChildEndingAndWaitsOutOneThatDoesNot) {
  testing::Child ending;
  testing::Child running;
  LinuxProcSource source;
  ProcHandle ha{ending.Ticks(), ending.Folder()};
  ProcHandle hb{running.Ticks(), running.Folder()};
  ASSERT_TRUE(ha.folder.valid() && hb.folder.valid());
  const ProcTarget a{ending.pid(), &ha};
  const ProcTarget b{running.pid(), &hb};

  auto ended = source.WaitForExit({a, b}, Clock::now() + 50ms);
  EXPECT_EQ(ended, (std::vector<bool>{false, false}));

  ASSERT_EQ(::kill(ending.pid(), SIGTERM), 0);
  const auto start = Clock::now();
  ended = source.WaitForExit({a}, start + 20s);
  EXPECT_EQ(ended, (std::vector<bool>{true}));
  EXPECT_LT(Clock::now() - start, 10s) << "the end was not noticed before the deadline";
  EXPECT_EQ(ending.WaitTermSig(), SIGTERM);
  // Reaped now: its PID is free, and the folder still says it has ended.
  EXPECT_EQ(source.WaitForExit({a, b}, Clock::now() + 20ms), (std::vector<bool>{true, false}));
}

// A child that has ended but is not reaped yet still answers null signals; the wait counts it
// as ended all the same, also for a target without a kept folder (asked with null signals).
TEST(LinuxWaitForExitTest, AProcessAwaitingReapingHasEnded) {
  testing::Child running;
  testing::Child child;
  const SignalRoot root = SignalRootFor("/proc");
  ProcHandle with_folder{child.Ticks(), child.Folder()};
  ProcHandle ticks_only{child.Ticks()};
  ProcHandle other_ticks{running.Ticks()};
  const ProcTarget kept{child.pid(), &with_folder};
  const ProcTarget bare{child.pid(), &ticks_only};
  const ProcTarget other{running.pid(), &other_ticks};
  EXPECT_FALSE(AwaitsReaping(kept, root));
  EXPECT_FALSE(AwaitsReaping(other, root));

  ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
  siginfo_t info{};  // waits for the end, leaving the child to be reaped
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(AwaitsReaping(kept, root));
  EXPECT_TRUE(AwaitsReaping(bare, root));
  EXPECT_FALSE(AwaitsReaping(other, root));

  LinuxProcSource source;
  EXPECT_EQ(source.WaitForExit({bare}, Clock::now() + 20s), (std::vector<bool>{true}));
  EXPECT_EQ(child.WaitTermSig(), SIGTERM);
}

// A process whose main thread has ended while another thread runs on shows "Z" in its stat
// file, yet is running: it is not counted as ended, so it is still escalated to.
TEST(LinuxWaitForExitTest, AProcessWhoseMainThreadEndedIsStillRunning) {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    testing::DieWithParent(parent);
    pthread_t thread;
    auto idle = [](void*) -> void* {
      for (;;) ::pause();
    };
    if (::pthread_create(&thread, nullptr, idle, nullptr) != 0) ::_exit(1);
    // The main thread alone ends, without unwinding through the test framework.
    ::syscall(SYS_exit, 0);
  }
  struct Reaper {
    pid_t pid;
    ~Reaper() { testing::KillAndReap(pid); }
  } reaper{pid};
  const std::string path = "/proc/" + std::to_string(pid);
  auto stat = [&] {
    std::ifstream in(path + "/stat");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto deadline = Clock::now() + 10s;
  while (procfs::ParseStatState(stat()) != 'Z' && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(procfs::ParseStatState(stat()), 'Z') << "the main thread did not end within 10 s";
  // Two threads, or more where a sanitizer's runtime keeps threads of its own.
  ASSERT_GE(procfs::ParseStatThreads(stat()).value_or(0), 2u);

  Fd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  procfs::ReadBuffer buf;
  Result<uint64_t> ticks = ReadStartTicks(folder.get(), path, buf);
  ASSERT_TRUE(ticks.ok()) << ticks.error().text();
  const SignalRoot root = SignalRootFor("/proc");
  ProcHandle with_folder{*ticks, std::move(folder)};
  ProcHandle ticks_only{*ticks};
  const ProcTarget kept{pid, &with_folder};
  const ProcTarget bare{pid, &ticks_only};
  EXPECT_FALSE(AwaitsReaping(kept, root));
  EXPECT_FALSE(AwaitsReaping(bare, root));
  LinuxProcSource source;
  EXPECT_EQ(source.WaitForExit({bare}, Clock::now() + 100ms), (std::vector<bool>{false}));
}

}  // namespace
}  // namespace vantrel
