// A child process that waits for signals until it is killed, for tests that deliver real
// signals: only the test's own children are ever signalled.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_signal.h"

namespace vantrel::testing {

class Child {
 public:
  // A child waiting for signals, under process name `name` when one is given.
  explicit Child(const char* name = nullptr) {
    int ready[2];
    if (pipe(ready) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      if (name) prctl(PR_SET_NAME, name);
      char c = 1;
      if (write(ready[1], &c, 1) != 1) _exit(1);
      for (;;) pause();
    }
    char c;
    if (read(ready[0], &c, 1) != 1) std::abort();
    close(ready[0]);
    close(ready[1]);
  }
  ~Child() {
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  int32_t pid() const { return pid_; }
  uint64_t Ticks() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::stringstream ss;
    ss << in.rdbuf();
    auto t = process_signal_internal::ParseStartTicks(ss.str());
    EXPECT_TRUE(t.ok());
    return t.ok() ? *t : 0;
  }
  bool Alive() {
    if (reaped_) return false;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == 0) return true;
    reaped_ = true;
    status_ = st;
    return false;
  }
  int WaitTermSig() {
    if (!reaped_) {
      waitpid(pid_, &status_, 0);
      reaped_ = true;
    }
    return WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace vantrel::testing
