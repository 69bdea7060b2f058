// What a run shows of its deliveries and its wait: nothing unless asked, the echo lines on
// the streams it names, and the summary only on a terminal.
#include "display/signal_display.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace vantrel {
namespace {

// Only the pid and the name are set, the two fields the echo lines take from a record.
std::shared_ptr<ProcInfo> Record(int32_t pid, const char* name) {
  auto rec = std::make_shared<ProcInfo>();
  rec->PID = pid;
  rec->Name = name;
  return rec;
}

// Without echo no writer is made, and without a terminal on standard error there is no progress
// line, so FollowedUp returns before the summary. The process left over is there to show that even
// it prints nothing.
TEST(SignalDisplay, NobodyListensUnlessAsked) {
  std::optional<LineWriter> lines, err_lines;
  std::ostringstream out, err;
  SignalDisplayOptions options;
  options.signalled = true;
  options.waits = true;  // a wait whose standard error is no terminal shows nothing
  SignalDisplay display(options, lines, err_lines, out, err);
  EXPECT_FALSE(display.events()->delivered);
  EXPECT_FALSE(display.events()->refused);
  EXPECT_FALSE(display.events()->waiting);
  FollowUpOutcome follow;
  follow.remaining = {Record(7, "left")};
  display.FollowedUp(1, follow);
  EXPECT_FALSE(lines);
  EXPECT_FALSE(err_lines);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "");
}

TEST(SignalDisplay, EchoesEachDeliveryRefusalAndRemainingProcess) {
  std::optional<LineWriter> lines, err_lines;
  std::ostringstream out, err;
  SignalDisplayOptions options;
  options.echo = true;
  options.signalled = true;
  {
    // The callbacks use the writers through pointers, so the display lives in an inner scope that
    // ends before the writers are closed.
    SignalDisplay display(options, lines, err_lines, out, err);
    ASSERT_TRUE(lines);
    ASSERT_TRUE(err_lines);
    EXPECT_FALSE(display.events()->waiting);
    display.events()->delivered(*Record(42, "sleep"), 15);
    display.events()->refused(*Record(43, "worker"), 15, Error("Operation not permitted"));
    FollowUpOutcome follow;
    follow.remaining = {Record(42, "sleep")};
    display.FollowedUp(1, follow);
  }
  // A LineWriter can still hold lines after Write returns, so both are closed before the streams
  // are compared.
  lines->Close();
  err_lines->Close();
  EXPECT_EQ(out.str(), "TERM 42 sleep\nremaining 42 sleep\n");
  EXPECT_EQ(err.str(), "refused TERM 43 worker: Operation not permitted\n");
}

// The waiting event is never called here, so no progress line is drawn and standard error holds
// the summary alone. Of three processes followed one remains, which makes two ended; the escalated
// count appears only when a signal was sent.
TEST(SignalDisplay, AWaitOnATerminalEndsWithItsSummary) {
  const struct {
    const char* name;
    bool signalled;
    const char* summary;
  } cases[] = {
      {"signalled", true, "3 signalled, 2 ended, 1 escalated, 1 remain\n"},
      {"waited on", false, "3 waited on, 2 ended, 1 remain\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LineWriter> lines, err_lines;
    std::ostringstream out, err;
    SignalDisplayOptions options;
    options.signalled = c.signalled;
    options.waits = true;
    options.err_is_terminal = true;
    options.err_width = 80;
    SignalDisplay display(options, lines, err_lines, out, err);
    ASSERT_TRUE(display.events()->waiting);
    FollowUpOutcome follow;
    follow.remaining = {Record(9, "stubborn")};
    follow.escalated = 1;
    display.FollowedUp(3, follow);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), c.summary);
  }
}

}  // namespace
}  // namespace vantrel
