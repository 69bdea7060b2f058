// Waiting until started processes carry the name a test selects them by. A child renames
// itself (prctl) or executes its program some time after its parent has its PID; a scan
// before that does not see it under that name.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

// The name of process `pid` (its /proc/PID/comm); empty once it has gone.
inline std::string ProcName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// Waits until every process of `pids` runs under `name` (which the kernel cuts to 15 bytes),
// with one deadline for all; gives those that do not by then.
inline std::vector<pid_t> NotNamedWithin(const std::vector<pid_t>& pids, const std::string& name,
                                         std::chrono::milliseconds timeout) {
  const std::string want = name.substr(0, 15);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<pid_t> late;
  for (pid_t pid : pids) {
    while (ProcName(pid) != want) {
      if (std::chrono::steady_clock::now() >= deadline) {
        late.push_back(pid);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return late;
}

}  // namespace vantrel::testing
