// Newest and oldest: which one of a selection a "keep only the newest (oldest)" selector
// keeps, by start time in clock ticks since boot, then by PID.
//
// Pure function; any number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace vantrel {

struct StartRecord {
  int32_t pid = 0;
  std::optional<uint64_t> start_ticks;  // nothing when the stat file could not be read
  std::optional<uint32_t> euid;         // nothing when the status file could not be read
};

enum class StartPick {
  kNewest,  // the latest start; among equal starts the greatest PID
  kOldest,  // the earliest start; among equal starts the smallest PID
};

// The index of the record to keep, or nothing for no records. A record without a start
// time never wins over one with it; among records without one, the PID decides alone. Of
// records equal in both, the first is kept.
std::optional<size_t> PickByStart(std::span<const StartRecord> records, StartPick pick);

// How many effective users the records belong to. Records whose owner is unknown count
// together as one user more: nothing says they are anyone's already counted.
size_t PickOwners(std::span<const StartRecord> records);

}  // namespace vantrel
