// Waiting for a forked child with a deadline, and making sure it ends: for every test that
// forks. A wait that passes its deadline reports it and never hangs the test.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>

namespace vantrel::testing {

// How long a test waits for a child to end after signalling it.
inline constexpr std::chrono::seconds kChildDeadline{20};

// Waits until child `pid` has ended and stores its wait status in `*status`; false when it
// has not ended within `timeout` (the child is then left as it is).
inline bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (auto pause = std::chrono::microseconds(200);;) {
    const pid_t got = ::waitpid(pid, status, WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(10)) pause *= 2;
  }
}

// Kills child `pid` and reaps it. A child that cannot be reaped within the deadline fails the
// test instead of hanging it.
inline void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  if (!WaitForExit(pid, kChildDeadline, &status)) {
    ADD_FAILURE() << "child " << pid << " was not reaped within " << kChildDeadline.count()
                  << " s of SIGKILL";
  }
}

// The wait status of child `pid` once it has ended. A child still running after `timeout`
// fails the test, is killed and reaped, and gives nothing.
inline std::optional<int> WaitOrKill(pid_t pid,
                                     std::chrono::milliseconds timeout = kChildDeadline) {
  int status = 0;
  if (WaitForExit(pid, timeout, &status)) return status;
  ADD_FAILURE() << "child " << pid << " did not end within " << timeout.count() << " ms";
  KillAndReap(pid);
  return std::nullopt;
}

// Makes the calling child die with its parent; call first thing in a forked child. Ends the
// child at once when the parent is already gone.
inline void DieWithParent(pid_t parent) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(1);
}

}  // namespace vantrel::testing
