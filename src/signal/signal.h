// The signal stage: one signal to every selected process, concurrently.
//
// `sendSignal` delivers `sig` through `source` to the process behind each record, never to
// the program's own process (ProcControl::IsOwnProcess) nor to one of its ancestors
// (`ancestry`, read from `source` when not given; see signal/ancestry.h): each of those is
// skipped with a debug line, and is neither an error nor signalled. A process that has exited since
// the scan, or whose PID now belongs to another process, is logged and forgiven; every other failed
// delivery (permission refused, a signal number the system rejects, ...) is logged and collected.
// The outcome's error is absent when nothing was collected, otherwise one error whose text is the
// collected errors' texts joined by "\n", in the order the deliveries finished.
//
// The outcome also lists the records whose delivery succeeded. Their handles still reach
// exactly the processes that were signalled, for as long as the records are kept
// (ProcHandle::folder), so that a later stage can follow up on them without ever reaching a
// process that took one of their PIDs over.
//
// Thread-safety: the records and `sig` are only read; `log` and `source` must be safe
// for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/logger.h"
#include "linux/proc_source.h"
#include "signal/ancestry.h"
#include "signal/signal_events.h"
#include "survey/proc_info.h"

namespace vantrel {

struct SignalOutcome {
  MaybeError err;
  // In the order the deliveries finished.
  std::vector<std::shared_ptr<ProcInfo>> signalled;
};

// `events`, when given, hears of each delivery that succeeded (SignalEvents::delivered), from
// the worker that made it.
SignalOutcome sendSignal(const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs,
                         int64_t sig, Logger& log, ProcControl& source, const Ancestry& ancestry,
                         const SignalEvents* events = nullptr);
SignalOutcome sendSignal(const std::optional<std::vector<std::shared_ptr<ProcInfo>>>& procs,
                         int64_t sig, Logger& log, ProcControl& source);

}  // namespace vantrel
