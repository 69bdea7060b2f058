// Shared by the reliability tests that run as the first process of a private PID and mount
// namespace (tests/e2e/isolated.sh): they may start, signal and end processes freely, since
// none of the host's processes is in sight.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_files.h"

namespace vantrel::reliability {

// True when this process is the namespace's first process, as isolated.sh makes it.
inline bool Isolated() { return getpid() == 1; }

inline constexpr const char* kNotIsolated =
    "runs only as the first process of a private PID namespace (through tests/e2e/isolated.sh, "
    "which needs root)";

inline size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++n;
    }
    closedir(d);
    --n;  // the directory's own descriptor
  }
  return n;
}

// A field of /proc/self/status ("Threads", "VmRSS"), as a number.
inline long StatusNumber(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return -1;
}

using testing::ReadWholeFile;

// Reaps every ended child; as the namespace's first process the test inherits orphans.
inline void ReapAll() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

}  // namespace vantrel::reliability
