// The selection options as the scan applies them (ScanFilter::selectors), after the other
// filters and before the review.
//
// Most selectors decide on one record alone (`PassSelectors`, run by the scan's workers).
// Two need every record at once and run after the workers are done (`TreeMembers`, and the
// newest or oldest pick): the tree from the parent IDs of every listed process, those that
// other filters drop included, so that a chain is not broken by a process in its middle.
//
// Each selector that drops a process says why in one debug line.
//
// Thread-safety: `PassSelectors` may run on many records at once; it writes only through the
// logger.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <unordered_set>

#include "args/stage_records.h"
#include "common/logger.h"
#include "linux/proc_source.h"
#include "select/cgroup.h"
#include "select/namespaces.h"
#include "select/process_tree.h"
#include "survey/proc_info.h"

namespace vantrel {

// What the selectors of one scan share, fixed before the workers start.
struct SelectorScope {
  const Selectors& sel;
  Logger& log;
  bool debug;  // display texts are made only for messages that will be written
  // The host's cgroup hierarchy; absent when --cgroup or --unit is not given, or when the
  // program's own cgroup file names none (no process has a cgroup path then).
  std::optional<CgroupHierarchy> hierarchy;
  // The namespace links --ns compares with; null without --ns.
  const NamespaceIds* ns_ref = nullptr;
  // Their source in the debug lines: "those of PID 415", "our own", "the namespace file
  // '/run/netns/a'".
  std::string ns_source;
  // With --terminal: the devpts instance the program sees its pseudo-terminals in (nothing
  // when it cannot tell), and whether the run is root's, which selects a pseudo-terminal's
  // process only when its instance is known to be that one.
  std::optional<uint64_t> own_pts;
  bool root = false;
};

// Whether any selector is given that can only be decided once every record is known.
bool SelectorsAfterPass(const Selectors& sel);

// Whether any selector is given at all.
bool AnySelectors(const Selectors& sel);

// Whether `pi` passes every selector that decides on one record. `reader`, the reader the
// record was read through, reads the cgroup file and the namespace links where they are
// asked for; without it they count as unknown.
bool PassSelectors(const SelectorScope& scope, const ProcInfo& pi, ProcReader* reader);

// Whether a selector names `pi` exactly, so that a root run selects it even when root owns
// it: a PID file that root trusts whole (root's own; one of another owner names only that
// owner's processes) names its PID, or --unit its unit. `reader` reads the cgroup file, as
// for PassSelectors. For a caller that is root; the other selectors still apply.
bool SelectorsNameExactly(const SelectorScope& scope, const ProcInfo& pi, ProcReader* reader);

// The PIDs of the trees below the roots of --tree, from the parent pairs of every listed
// process (pairs with a PID of 0 are skipped: no record was built for them).
std::unordered_set<int32_t> TreeMembers(std::span<const PidParent> pairs,
                                        std::span<const int32_t> roots);

}  // namespace vantrel
