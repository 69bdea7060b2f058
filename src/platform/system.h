// The process's own identity and clock, behind an interface so that tests can pretend to
// be another user or another time.
#pragma once

#include <chrono>
#include <cstdint>

namespace vantrel {

class System {
 public:
  virtual ~System() = default;
  virtual uint32_t Getuid() const = 0;
  virtual uint32_t Geteuid() const = 0;
  virtual uint32_t Getegid() const = 0;
  virtual int32_t Getpid() const = 0;
  virtual std::chrono::system_clock::time_point Now() const = 0;
};

class LinuxSystem final : public System {
 public:
  uint32_t Getuid() const override;
  uint32_t Geteuid() const override;
  uint32_t Getegid() const override;
  int32_t Getpid() const override;
  std::chrono::system_clock::time_point Now() const override;
};

}  // namespace vantrel
