// A System with settable identity, clock and zone, and a zone of one fixed offset.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "common/time_text.h"
#include "linux/system.h"

namespace vantrel::testing {

// A zone that is always `offset` seconds east of UTC and named `abbreviation` (empty: no
// name of its own), so that a test's local times do not depend on the host's zone.
class FixedZone final : public Zone {
 public:
  FixedZone(int64_t offset, std::string abbreviation)
      : offset_(offset), abbreviation_(std::move(abbreviation)) {}

  ZoneTime At(int64_t seconds) const override {
    ZoneTime z = UtcTime(seconds + offset_);
    z.offset = offset_;
    z.abbreviation = abbreviation_;
    return z;
  }

 private:
  int64_t offset_;
  std::string abbreviation_;
};

// UTC, as a host with TZ=UTC names it.
inline const Zone& UtcZone() {
  static const FixedZone zone(0, "UTC");
  return zone;
}

class FakeSystem final : public System {
 public:
  uint32_t uid = 0, euid = 0, egid = 0;
  int32_t pid = 1;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  const Zone* zone = nullptr;  // null: the host's

  uint32_t Getuid() const override { return uid; }
  uint32_t Geteuid() const override { return euid; }
  uint32_t Getegid() const override { return egid; }
  int32_t Getpid() const override { return pid; }
  std::chrono::system_clock::time_point Now() const override { return now; }
  const Zone& LocalZone() const override { return zone != nullptr ? *zone : System::LocalZone(); }
};

}  // namespace vantrel::testing
