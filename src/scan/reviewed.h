// ReviewedProcs: the processes that a reviewed report lists, for the scan's last filter.
//
// A process is known by its PID and its creation time together, so that a PID reused by a
// newer process never passes for the one that was reviewed. Times are compared in whole
// seconds since the epoch, the precision a report shows them with.
//
// Thread-safety: built once, then only read; any number of scan workers may look up at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantrel {

class ReviewedProcs {
 public:
  struct Entry {
    int32_t pid = 0;
    std::optional<int64_t> start;  // seconds since the epoch; absent when the report had none
    bool operator==(const Entry&) const = default;
  };

  enum class Match {
    kListed,     // the PID is listed with this creation time
    kNotListed,  // the PID is not listed at all
    kOtherStart  // the PID is listed, but with another creation time, or the process's is unknown
  };

  ReviewedProcs() = default;
  // Takes the entries over: a long list is not held twice.
  explicit ReviewedProcs(std::vector<Entry> entries);

  Match Find(int32_t pid, const std::optional<std::chrono::system_clock::time_point>& start) const;

  // The number of records listed, duplicates included.
  size_t size() const { return size_; }

  // Every listed PID once, ascending: the only processes the review can select.
  std::vector<int32_t> Pids() const;

  // The same records, in any order.
  bool operator==(const ReviewedProcs&) const = default;

 private:
  // Sorted by PID, then creation time; a listed record without a creation time can match no
  // process.
  std::vector<Entry> entries_;
  size_t size_ = 0;
};

}  // namespace vantrel
