// What the signal stage and the follow-up tell a caller while they run, for a person to see
// it happen (cli's --echo and the progress of the wait). They tell; they never decide: what
// is signalled and waited on is the same with or without a listener.
//
// Thread-safety: `delivered` and `refused` are called from the signal stage's workers, many
// at once, so they must be safe for concurrent use; `waiting` only from the thread that waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "common/duration.h"
#include "common/error.h"
#include "survey/proc_info.h"

namespace vantrel {

// How one round of the follow-up's wait stands.
struct WaitProgress {
  Duration elapsed;    // since the round began
  Duration wait;       // the round's whole wait
  size_t running = 0;  // of the processes this round waits on, those not seen to end yet
  size_t total = 0;    // every process the follow-up took on
  bool done = false;   // the round is over: its last report
};

struct SignalEvents {
  // A signal reached the process of `rec`: each successful delivery of the signal stage, and
  // each escalation of the follow-up. Unset: nobody is told.
  std::function<void(const ProcInfo& rec, int64_t sig)> delivered;
  // The system refused to deliver a signal to the process of `rec` (the process still runs: a
  // process that is gone is no refusal), in the signal stage or in an escalation. Unset:
  // nobody is told.
  std::function<void(const ProcInfo& rec, int64_t sig, const Error& error)> refused;
  // Set, the follow-up waits in slices of kWaitSlice rather than in one piece and tells how
  // the wait stands after each slice, and once more when the round is over.
  std::function<void(const WaitProgress&)> waiting;
};

// The longest stretch the wait blocks for while someone is told of its progress.
inline constexpr std::chrono::milliseconds kWaitSlice{100};

}  // namespace vantrel
