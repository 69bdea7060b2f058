#include "scan/reviewed.h"

#include <algorithm>

namespace vantrel {

ReviewedProcs::ReviewedProcs(const std::vector<Entry>& entries) : size_(entries.size()) {
  entries_.reserve(entries.size());
  for (const Entry& e : entries) entries_.emplace_back(e.pid, e.start);
  std::sort(entries_.begin(), entries_.end());
  entries_.erase(std::unique(entries_.begin(), entries_.end()), entries_.end());
}

ReviewedProcs::Match ReviewedProcs::Find(
    int32_t pid, const std::optional<std::chrono::system_clock::time_point>& start) const {
  const auto first = std::lower_bound(entries_.begin(), entries_.end(), pid,
                                      [](const auto& e, int32_t p) { return e.first < p; });
  if (first == entries_.end() || first->first != pid) return Match::kNotListed;
  if (!start) return Match::kOtherStart;
  const int64_t seconds =
      std::chrono::floor<std::chrono::seconds>(*start).time_since_epoch().count();
  for (auto it = first; it != entries_.end() && it->first == pid; ++it) {
    if (it->second == seconds) return Match::kListed;
  }
  return Match::kOtherStart;
}

}  // namespace vantrel
