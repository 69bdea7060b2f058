/*
 * Checks the wait's texts against exact strings and the line kept in place against the raw bytes
 * it writes, carriage returns and padding included. Time points are passed in by hand, so the
 * limit on the rate is tested without sleeping.
 */
#include "display/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = ProgressLine::Clock;

TEST(ProgressText, WholeSecondsOfTheWholeWait) {
  EXPECT_EQ(ProgressText(12'400ms, 30s, 3, 10), "waiting 12s of 30s: 3 of 10 still running");
  EXPECT_EQ(ProgressText(0ms, 90s, 10, 10), "waiting 0s of 1m30s: 10 of 10 still running");
  // Only the elapsed time is cut to whole seconds; the wait keeps its fraction.
  EXPECT_EQ(ProgressText(65s, 1500ms, 1, 1), "waiting 1m5s of 1.5s: 1 of 1 still running");
  EXPECT_EQ(ProgressText(-1s, 1s, 0, 0), "waiting 0s of 1s: 0 of 0 still running");
}

TEST(SummaryLine, CountsWithALineFeed) {
  EXPECT_EQ(SummaryLine(10, 8, 2, 0), "10 signalled, 8 ended, 2 escalated, 0 remain\n");
  EXPECT_EQ(SummaryLine(0, 0, 0, 0), "0 signalled, 0 ended, 0 escalated, 0 remain\n");
  EXPECT_EQ(WaitSummaryLine(10, 8, 2), "10 waited on, 8 ended, 2 remain\n");
}

TEST(ProgressLine, RewritesInPlaceAtMostTenTimesASecondAndClears) {
  std::ostringstream out;
  ProgressLine line(out, 80);
  const Clock::time_point t0 = Clock::time_point(100s);
  line.Show("waiting 0s of 30s: 10 of 10 still running", t0);
  line.Show("dropped: too soon after the last", t0 + 50ms);
  // Exactly 100 ms after the last text shown is late enough. The dropped text did not move that
  // start, or this one would be dropped too.
  line.Show("waiting 0s of 30s: 9 of 10 still running", t0 + 100ms);
  line.Show("waiting 0s of 30s: 9 of 10 still running", t0 + 200ms);  // shown already
  // This text takes 33 columns and the one before it 40, so seven blanks follow it.
  line.Show("waiting 1s of 30s: 10 of 10 still", t0 + 1s);
  line.Clear();
  line.Clear();                                             // nothing shown: nothing to clear
  line.Show("waiting 1s of 30s: 10 of 10 still", t0 + 2s);  // cleared: shown again
  EXPECT_EQ(out.str(),
            "\rwaiting 0s of 30s: 10 of 10 still running"
            // one blank over the longer text before
            "\rwaiting 0s of 30s: 9 of 10 still running "
            "\rwaiting 1s of 30s: 10 of 10 still       "
            "\r" +
                std::string(33, ' ') +
                "\r"
                "\rwaiting 1s of 30s: 10 of 10 still");
}

TEST(ProgressLine, NeverWiderThanTheTerminalLessOneColumn) {
  // At 20 columns 19 may be used: 18 of text and the mark. At 41 and 42 the 39 columns fit, and 0
  // and 1 set no limit.
  for (size_t width : {0u, 1u, 20u, 41u, 42u}) {
    SCOPED_TRACE(width);
    std::ostringstream out;
    ProgressLine line(out, width);
    const std::string text = "waiting 3s of 30s: 2 of 3 still running";  // 39 columns
    line.Show(text, Clock::time_point(1s));
    const std::string want = width == 20 ? "\rwaiting 3s of 30s:\u2026" : "\r" + text;
    EXPECT_EQ(out.str(), want);
  }
}

}  // namespace
}  // namespace vantrel
