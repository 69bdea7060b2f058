// The program's own ancestors: its parent, the parent's parent, and so on, which a run never
// signals, in the same way it never signals itself. A filter on the command line easily
// matches the shell or the script that started the program; signalling it would end the
// very run that asked. They stay in the selection and the report: only the deliveries skip
// them.
//
// `ReadAncestry` reads the chain once, through the source (ProcControl::AncestryStart and
// ParentPid) and the walk of select/process_tree.h: nearest first, without PID 1 (which the
// kernel shields from the signals it does not handle, and which `-R -n '^systemd$' -s HUP`
// must still reach), bounded, and ending on a loop. A run reads it once and hands the same
// chain to every stage, so that they agree on what was spared.
//
// `WhySpared` is the one rule of what no run signals, the program itself or one of its
// ancestors, which the signal stage, the follow-up's escalation and the newest or oldest pick
// all pass over (the pick through the predicate the driver binds, SparedBy).
//
// `SelectsOthers` tells whether a selection holds a process that is neither the program
// itself (ProcControl::IsOwnProcess) nor one of its ancestors: what a run that must match
// something asks. `Unspared` keeps those processes.
//
// Thread-safety: an Ancestry is read-only once made; ReadAncestry asks the source on the
// calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "linux/proc_source.h"
#include "survey/proc_info.h"

namespace vantrel {

struct Ancestry {
  std::vector<int32_t> pids;  // nearest first

  // Whether the process `proc` names is one of them, by the PID a delivery uses.
  bool Contains(const ProcTarget& proc) const;
};

Ancestry ReadAncestry(ProcControl& source);

// Why every delivery passes over a process; kNone when none does.
enum class Spared : uint8_t {
  kNone,
  kOwnProcess,  // the program itself (ProcControl::IsOwnProcess)
  kAncestor,    // one of `ancestry`
};

// Asked of the target a delivery reaches, the program itself first.
Spared WhySpared(const ProcTarget& proc, ProcControl& source, const Ancestry& ancestry);

// WhySpared as a predicate, for a stage that needs only whether (the pick): it refers to
// `source` and `ancestry`, which must outlive it.
std::function<bool(const ProcTarget&)> SparedBy(ProcControl& source, const Ancestry& ancestry);

bool SelectsOthers(const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs,
                   ProcControl& source, const Ancestry& ancestry);

// The records of `procs` that a delivery would reach, in their order: neither the program
// itself nor one of its ancestors, and no null record. What a run that lists, counts or waits
// shows and waits on, so that it is what the same run with a signal would signal.
std::vector<std::shared_ptr<ProcInfo>> Unspared(
    const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs, ProcControl& source,
    const Ancestry& ancestry);

}  // namespace vantrel
