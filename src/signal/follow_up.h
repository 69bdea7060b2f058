// The follow-up stage: after the signal stage, wait for the signalled processes to end, send
// the ones still running a second signal, and wait again.
//
// `waitForExit` waits up to `wait` for every record in `signalled` to end, through the
// handles the signal stage used (ProcSource::WaitForExit), so a process that takes one of
// their PIDs over is neither waited on nor signalled. With `escalate`, the processes still
// running then get that signal (never the program itself, never a PID of zero or below) and
// are waited on for up to `wait` once more. The outcome lists the records still running at
// the end, by PID. A wait longer than the steady clock can count lasts until its end.
//
// Logging: the counts at info level ("waitForExit: ..."), each process that remains at error
// level with its PID and name, a failed escalation at error level.
//
// Thread-safety: one call at a time per `source`; the records are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/duration.h"
#include "log/logger.h"
#include "platform/system.h"
#include "survey/proc_info.h"
#include "survey/proc_source.h"

namespace vantrel {

struct FollowUpOutcome {
  std::vector<std::shared_ptr<ProcInfo>> remaining;
};

FollowUpOutcome waitForExit(const std::vector<std::shared_ptr<ProcInfo>>& signalled, Duration wait,
                            std::optional<int64_t> escalate, Logger& log, ProcSource& source,
                            const System& sys);

}  // namespace vantrel
