#include "signal/follow_up.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>

#include "common/format.h"
#include "common/signals.h"
#include "scan/scan.h"

namespace vantrel {
namespace {

using Clock = std::chrono::steady_clock;

// A record waited on and signalled, through its PID and its handle (TargetOf); a record
// without a handle is found again by its PID.
using Target = std::shared_ptr<ProcInfo>;

// The moment `wait` from now. A wait beyond what the clock counts (the parser takes up to
// 292 years) lasts until the clock's last moment rather than wrapping into the past.
Clock::time_point DeadlineAfter(Duration wait) {
  const Clock::time_point now = Clock::now();
  const auto span = std::chrono::duration_cast<Clock::duration>(wait);
  if (span > Clock::time_point::max() - now) return Clock::time_point::max();
  return now + span;
}

// Whether `t` names a process by a PID that addresses one process: zero and below address
// process groups or every process.
bool Addressable(const Target& t) { return t->PID > 0; }

// WaitForExit for `handles` in slices, telling `tell` after each how many of them (and of
// the `others` of the round, which are not asked about) still run. Same answers as one call.
// The first ask only looks, without blocking: it tells at once how the wait starts, and what
// asking costs. Asking again arms every pending handle afresh (thousands of pidfds take a
// while), so a slice lasts ten times that cost when that is longer than kWaitSlice: asking
// again never takes more than about a tenth of the wait.
std::vector<bool> WaitInSlices(const std::vector<ProcTarget>& handles, Duration wait, size_t others,
                               size_t total, ProcControl& source,
                               const std::function<void(const WaitProgress&)>& tell) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = DeadlineAfter(wait);
  std::vector<bool> ended(handles.size(), false);
  std::vector<size_t> pending;  // indexes into `handles`, not seen to end
  for (size_t i = 0; i < handles.size(); ++i) pending.push_back(i);
  std::optional<Clock::duration> slice;  // none before the first ask
  for (;;) {
    std::vector<ProcTarget> asked;
    asked.reserve(pending.size());
    for (size_t i : pending) asked.push_back(handles[i]);
    const Clock::time_point now = Clock::now();
    const Clock::duration span = slice.value_or(Clock::duration::zero());
    const Clock::time_point until = deadline - now > span ? now + span : deadline;
    const std::vector<bool> answers = source.WaitForExit(asked, until);
    if (!slice) slice = std::max<Clock::duration>(kWaitSlice, (Clock::now() - now) * 10);
    std::vector<size_t> still;
    for (size_t k = 0; k < pending.size(); ++k) {
      if (k < answers.size() && answers[k]) {
        ended[pending[k]] = true;
      } else {
        still.push_back(pending[k]);
      }
    }
    pending = std::move(still);
    const bool over = pending.empty() || Clock::now() >= deadline;
    tell({Clock::now() - start, wait, pending.size() + others, total, over});
    if (over) return ended;
  }
}

// Waits up to `wait` for `targets` and keeps the ones still running. Those without a PID
// that addresses one process are not asked about and are kept. With `events` telling of the
// wait, `total` is what its reports count the running ones against.
std::vector<Target> WaitRound(std::vector<Target> targets, Duration wait, ProcControl& source,
                              size_t total = 0, const SignalEvents* events = nullptr) {
  std::vector<ProcTarget> procs;
  std::vector<size_t> asked;  // indexes into `targets`, in the order of `procs`
  procs.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!Addressable(targets[i])) continue;
    procs.push_back(TargetOf(*targets[i]));
    asked.push_back(i);
  }
  std::vector<bool> ended(targets.size(), false);
  const bool told = events && events->waiting;
  if (!procs.empty()) {
    const std::vector<bool> answers = told
                                          ? WaitInSlices(procs, wait, targets.size() - procs.size(),
                                                         total, source, events->waiting)
                                          : source.WaitForExit(procs, DeadlineAfter(wait));
    for (size_t k = 0; k < asked.size() && k < answers.size(); ++k) ended[asked[k]] = answers[k];
  } else if (told) {
    events->waiting({Duration::zero(), wait, targets.size(), total, true});
  }
  std::vector<Target> left;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (!ended[i]) left.push_back(std::move(targets[i]));
  }
  return left;
}

// Whether no signal may reach `t`: a PID that addresses no one process, the program itself,
// or one of its ancestors. Said at debug level.
bool NoEscalation(const Target& t, const SignalNum& num, ProcControl& source,
                  const Ancestry& ancestry, Logger& log) {
  const Spared why = Addressable(t) ? WhySpared(TargetOf(*t), source, ancestry) : Spared::kNone;
  if (!Addressable(t) || why == Spared::kOwnProcess) {
    log.Debug("waitForExit: Refusing to send signal %d to PID %d.", num, t->PID);
    return true;
  }
  if (why == Spared::kAncestor) {
    log.Debug(
        "waitForExit: Refusing to send signal %d to PID %d; it is an ancestor of our own "
        "process.",
        num, t->PID);
    return true;
  }
  return false;
}

enum class OwnerNow { kOther, kRoot, kGone };

// The scan's root rule, asked again of the process as it is now.
OwnerNow AskOwner(const Target& t, ProcControl& source, const AccountDb& accounts, Logger& log) {
  Result<std::array<uint32_t, 4>> ids = source.CurrentUids(TargetOf(*t));
  if (!ids) {
    if (ids.error().IsNotExist()) return OwnerNow::kGone;
    // Unknown IDs are root's under the rule, as in the scan.
    log.Err("waitForExit: Not escalating to PID %d; could not read its owner: %v", t->PID,
            ids.error());
    return OwnerNow::kRoot;
  }
  const std::array<uint32_t, 4>& u = *ids;
  const std::optional<ProcUIDs> uids = ProcUIDs{{u[0]}, {u[1]}, {u[2]}, {u[3]}};
  if (filterRoot(uids, uids->Effective.String(accounts))) {
    log.Info("waitForExit: Not escalating to PID %d; it is now owned by root.", t->PID);
    return OwnerNow::kRoot;
  }
  return OwnerNow::kOther;
}

// What an escalation left: the processes to wait on again, how many of the others had ended
// before their signal, and how many the signal reached.
struct Escalated {
  std::vector<Target> waited;
  size_t gone = 0;
  size_t sent = 0;
};

Escalated EscalateTo(std::vector<Target> left, int64_t sig, const FollowUpPlan& plan,
                     const FollowUpReach& reach, const FollowUpTell& tell) {
  Logger& log = tell.log;
  const SignalEvents* events = tell.events;
  const SignalNum num{sig};
  Escalated out;
  for (Target& t : left) {
    if (NoEscalation(t, num, reach.source, reach.ancestry, log)) {
      out.waited.push_back(std::move(t));  // still running, and left so
      continue;
    }
    if (!plan.force_allow_root) {
      const OwnerNow owner = AskOwner(t, reach.source, reach.accounts, log);
      if (owner == OwnerNow::kGone) {
        ++out.gone;
        continue;
      }
      if (owner == OwnerNow::kRoot) {
        out.waited.push_back(std::move(t));  // left alone, and waited on with the others
        continue;
      }
    }
    MaybeError err = reach.source.SendSignal(TargetOf(*t), sig);
    if (err && err->IsNotExist()) {
      ++out.gone;  // ended between the wait and the signal
      continue;
    }
    if (err) {
      log.Err("waitForExit: Received error sending signal '%d' to PID '%d': %v", num, t->PID, *err);
      if (events && events->refused) events->refused(*t, sig, *err);
    } else {
      ++out.sent;
      if (events && events->delivered) events->delivered(*t, sig);
    }
    out.waited.push_back(std::move(t));
  }
  log.Info("waitForExit: Escalated with signal '%v' ('%#v') to %d processes still running.", num,
           num, out.sent);
  return out;
}

}  // namespace

FollowUpOutcome waitForExit(const std::vector<std::shared_ptr<ProcInfo>>& signalled,
                            const FollowUpPlan& plan, const FollowUpReach& reach,
                            const FollowUpTell& tell) {
  Logger& log = tell.log;
  const Duration wait = plan.wait;
  std::vector<Target> targets;
  for (const auto& rec : signalled) {
    if (!rec) continue;
    targets.push_back(rec);
  }
  const size_t total = targets.size();
  log.Info("waitForExit: Waiting up to %v for %d signalled processes to end.", wait, total);
  std::vector<Target> left = WaitRound(std::move(targets), wait, reach.source, total, tell.events);
  log.Info("waitForExit: %d of %d processes ended within %v; %d still running.",
           total - left.size(), total, wait, left.size());

  size_t escalated_to = 0;
  if (plan.escalate && !left.empty()) {
    const Duration again = plan.escalate->wait.value_or(wait);
    Escalated escalated = EscalateTo(std::move(left), plan.escalate->sig, plan, reach, tell);
    escalated_to = escalated.sent;
    const size_t before = escalated.waited.size();
    left = WaitRound(std::move(escalated.waited), again, reach.source, total, tell.events);
    log.Info("waitForExit: %d of %d processes ended within %v after the escalation.",
             before - left.size() + escalated.gone, before + escalated.gone, again);
  }

  log.Info("waitForExit: %d of %d signalled processes remain.", left.size(), total);
  // By PID: the order of delivery means nothing to a reader.
  std::sort(left.begin(), left.end(),
            [](const Target& a, const Target& b) { return a->PID < b->PID; });
  FollowUpOutcome outcome;
  outcome.escalated = escalated_to;
  for (Target& t : left) {
    log.Err("waitForExit: Process %d ('%s') is still running.", t->PID, t->Name.value_or(""));
    outcome.remaining.push_back(std::move(t));
  }
  return outcome;
}

}  // namespace vantrel
