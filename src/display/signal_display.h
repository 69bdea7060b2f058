// What a person sees of the signal stage and the follow-up while they run: with --echo a
// line per delivery, escalation and process that remains on standard output, and one per
// refused delivery on standard error; when the follow-up waits and standard error is a
// terminal, the progress line there and the summary once it is over. Without either, nobody
// listens (no event is set) and the stages run as they always have.
//
// Thread-safety: the events it hands the stages are safe where SignalEvents says they must
// be (the deliveries' events from many workers at once, through the LineWriters); FollowedUp
// belongs to the thread that waited.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>

#include "display/echo.h"
#include "display/progress.h"
#include "signal/follow_up.h"
#include "signal/signal_events.h"

namespace vantrel {

// What the run asked to see, and where its standard error stands.
struct SignalDisplayOptions {
  bool echo = false;       // --echo
  bool signalled = false;  // a signal is sent; otherwise the run only waits
  bool waits = false;      // --wait
  // Standard error as a terminal, where the wait shows its progress, and whether standard
  // output is a terminal as well, where the echo lines and the line shown in place on
  // standard error could meet.
  bool err_is_terminal = false;
  size_t err_width = 0;  // its columns; 0 when it tells none
  bool out_is_terminal = false;
};

class SignalDisplay {
 public:
  // `lines` and `err_lines` are the writers of standard output's and standard error's
  // lines: with --echo, those not made yet are made here, on `out` and `err`. `err` takes
  // the progress line and the summary.
  SignalDisplay(const SignalDisplayOptions& options, std::optional<LineWriter>& lines,
                std::optional<LineWriter>& err_lines, std::ostream& out, std::ostream& err);
  SignalDisplay(const SignalDisplay&) = delete;
  SignalDisplay& operator=(const SignalDisplay&) = delete;

  // What the stages tell; valid for as long as the display is.
  const SignalEvents* events() const { return &events_; }

  // The follow-up is over: the processes that remain, and the summary. `followed`: the
  // processes signalled, or waited on by a run that sends no signal.
  void FollowedUp(size_t followed, const FollowUpOutcome& follow);

 private:
  void ShowWait(const WaitProgress& p);

  std::ostream& err_;
  SignalEvents events_;
  const bool shared_terminal_;       // standard output is a terminal as well
  const bool echo_;                  // --echo: lines_ and err_lines_ are set
  const bool signalled_;             // a signal was sent; else the run only waits
  LineWriter* lines_ = nullptr;      // standard output's lines, when any are written
  LineWriter* err_lines_ = nullptr;  // standard error's lines, when any are written
  std::optional<ProgressLine> progress_;
};

}  // namespace vantrel
