/*
 * Picks one record of a selection in a single pass that holds on to the best so far, and counts
 * the distinct owners among the records.
 */
#include "select/start_order.h"

#include <algorithm>
#include <vector>

namespace vantrel {
namespace {

// Whether `a` should be kept rather than `b`.
bool Beats(const StartRecord& a, const StartRecord& b, StartPick pick) {
  // Comes before the direction of the pick is looked at, so a known start wins for oldest as well
  // as newest.
  if (a.start_ticks.has_value() != b.start_ticks.has_value()) return a.start_ticks.has_value();
  const bool newest = pick == StartPick::kNewest;
  if (a.start_ticks && *a.start_ticks != *b.start_ticks) {
    return newest ? *a.start_ticks > *b.start_ticks : *a.start_ticks < *b.start_ticks;
  }
  return newest ? a.pid > b.pid : a.pid < b.pid;
}

}  // namespace

std::optional<size_t> PickByStart(std::span<const StartRecord> records, StartPick pick) {
  if (records.empty()) return std::nullopt;
  size_t best = 0;
  for (size_t i = 1; i < records.size(); ++i) {
    // Equal records do not beat each other, so the lower index stays.
    if (Beats(records[i], records[best], pick)) best = i;
  }
  return best;
}

size_t PickOwners(std::span<const StartRecord> records) {
  std::vector<uint32_t> owners;
  bool unknown = false;
  for (const StartRecord& r : records) {
    if (!r.euid) {
      // Searched linearly, so the cost grows with records times distinct owners.
      unknown = true;
    } else if (std::find(owners.begin(), owners.end(), *r.euid) == owners.end()) {
      owners.push_back(*r.euid);
    }
  }
  return owners.size() + (unknown ? 1 : 0);
}

}  // namespace vantrel
