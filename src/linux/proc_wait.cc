// Waiting for processes to end: the default of every source (null signals on a short,
// backing-off interval) and the Linux source's pollable one (pidfds in one epoll set).
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "linux/fd.h"
#include "linux/linux_proc_source.h"
#include "linux/proc_source.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// Sends a null signal through `send` to every target in `pending` (indexes into `procs`),
// marks in `ended` the ones that no longer exist and drops them from `pending`. A PID of zero
// or below addresses a process group or every process, never the one process of a target:
// it is not asked, and is never seen to end.
template <typename Send>
void ProbeRound(const std::vector<ProcTarget>& procs, std::vector<size_t>& pending,
                std::vector<bool>& ended, Send send) {
  std::erase_if(pending, [&](size_t i) {
    if (procs[i].pid <= 0) return false;
    MaybeError err = send(procs[i]);
    if (err && err->IsNotExist()) {
      ended[i] = true;
      return true;
    }
    return false;
  });
}

// The time until `deadline`, but no more than `cap`, and never below zero.
Clock::duration Until(Clock::time_point deadline, Clock::duration cap) {
  const Clock::duration left = deadline - Clock::now();
  return std::clamp(left, Clock::duration::zero(), cap);
}

}  // namespace

std::chrono::milliseconds ExitPollInterval(int round) {
  // 2, 3, 4, 6, 9, 13, ... ms, then 50 ms.
  double ms = 2.0;
  for (int i = 0; i < round && ms < 50.0; ++i) ms *= 1.5;
  return std::chrono::milliseconds(std::min(50, static_cast<int>(ms)));
}

std::vector<bool> ProcControl::WaitForExit(const std::vector<ProcTarget>& procs,
                                           Clock::time_point deadline) {
  std::vector<bool> ended(procs.size(), false);
  std::vector<size_t> pending;
  for (size_t i = 0; i < procs.size(); ++i) pending.push_back(i);
  auto send = [this](const ProcTarget& t) { return SendSignal(t, 0); };
  for (int round = 0;; ++round) {
    ProbeRound(procs, pending, ended, send);
    if (pending.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(Until(deadline, ExitPollInterval(round)));
  }
  return ended;
}

namespace {

int PidfdOpen(int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Pidfds take only descriptor numbers below this, so that the targets left without one can
// still open their folders for the null signals: with a low limit of open files, the folders
// kept for the signal may hold most of it already.
int PidfdsBelow() {
  constexpr int kReserve = 32;  // the folder of one probe at a time, the log, the report
  return OpenFilesFloor(kReserve);
}

// The pidfds of one wait and the epoll set that watches them. Every descriptor is closed when
// the watch ends, on every way out.
struct PidfdWatch {
  std::vector<Fd> owned;
  int ep = -1;
  std::vector<int> pidfd_of;  // by index into the targets; -1 for none
  size_t watched = 0;         // pidfds in the set whose process has not been seen to end
};

// What became of one target when a pidfd was sought for it.
enum class Armed {
  kWatched,   // its pidfd is in the set
  kEnded,     // it had ended already
  kFallback,  // it is asked with null signals
  kNoPidfds,  // it is asked with null signals, and so are all after it
};

// Opens a pidfd for target `i` and puts it in the set, once the kept folder has shown that
// the PID still names the scanned process.
Armed ArmPidfd(PidfdWatch& w, const ProcTarget& h, size_t i, const SignalRoot& root,
               int pidfds_below) {
  const int pfd = PidfdOpen(h.pid);
  if (pfd >= pidfds_below) {
    // Numbers are handed out lowest first: the ones after it would lie higher still.
    ::close(pfd);
    return Armed::kNoPidfds;
  }
  if (pfd < 0) {
    // ESRCH: nothing holds the PID now, so the scanned process has ended.
    if (errno == ESRCH) return Armed::kEnded;
    // No pidfds on this kernel: none will be had for the others either.
    return errno == ENOSYS ? Armed::kNoPidfds : Armed::kFallback;
  }
  w.owned.emplace_back(pfd);
  w.pidfd_of[i] = pfd;
  MaybeError same = DeliverSignal(h, root, 0);
  if (same && same->IsNotExist()) return Armed::kEnded;
  if (same) return Armed::kFallback;  // the folder refuses the question: ask it again later
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = i;
  if (::epoll_ctl(w.ep, EPOLL_CTL_ADD, pfd, &ev) != 0) return Armed::kFallback;
  ++w.watched;
  return Armed::kWatched;
}

// Arms a pidfd for every target that can have one; the others go to `fallback`, the ones
// found ended already to `ended`.
void ArmAll(PidfdWatch& w, const std::vector<ProcTarget>& procs, const SignalRoot& root,
            std::vector<size_t>& fallback, std::vector<bool>& ended) {
  w.pidfd_of.assign(procs.size(), -1);
  bool pidfds = w.ep >= 0 && root.own_namespace;
  const int pidfds_below = pidfds ? PidfdsBelow() : 0;
  for (size_t i = 0; i < procs.size(); ++i) {
    const ProcTarget& h = procs[i];
    if (!pidfds || h.folder() < 0 || h.pid <= 0) {
      fallback.push_back(i);
      continue;
    }
    switch (ArmPidfd(w, h, i, root, pidfds_below)) {
      case Armed::kWatched:
        break;
      case Armed::kEnded:
        ended[i] = true;
        break;
      case Armed::kNoPidfds:
        pidfds = false;
        fallback.push_back(i);
        break;
      case Armed::kFallback:
        fallback.push_back(i);
        break;
    }
  }
}

// Waits on the set for at most `wait` and marks the processes whose pidfds report their end.
// False when the set cannot be waited on.
bool AwaitPidfds(PidfdWatch& w, std::vector<epoll_event>& events, Clock::duration wait,
                 std::vector<bool>& ended) {
  // Rounded up, so the loop does not spin through the last fraction of a millisecond.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
  const int timeout = static_cast<int>(std::min<int64_t>(ms, 60'000));
  const int n = ::epoll_wait(w.ep, events.data(), static_cast<int>(events.size()), timeout);
  if (n < 0 && errno != EINTR) return false;
  for (int k = 0; k < n; ++k) {
    const size_t i = events[k].data.u64;
    if (ended[i]) continue;
    ended[i] = true;
    --w.watched;
    // The pidfd stays open (closed at the end) but out of the set, so it is not reported
    // again.
    ::epoll_ctl(w.ep, EPOLL_CTL_DEL, w.pidfd_of[i], nullptr);
  }
  return true;
}

}  // namespace

// A pidfd is opened for the PID in the program's own namespace; it then names whatever held
// that PID at that moment. A null signal through the kept folder afterwards proves that this
// was still the scanned process (a folder reaches only its own process, and a PID is not
// handed out again before its holder has ended), so the pidfd names it; when the folder says
// the process has ended, it has. Targets that get no pidfd (no kept folder, a process file
// system of another PID namespace, a kernel without pidfd_open, descriptors exhausted) are
// asked with null signals, like the default does, between the waits on the epoll set; so are
// the targets beyond the descriptors that pidfds may take.
std::vector<bool> LinuxProcSource::WaitForExit(const std::vector<ProcTarget>& procs,
                                               Clock::time_point deadline) {
  const SignalRoot& root = Root();
  std::vector<bool> ended(procs.size(), false);
  std::vector<size_t> fallback;
  PidfdWatch w;
  w.ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (w.ep >= 0) w.owned.emplace_back(w.ep);
  ArmAll(w, procs, root, fallback, ended);

  // A zombie answers null signals, yet has ended as its pidfd would tell.
  auto send = [&root](const ProcTarget& h) -> MaybeError {
    MaybeError err = DeliverSignal(h, root, 0);
    if (!err && AwaitsReaping(h, root)) {
      return Error::FromErrno(ESRCH, "PID " + std::to_string(h.pid) + " awaits reaping");
    }
    return err;
  };
  std::vector<epoll_event> events(std::min<size_t>(std::max<size_t>(w.watched, 1), 1024));
  for (int round = 0;; ++round) {
    ProbeRound(procs, fallback, ended, send);
    if ((w.watched == 0 && fallback.empty()) || Clock::now() >= deadline) break;
    const Clock::duration cap =
        fallback.empty() ? Clock::duration::max() / 2 : Clock::duration(ExitPollInterval(round));
    if (w.watched == 0) {
      std::this_thread::sleep_for(Until(deadline, cap));
      continue;
    }
    if (!AwaitPidfds(w, events, Until(deadline, cap), ended)) break;
  }
  return ended;
}

}  // namespace vantrel
