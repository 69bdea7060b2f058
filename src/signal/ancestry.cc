/*
 * Reads the program's chain of parent PIDs, then tests processes against it and against the
 * program itself. Both list functions and the predicate go through WhySpared, so they cannot
 * disagree. The chain is read beforehand and passed in; an empty one spares the program alone.
 */
#include "signal/ancestry.h"

#include <algorithm>

#include "select/process_tree.h"

namespace vantrel {
namespace {

bool IsSpared(const ProcInfo& rec, ProcControl& source, const Ancestry& ancestry) {
  return WhySpared(TargetOf(rec), source, ancestry) != Spared::kNone;
}

}  // namespace

Spared WhySpared(const ProcTarget& proc, ProcControl& source, const Ancestry& ancestry) {
  // Comes first because the follow-up logs a different refusal for each reason.
  if (source.IsOwnProcess(proc)) return Spared::kOwnProcess;
  if (ancestry.Contains(proc)) return Spared::kAncestor;
  return Spared::kNone;
}

std::function<bool(const ProcTarget&)> SparedBy(ProcControl& source, const Ancestry& ancestry) {
  return [&source, &ancestry](const ProcTarget& proc) {
    return WhySpared(proc, source, ancestry) != Spared::kNone;
  };
}

bool Ancestry::Contains(const ProcTarget& proc) const {
  return std::find(pids.begin(), pids.end(), proc.pid) != pids.end();
}

Ancestry ReadAncestry(ProcControl& source) {
  Ancestry out;
  const std::optional<int32_t> self = source.AncestryStart();
  if (!self) return out;
  // The start is not part of the result: parents 4242 → 300 → 200 → 1 give {300, 200}.
  out.pids = AncestorChain(*self, [&source](int32_t pid) { return source.ParentPid(pid); });
  return out;
}

bool SelectsOthers(const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs,
                   ProcControl& source, const Ancestry& ancestry) {
  if (!procs) return false;
  return std::any_of(procs->begin(), procs->end(), [&](const std::shared_ptr<ProcInfo>& rec) {
    // The null test must precede the dereference; a null record counts as no process.
    return rec && !IsSpared(*rec, source, ancestry);
  });
}

std::vector<std::shared_ptr<ProcInfo>> Unspared(
    const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs, ProcControl& source,
    const Ancestry& ancestry) {
  std::vector<std::shared_ptr<ProcInfo>> out;
  if (!procs) return out;
  out.reserve(procs->size());
  for (const auto& rec : *procs) {
    // Copies the pointer, so the result shares its records with `procs`.
    if (rec && !IsSpared(*rec, source, ancestry)) out.push_back(rec);
  }
  return out;
}

}  // namespace vantrel
