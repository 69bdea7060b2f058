/*
 * Pins down the order in which FinishedStatus decides: remaining processes give 3 whether or not a
 * match was required, and a selection without others gives 1 only when a match was required and
 * nothing remains.
 */
#include <gtest/gtest.h>

#include "args/args.h"
#include "cli/run.h"

namespace vantrel {
namespace {

// A fatal error ends the run with 2 before its status is asked, whatever else holds.
TEST(FinishedStatus, RemainingWinsOverNoMatchWhichOnlyCountsWhenAsked) {
  const struct {
    const char* name;
    bool require_match;
    bool remain;
    bool others;
    int status;
  } cases[] = {
      {"nothing else selected, not asked", false, false, false, 0},
      {"something selected, not asked", false, false, true, 0},
      {"processes remain, not asked", false, true, true, 3},
      {"nothing else selected", true, false, false, 1},
      {"something selected", true, false, true, 0},
      {"something selected and remains", true, true, true, 3},
      {"remaining with nothing else selected", true, true, false, 3},
  };
  for (const auto& c : cases) {
    // Puts the row's name in a failure message, since the rows share one expectation line.
    SCOPED_TRACE(c.name);
    Args args;
    args.RequireMatch = c.require_match;
    EXPECT_EQ(FinishedStatus(args, c.remain, c.others), c.status);
  }
}

}  // namespace
}  // namespace vantrel
