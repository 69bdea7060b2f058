// The test process's soft open-files limit, set for a scope and put back after it, and the
// descriptors the process holds.
//
//   const SoftFileLimit low(256);                              // exactly 256
//   const SoftFileLimit low(SoftFileLimit::LeavingFree(40));   // 40 numbers free under it now
//   if (!low.set()) GTEST_SKIP() << "...";
//
// A limit above the hard one is never tried. Descriptors held above a lowered limit (a test
// runner's) stay open.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

namespace vantrel::testing {

// The numbers of this process's open descriptors, the one that reads them left out.
inline std::set<int> OpenFds() {
  std::set<int> fds;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) {
    ADD_FAILURE() << "/proc/self/fd: " << std::strerror(errno);
    return fds;
  }
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') fds.insert(std::atoi(e->d_name));
  }
  fds.erase(::dirfd(d));
  ::closedir(d);
  return fds;
}

inline rlim_t SoftFileLimitNow() {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

class SoftFileLimit {
 public:
  explicit SoftFileLimit(rlim_t soft) : soft_(soft) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit lim = old_;
    lim.rlim_cur = soft;
    set_ = soft <= old_.rlim_max && ::setrlimit(RLIMIT_NOFILE, &lim) == 0;
  }
  ~SoftFileLimit() {
    if (set_ && ::setrlimit(RLIMIT_NOFILE, &old_) != 0) {
      ADD_FAILURE() << "could not restore the open-files limit: " << std::strerror(errno);
    }
  }
  SoftFileLimit(const SoftFileLimit&) = delete;
  SoftFileLimit& operator=(const SoftFileLimit&) = delete;

  // The soft limit under which exactly `free` numbers are free now.
  static rlim_t LeavingFree(int free) {
    const std::set<int> open = OpenFds();
    rlim_t limit = 0;
    for (int left = free; left > 0; ++limit) left -= open.count(static_cast<int>(limit)) == 0;
    return limit;
  }

  bool set() const { return set_; }
  // Set, and no higher than the limit before.
  bool lowered() const { return set_ && soft_ <= old_.rlim_cur; }
  rlim_t hard() const { return old_.rlim_max; }

 private:
  rlim_t soft_;
  rlimit old_{};
  bool set_ = false;
};

}  // namespace vantrel::testing
