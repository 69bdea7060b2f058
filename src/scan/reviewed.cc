/*
 * Keeps the reviewed records in one vector sorted by PID and then start time, an order the
 * constructor sets up and both lookups depend on. Find reaches a PID's first record by binary
 * search and walks its run comparing times; Pids drops repeats by looking only at the last PID
 * added.
 */
#include "scan/reviewed.h"

#include <algorithm>
#include <utility>

namespace vantrel {

// size_ is read after entries_ is filled, as the members are declared in that order, and before
// duplicates are erased.
ReviewedProcs::ReviewedProcs(std::vector<Entry> entries)
    : entries_(std::move(entries)), size_(entries_.size()) {
  auto key = [](const Entry& e) { return std::make_pair(e.pid, e.start); };
  std::sort(entries_.begin(), entries_.end(),
            [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
  entries_.erase(std::unique(entries_.begin(), entries_.end(),
                             [&](const Entry& a, const Entry& b) { return key(a) == key(b); }),
                 entries_.end());
}

ReviewedProcs::Match ReviewedProcs::Find(
    int32_t pid, const std::optional<std::chrono::system_clock::time_point>& start) const {
  const auto first = std::lower_bound(entries_.begin(), entries_.end(), pid,
                                      [](const Entry& e, int32_t p) { return e.pid < p; });
  if (first == entries_.end() || first->pid != pid) return Match::kNotListed;
  if (!start) return Match::kOtherStart;
  // Rounds down, not towards zero: half a second before the epoch gives -1, not 0.
  const int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(*start).time_since_epoch().count();
  for (auto it = first; it != entries_.end() && it->pid == pid; ++it) {
    if (it->start == seconds) return Match::kListed;
  }
  return Match::kOtherStart;
}

std::vector<int32_t> ReviewedProcs::Pids() const {
  std::vector<int32_t> pids;
  pids.reserve(entries_.size());
  for (const Entry& e : entries_) {
    if (pids.empty() || pids.back() != e.pid) pids.push_back(e.pid);
  }
  return pids;
}

}  // namespace vantrel
