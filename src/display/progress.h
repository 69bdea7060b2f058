// The wait as a person at a terminal sees it: one line on standard error that is rewritten
// in place while the follow-up waits, and the summary once it is over.
//
// The texts are pure functions. A ProgressLine belongs to the one thread that waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

#include "common/duration.h"

namespace vantrel {

// "waiting 12s of 30s: 3 of 10 still running": the time waited so far in whole seconds, the
// whole wait, and how many of the processes followed have not ended.
std::string ProgressText(Duration elapsed, Duration wait, size_t running, size_t total);

// "10 signalled, 8 ended, 2 escalated, 0 remain", with a line feed.
std::string SummaryLine(size_t signalled, size_t ended, size_t escalated, size_t remain);

// The summary of a wait that sent no signal: "10 waited on, 8 ended, 2 remain", with a line
// feed.
std::string WaitSummaryLine(size_t waited, size_t ended, size_t remain);

// One line kept in place on a terminal: each text replaces the one before it, after a
// carriage return and padded with blanks over what the longer one before it showed, so no
// control sequence beyond the carriage return is needed. A text is cut to leave the
// terminal's last column free, so that it never wraps onto a second line.
class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  // At most this many texts a second reach the terminal.
  static constexpr int kPerSecond = 10;

  // `width`: the terminal's columns; 0 when it tells none.
  ProgressLine(std::ostream& out, size_t width) : out_(out), width_(width) {}

  // Shows `text` in place of the line shown, unless one was shown less than a tenth of a
  // second before `now` (the text is then dropped: the next one says more) or the line shows
  // that text already.
  void Show(std::string_view text, Clock::time_point now);

  // Blanks the line and returns to its start, when one is shown.
  void Clear();

 private:
  std::ostream& out_;
  const size_t width_;
  size_t shown_ = 0;  // the columns of the text on the terminal now; 0 when none
  std::string text_;  // that text
  bool ever_ = false;
  Clock::time_point last_;
};

}  // namespace vantrel
