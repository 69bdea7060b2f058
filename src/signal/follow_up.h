// The follow-up stage: after the signal stage, wait for the signalled processes to end, send
// the ones still running a second signal, and wait again.
//
// `waitForExit` follows its plan (FollowUpPlan): it waits up to `wait` for every record in
// `signalled` to end, through the handles the signal stage used (ProcControl::WaitForExit),
// so a process that takes one of their PIDs over is neither waited on nor signalled. With
// `escalate`, the processes still running then get that signal (never a process the rule of
// signal/ancestry.h spares, WhySpared with the reach's `ancestry`, never a PID of zero or
// below) and are waited on for up to `wait` once more. The signal stage signals no ancestor, so
// none comes here to be waited on; the second wait lasts as long as the escalation says. The
// outcome lists the records still running at the end, by PID. A wait longer than the steady clock
// can count lasts until its end. A record with a PID of zero or below is never handed to the
// source, to wait on or to signal; it cannot be seen to end, so it remains.
//
// A process may have become root's since the scan (by executing a set-user-ID program).
// Unless the plan's `force_allow_root` (-R) is set, each process is therefore asked for its user
// IDs again right before its escalation (ProcControl::CurrentUids) and put through the scan's
// root rule (filterRoot, with the account name from the reach's `accounts`): one that is root's
// now, or whose IDs can no longer be read, is not escalated to and is waited on with the others.
//
// Logging: the counts at info level ("waitForExit: ..."), each process that remains at error
// level with its PID and name, a failed escalation at error level, an escalation withheld
// from a process that is now root's at info level (one whose IDs cannot be read at error
// level).
//
// Thread-safety: one call at a time per `source`; the records are only read.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "common/duration.h"
#include "common/logger.h"
#include "linux/accounts.h"
#include "linux/proc_source.h"
#include "signal/ancestry.h"
#include "signal/signal_events.h"
#include "survey/proc_info.h"

namespace vantrel {

// The second signal for the processes still running after the wait, and how long to wait
// after it: as long as the first wait when not given.
struct Escalation {
  // Implicit: a signal number alone is an escalation that waits as long as the first wait.
  Escalation(int64_t signal, std::optional<Duration> after = std::nullopt)  // NOLINT
      : sig(signal), wait(after) {}
  int64_t sig;
  std::optional<Duration> wait;
};

struct FollowUpOutcome {
  std::vector<std::shared_ptr<ProcInfo>> remaining;
  size_t escalated = 0;  // the processes the escalation reached
};

// What the follow-up is to do.
struct FollowUpPlan {
  Duration wait{};
  std::optional<Escalation> escalate;
  bool force_allow_root = false;  // -R: escalate to a process that is root's now, too
};

// What the follow-up acts through: the processes, the accounts of the root rule, and the
// program's ancestors that no escalation reaches. Each must outlive the call.
struct FollowUpReach {
  ProcControl& source;
  const AccountDb& accounts;
  const Ancestry& ancestry;
};

// Whom the follow-up tells. `events`, when given, hears of each escalation that reached its
// process (SignalEvents::delivered) and, with SignalEvents::waiting set, of the wait's
// progress: each round then asks the source once without blocking, then in slices of
// kWaitSlice (or of ten times what that first ask took, when longer) about the processes not
// seen to end, and tells after each ask. What is waited on and signalled stays the same.
struct FollowUpTell {
  Logger& log;
  const SignalEvents* events = nullptr;
};

FollowUpOutcome waitForExit(const std::vector<std::shared_ptr<ProcInfo>>& signalled,
                            const FollowUpPlan& plan, const FollowUpReach& reach,
                            const FollowUpTell& tell);

}  // namespace vantrel
