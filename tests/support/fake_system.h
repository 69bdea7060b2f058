// A System with settable identity and clock.
#pragma once

#include "linux/system.h"

namespace vantrel::testing {

// Answers identity and time queries from public fields that a test sets directly; OpenAt is not
// overridden, so opens still take System's own path.
class FakeSystem final : public System {
 public:
  uint32_t uid = 0, euid = 0, egid = 0;
  int32_t pid = 1;
  // Sampled once at construction, so time stands still until a test assigns another value.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

  uint32_t Getuid() const override { return uid; }
  uint32_t Geteuid() const override { return euid; }
  uint32_t Getegid() const override { return egid; }
  int32_t Getpid() const override { return pid; }
  std::chrono::system_clock::time_point Now() const override { return now; }
};

}  // namespace vantrel::testing
