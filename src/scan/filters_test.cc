/*
 * Checks when filterUid, filterAge and filterRegex exclude a process, which they report by
 * returning true. The cases sit in tables, and a loop calls the filter once per case under a trace
 * with the case's name. An unknown value excludes the process as soon as the filter applies:
 * without condition for the UIDs, with at least one bound for the age, and with an include pattern
 * for the text. The current time is an argument of filterAge, so no result depends on when the
 * tests run.
 */
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "scan/scan.h"

namespace vantrel {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::system_clock::time_point;

// All four arguments have the same type, so a swapped pair compiles unnoticed: the order is real,
// effective, saved, filesystem.
std::optional<ProcUIDs> Uids(uint32_t real, uint32_t effective, uint32_t set, uint32_t fs) {
  return ProcUIDs{UID{real}, UID{effective}, UID{set}, UID{fs}};
}

TEST(FilterUid, KeepsAProcessSharingARealOrEffectiveIdWithTheCaller) {
  struct Case {
    const char* name;
    uint32_t ruid, euid;
    std::optional<ProcUIDs> proc;
    bool excluded;
  };
  // Each of the four pairing cases matches through a single comparison, so losing any one of them
  // in filterUid makes a case fail. For example, a process with real UID 2000 is kept for a caller
  // with effective UID 2000 although 1000 and 3000 match nothing. Unknown IDs exclude the process
  // even for a caller with UID 0.
  const std::vector<Case> cases = {
      {"unknown IDs", 1000, 1000, std::nullopt, true},
      {"unknown IDs, caller UID 0 everywhere", 0, 0, std::nullopt, true},
      {"same user", 1000, 1000, Uids(1000, 1000, 1000, 1000), false},
      {"other user", 1000, 1000, Uids(2000, 2000, 2000, 2000), true},
      {"root process", 1000, 1000, Uids(0, 0, 0, 0), true},
      // The caller's real UID differs from its effective UID: all four pairings count.
      {"proc real = caller real", 1000, 2000, Uids(1000, 3000, 3000, 3000), false},
      {"proc real = caller effective", 1000, 2000, Uids(2000, 3000, 3000, 3000), false},
      {"proc effective = caller real", 1000, 2000, Uids(3000, 1000, 3000, 3000), false},
      {"proc effective = caller effective", 1000, 2000, Uids(3000, 2000, 3000, 3000), false},
      {"neither matches", 1000, 2000, Uids(3000, 4000, 3000, 3000), true},
      // The saved and filesystem IDs grant nothing.
      {"only saved and filesystem match", 1000, 2000, Uids(3000, 3000, 1000, 2000), true},
      {"largest IDs compare as 32-bit values", UINT32_MAX, 5, Uids(UINT32_MAX, 7, 7, 7), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filterUid(c.ruid, c.euid, c.proc), c.excluded);
  }
}

// The bounds work the opposite way from what their names suggest: min excludes ages at or above
// it, max excludes ages at or below it. A process is kept when max < age < min, so min 10 s with
// max 5 s keeps an age of 7 s. With min at or below max, no age is left to keep.
TEST(FilterAge, KeepsOnlyAgesStrictlyInsideTheWindow) {
  const TimePoint now = TimePoint(seconds(1'700'000'000));
  const std::optional<Duration> none;
  struct Case {
    const char* name;
    std::optional<Duration> min, max;
    std::optional<TimePoint> start;
    bool excluded;
  };
  // Turns an age into a start time. A negative age gives a start in the future: ago(seconds(-5))
  // lies five seconds after now.
  const auto ago = [&](Duration d) { return std::optional<TimePoint>(now - d); };
  // The case one nanosecond over max would fail if ages were cut to whole seconds, since 10 <= 10
  // excludes. A zero min excludes an age of zero, and a max of -1 s keeps it, because 0 <= -1 s is
  // false.
  const std::vector<Case> cases = {
      {"no window, unknown start", none, none, std::nullopt, false},
      {"no window, any start", none, none, ago(hours(-5)), false},
      {"min, unknown start", seconds(10), none, std::nullopt, true},
      {"max, unknown start", none, seconds(10), std::nullopt, true},
      {"min, younger", seconds(10), none, ago(seconds(10) - nanoseconds(1)), false},
      {"min, age equals min", seconds(10), none, ago(seconds(10)), true},
      {"min, older", seconds(10), none, ago(seconds(11)), true},
      {"max, older", none, seconds(10), ago(seconds(10) + nanoseconds(1)), false},
      {"max, age equals max", none, seconds(10), ago(seconds(10)), true},
      {"max, younger", none, seconds(10), ago(seconds(9)), true},
      {"both, inside", seconds(10), seconds(5), ago(seconds(7)), false},
      {"both, at max", seconds(10), seconds(5), ago(seconds(5)), true},
      {"both, at min", seconds(10), seconds(5), ago(seconds(10)), true},
      {"min below max, between", seconds(5), seconds(10), ago(seconds(7)), true},
      {"min below max, younger", seconds(5), seconds(10), ago(seconds(3)), true},
      {"min below max, older", seconds(5), seconds(10), ago(seconds(12)), true},
      {"min equals max", seconds(5), seconds(5), ago(seconds(5)), true},
      {"started in the future, min", seconds(1), none, ago(seconds(-5)), false},
      {"started in the future, max", none, seconds(1), ago(seconds(-5)), true},
      {"zero min", seconds(0), none, ago(seconds(0)), true},
      {"negative max keeps the just-started", none, seconds(-1), ago(seconds(0)), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filterAge(c.min, c.max, c.start, now), c.excluded);
  }
}

TEST(FilterAge, AgesSaturateInsteadOfWrappingAround) {
  // The earliest creation time gives an age beyond the nanosecond range: it is the oldest
  // possible process, never a young one.
  const TimePoint now = TimePoint(seconds(1'700'000'000));
  // The true age is about 1.09e19 ns, above the 9.22e18 that int64_t holds. Wrapped around it
  // would be negative and look young; filterAge sets it to INT64_MAX instead, which reaches even
  // the largest minimum below.
  const TimePoint earliest = TimePoint::min();
  EXPECT_FALSE(filterAge(std::nullopt, hours(1), earliest, now));
  EXPECT_TRUE(filterAge(hours(1), std::nullopt, earliest, now));
  EXPECT_TRUE(filterAge(Duration(INT64_MAX), std::nullopt, earliest, now));

  // A start the clock cannot hold is recorded as its last whole second (2262): a process
  // from the future, which a minimum age keeps and a maximum age of zero or more excludes.
  const TimePoint last = TimePoint(seconds(9'223'372'036));
  // Nothing overflows here: the age is about -7.5e9 seconds, below any minimum of zero or more.
  EXPECT_FALSE(filterAge(hours(1), std::nullopt, last, now));
  EXPECT_TRUE(filterAge(std::nullopt, seconds(0), last, now));

  // And the other way round: a start far after a clock far before the epoch is the youngest.
  const TimePoint early_now = TimePoint(nanoseconds(-5'000'000'000'000'000'000));
  // The difference is -1e19 ns, below the int64_t range, and would wrap around to a large positive
  // age. The start is after the epoch, so the age becomes INT64_MIN, which even a maximum of
  // INT64_MIN excludes.
  const TimePoint late_start = TimePoint(nanoseconds(5'000'000'000'000'000'000));
  EXPECT_FALSE(filterAge(seconds(1), std::nullopt, late_start, early_now));
  EXPECT_TRUE(filterAge(std::nullopt, seconds(1), late_start, early_now));
  EXPECT_TRUE(filterAge(std::nullopt, Duration(INT64_MIN), late_start, early_now));
}

// UnmarshalFlag returns nothing on success and an error otherwise. An ASSERT cannot stand here,
// because it needs a function that returns void.
std::optional<RegexArg> Re(const char* text) {
  RegexArg r;
  EXPECT_EQ(r.UnmarshalFlag(text), std::nullopt) << text;
  return r;
}

TEST(FilterRegex, IncludeAndNegatingPatterns) {
  const std::optional<RegexArg> none;
  const std::optional<std::string> absent;
  struct Case {
    const char* name;
    std::optional<RegexArg> incl, neg;
    std::optional<std::string> val;
    bool excluded;
  };
  // The checks run in a fixed order: no include pattern keeps everything, then an absent value is
  // excluded, then the include pattern must match, and only then does the negation count. "sleep"
  // with include "sle" and negation "eep$" passes the first three and is excluded by the last.
  const std::vector<Case> cases = {
      {"nothing given", none, none, std::string("sleep"), false},
      {"nothing given, absent value", none, none, absent, false},
      {"negation alone changes nothing", none, Re("sleep"), std::string("sleep"), false},
      {"negation alone, absent value", none, Re("sleep"), absent, false},
      {"absent value", Re("sleep"), none, absent, true},
      {"absent value, negation would not match", Re("."), Re("nomatch"), absent, true},
      {"unanchored match", Re("lee"), none, std::string("sleep"), false},
      {"anchored match", Re("^sleep$"), none, std::string("sleep"), false},
      {"anchors hold", Re("^sleep$"), none, std::string("sleeper"), true},
      {"no match", Re("bash"), none, std::string("sleep"), true},
      {"negation matches too", Re("sle"), Re("eep$"), std::string("sleep"), true},
      {"negation does not match", Re("sle"), Re("^x"), std::string("sleep"), false},
      {"negation without an include match", Re("bash"), Re("x"), std::string("sleep"), true},
      {"empty value is matched, not absent", Re("^$"), none, std::string(""), false},
      {"empty value without a match", Re("."), none, std::string(""), true},
      {"empty pattern matches any value", Re(""), none, std::string("x"), false},
      {"case matters", Re("SLEEP"), none, std::string("sleep"), true},
      {"case ignored on request", Re("(?i)SLEEP"), none, std::string("sleep"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(filterRegex(c.incl, c.neg, c.val), c.excluded);
  }
}

}  // namespace
}  // namespace vantrel
