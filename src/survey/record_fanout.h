// One piece of work per process on the bounded pool (FanOut, common/fanout.h), and what the
// pieces yield sorted into the records, the errors and, for a caller that has them, one kind
// of its own (`Side`): the split that the scan and the signal stage both need.
//
// Each kind keeps the order in which its work finished; the errors are collected into one
// aggregate, as every stage that fans out reports them.
//
// Thread-safety: as FanOut: `fn` runs on many threads at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "common/error.h"
#include "common/fanout.h"
#include "survey/proc_info.h"

namespace vantrel {

// What one piece yields: an error that is counted, a record, or the caller's own kind.
template <class Side = std::monostate>
using RecordYield = std::variant<Error, std::shared_ptr<ProcInfo>, Side>;

template <class Side = std::monostate>
struct FannedOut {
  std::vector<std::shared_ptr<ProcInfo>> records;
  std::vector<Side> side;
  ErrorAggregate errors;
};

// Calls `fn(i)` for every i in [0, n) and sorts what the calls yielded; an empty optional
// yields nothing.
template <class Side = std::monostate, class F>
FannedOut<Side> FanOutRecords(size_t n, F&& fn) {
  std::vector<RecordYield<Side>> items = FanOut<RecordYield<Side>>(n, std::forward<F>(fn));
  FannedOut<Side> out;
  out.records.reserve(items.size());
  for (RecordYield<Side>& item : items) {
    if (auto* e = std::get_if<Error>(&item)) {
      out.errors.Add(std::move(*e));
    } else if (auto* rec = std::get_if<std::shared_ptr<ProcInfo>>(&item)) {
      out.records.push_back(std::move(*rec));
    } else {
      out.side.push_back(std::move(std::get<Side>(item)));
    }
  }
  return out;
}

}  // namespace vantrel
