// Waiting for processes to end: the default of every source (null signals on a short,
// backing-off interval) and the Linux source's pollable one (pidfds in one epoll set).
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include "platform/fd.h"
#include "survey/linux_proc_source.h"
#include "survey/proc_source.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// Sends a null signal through `send` to every handle in `pending` (indexes into `procs`),
// marks in `ended` the ones that no longer exist and drops them from `pending`. A PID of zero
// or below addresses a process group or every process, never the one process of a handle:
// it is not asked, and is never seen to end.
template <typename Send>
void ProbeRound(const std::vector<const ProcHandle*>& procs, std::vector<size_t>& pending,
                std::vector<bool>& ended, Send send) {
  std::erase_if(pending, [&](size_t i) {
    if (procs[i]->pid <= 0) return false;
    MaybeError err = send(*procs[i]);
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

std::vector<bool> ProcSource::WaitForExit(const std::vector<const ProcHandle*>& procs,
                                          Clock::time_point deadline) {
  std::vector<bool> ended(procs.size(), false);
  std::vector<size_t> pending;
  for (size_t i = 0; i < procs.size(); ++i) pending.push_back(i);
  auto send = [this](const ProcHandle& h) { return SendSignal(h, 0); };
  for (int round = 0;; ++round) {
    ProbeRound(procs, pending, ended, send);
    if (pending.empty() || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(Until(deadline, ExitPollInterval(round)));
  }
  return ended;
}

namespace {

int PidfdOpen(int32_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Pidfds take only descriptor numbers below this, so that the handles left without one can
// still open their folders for the null signals: with a low limit of open files, the folders
// kept for the signal may hold most of it already.
int PidfdsBelow() {
  constexpr int kReserve = 32;  // the folder of one probe at a time, the log, the report
  return OpenFilesFloor(kReserve);
}

}  // namespace

// A pidfd is opened for the PID in the program's own namespace; it then names whatever held
// that PID at that moment. A null signal through the kept folder afterwards proves that this
// was still the scanned process (a folder reaches only its own process, and a PID is not
// handed out again before its holder has ended), so the pidfd names it; when the folder says
// the process has ended, it has. Handles that get no pidfd (no kept folder, a process file
// system of another PID namespace, a kernel without pidfd_open, descriptors exhausted) are
// asked with null signals, like the default does, between the waits on the epoll set; so are
// the handles beyond the descriptors that pidfds may take.
std::vector<bool> LinuxProcSource::WaitForExit(const std::vector<const ProcHandle*>& procs,
                                               Clock::time_point deadline) {
  const SignalRoot& root = Root();
  std::vector<bool> ended(procs.size(), false);
  std::vector<size_t> fallback;
  // Closed on every way out.
  std::vector<Fd> owned;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  if (ep >= 0) owned.emplace_back(ep);
  std::vector<int> pidfd_of(procs.size(), -1);
  size_t watched = 0;
  bool pidfds = ep >= 0 && root.own_namespace;
  const int pidfds_below = pidfds ? PidfdsBelow() : 0;
  for (size_t i = 0; i < procs.size(); ++i) {
    const ProcHandle& h = *procs[i];
    if (!pidfds || !h.folder.valid() || h.pid <= 0) {
      fallback.push_back(i);
      continue;
    }
    const int pfd = PidfdOpen(h.pid);
    if (pfd >= pidfds_below) {
      // Numbers are handed out lowest first: the ones after it would lie higher still.
      ::close(pfd);
      pidfds = false;
      fallback.push_back(i);
      continue;
    }
    if (pfd < 0) {
      // ESRCH: nothing holds the PID now, so the scanned process has ended.
      if (errno == ESRCH) {
        ended[i] = true;
        continue;
      }
      // No pidfds on this kernel: none will be had for the others either.
      if (errno == ENOSYS) pidfds = false;
      fallback.push_back(i);
      continue;
    }
    owned.emplace_back(pfd);
    pidfd_of[i] = pfd;
    MaybeError same = DeliverSignal(h, root, 0);
    if (same && same->IsNotExist()) {
      ended[i] = true;
      continue;
    }
    if (same) {  // the folder refuses the question: ask it again later
      fallback.push_back(i);
      continue;
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = i;
    if (::epoll_ctl(ep, EPOLL_CTL_ADD, pfd, &ev) != 0) {
      fallback.push_back(i);
      continue;
    }
    ++watched;
  }

  // A zombie answers null signals, yet has ended as its pidfd would tell.
  auto send = [&root](const ProcHandle& h) -> MaybeError {
    MaybeError err = DeliverSignal(h, root, 0);
    if (!err && AwaitsReaping(h, root)) {
      return Error::FromErrno(ESRCH, "PID " + std::to_string(h.pid) + " awaits reaping");
    }
    return err;
  };
  std::vector<epoll_event> events(std::min<size_t>(std::max<size_t>(watched, 1), 1024));
  for (int round = 0;; ++round) {
    ProbeRound(procs, fallback, ended, send);
    if ((watched == 0 && fallback.empty()) || Clock::now() >= deadline) break;
    const Clock::duration cap =
        fallback.empty() ? Clock::duration::max() / 2 : Clock::duration(ExitPollInterval(round));
    if (watched == 0) {
      std::this_thread::sleep_for(Until(deadline, cap));
      continue;
    }
    const auto wait = Until(deadline, cap);
    // Rounded up, so the loop does not spin through the last fraction of a millisecond.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    const int timeout = static_cast<int>(std::min<int64_t>(ms, 60'000));
    const int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
    if (n < 0 && errno != EINTR) break;
    for (int k = 0; k < n; ++k) {
      const size_t i = events[k].data.u64;
      if (ended[i]) continue;
      ended[i] = true;
      --watched;
      // The pidfd stays open (closed at the end) but out of the set, so it is not reported
      // again.
      ::epoll_ctl(ep, EPOLL_CTL_DEL, pidfd_of[i], nullptr);
    }
  }
  return ended;
}

}  // namespace vantrel
