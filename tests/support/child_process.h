// Child processes for tests that deliver real signals: only the test's own children are ever
// signalled, every wait for one has a deadline, and no child outlives its test.
//
// A child ends on every way out of the test: the object's destructor kills and reaps it, and
// should the test process die first (a failed assertion that aborts, a time limit that kills
// it), the kernel kills the child too (PR_SET_PDEATHSIG).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "linux/fd.h"
#include "linux/proc_files.h"
#include "linux/proc_signal.h"
#include "support/child_wait.h"

namespace vantrel::testing {

class Child {
 public:
  // A child waiting for signals, under process name `name` when one is given.
  explicit Child(const char* name = nullptr) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) std::abort();
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      DieWithParent(parent);
      if (name) ::prctl(PR_SET_NAME, name);
      char c = 1;
      if (::write(ready[1], &c, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    // With our end of the pipe closed, a child that dies before it is ready ends the read.
    ::close(ready[1]);
    pollfd p{ready[0], POLLIN, 0};
    char c;
    const bool up = ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    if (!up) ADD_FAILURE() << "child " << pid_ << " did not start within 10 s";
  }
  ~Child() {
    if (!reaped_) KillAndReap(pid_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int32_t pid() const { return pid_; }

  // The child's start ticks, as the scan records them.
  uint64_t Ticks() const {
    const std::string path = "/proc/" + std::to_string(pid_);
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    procfs::ReadBuffer buf;
    auto t = ReadStartTicks(dir.get(), path, buf);
    EXPECT_TRUE(t.ok()) << t.error().text();
    return t.ok() ? *t : 0;
  }

  // A descriptor of the child's folder in the program's /proc, as the scan keeps it.
  Fd Folder() const {
    return Fd(
        ::open(("/proc/" + std::to_string(pid_)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  bool Alive() {
    if (reaped_) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == 0) return true;
    reaped_ = true;
    status_ = st;
    return false;
  }

  // The signal that ended the child, 0 when it ended otherwise. A child that has not ended
  // within `timeout` fails the test and is killed; the result is then -1.
  int WaitTermSig(std::chrono::milliseconds timeout = kChildDeadline) {
    if (!reaped_) {
      std::optional<int> st = WaitOrKill(pid_, timeout);
      reaped_ = true;
      if (!st) return -1;
      status_ = *st;
    }
    return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace vantrel::testing
