/*
 * Checks the text form of durations and its parser through tables of literal inputs and results,
 * then feeds one into the other. The parser's failures are compared by their whole text, so a
 * change of wording there must be made here as well.
 */
#include "common/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel {
namespace {

using std::chrono::nanoseconds;

// The rows sit on both sides of each change of unit, as 999 and 1'000 or 999'999'999 and
// 1'000'000'000, and end with both limits of int64_t, whose magnitudes differ by one.
TEST(DurationString, Table) {
  struct Case {
    int64_t ns;
    const char* text;
  } cases[] = {
      {0, "0s"},
      {1, "1ns"},
      {999, "999ns"},
      {1'000, "1\xC2\xB5s"},
      {1'500, "1.5\xC2\xB5s"},
      {1'000'000, "1ms"},
      {1'500'000, "1.5ms"},
      {999'999'999, "999.999999ms"},
      {1'000'000'000, "1s"},
      {1'500'000'000, "1.5s"},
      {45'000'000'000, "45s"},
      {90'000'000'000, "1m30s"},
      {3'600'000'000'000, "1h0m0s"},
      {5'400'000'000'000, "1h30m0s"},
      {-90'000'000'000, "-1m30s"},
      {-1'500, "-1.5\xC2\xB5s"},
      {100 * 3'600'000'000'000, "100h0m0s"},
      {std::numeric_limits<int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DurationString(nanoseconds(c.ns)), c.text);
  }
}

// Covers a signed zero without a unit, both spellings of the micro sign, and numbers with digits
// on just one side of the point (.5s and 1.s). The last two rows are the furthest values either
// way; the lowest is reachable only with its minus sign.
TEST(ParseDuration, Accepted) {
  struct Case {
    const char* text;
    int64_t ns;
  } cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"300ms", 300'000'000},
      {"-1.5h", -5'400'000'000'000},
      {"2h45m", 9'900'000'000'000},
      {"1.5us", 1'500},
      {"1.5\xC2\xB5s", 1'500},
      {"1.5\xCE\xBCs", 1'500},
      {"5ns", 5},
      {".5s", 500'000'000},
      {"1.s", 1'000'000'000},
      {"-5m", -300'000'000'000},
      {"1h1m1s1ms1us1ns", 3'661'001'001'001},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseDuration(c.text);
    // Must stop the test on failure, because the next line reads the value.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->count(), c.ns);
  }
}

// Each failure says what a duration looks like.
TEST(ParseDuration, RejectedWithAMessageThatSaysWhatToWrite) {
  const std::string units = ": the units are ns, us, ms, s, m and h, as in 90s, 1.5h or 2h45m";
  const std::string write = ": write a number and a unit, as in 90s, 1.5h or 2h45m";
  const std::string range =
      " is out of range: a duration reaches about 2562047h (292 years) either way";
  const struct {
    const char* text;
    // A unit runs up to the next digit or point, which decides the error. In 1h-1m the unit is
    // "h-", so it is unknown; in 1.2.3s the second point follows 1.2 directly, so the unit is
    // missing.
    std::string error;
  } cases[] = {
      {"10", "missing unit in duration \"10\"" + units},
      {"1h5", "missing unit in duration \"1h5\"" + units},
      {"10min", "unknown unit \"min\" in duration \"10min\"" + units},
      {"1d", "unknown unit \"d\" in duration \"1d\"" + units + " (a day is 24h)"},
      {"1x", "unknown unit \"x\" in duration \"1x\"" + units},
      {"1s ", "unknown unit \"s \" in duration \"1s \"" + units},
      {"1h-1m", "unknown unit \"h-\" in duration \"1h-1m\"" + units},
      {"1\x1b[2Jh", "unknown unit \"\\x1b[\" in duration \"1\\x1b[2Jh\"" + units},
      {"", "invalid duration \"\"" + write},
      {"-", "invalid duration \"-\"" + write},
      {".s", "invalid duration \".s\"" + write},
      {" 1s", "invalid duration \" 1s\"" + write},
      {"s", "invalid duration \"s\"" + write},
      {"--1s", "invalid duration \"--1s\"" + write},
      {"1.2.3s", "missing unit in duration \"1.2.3s\"" + units},
      {"9223372036854775808ns", "duration \"9223372036854775808ns\"" + range},
      {"-9223372036854775809ns", "duration \"-9223372036854775809ns\"" + range},
      {"3000000h", "duration \"3000000h\"" + range},
      {"99999999999999999999s", "duration \"99999999999999999999s\"" + range},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = ParseDuration(c.text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// The values print as 1ns, 1.234µs, 1m1.000000001s and -2h0m0s, so a bare unit, a fraction, a lone
// last nanosecond and a negative value with zero terms each have to come back exact.
TEST(DurationString, RoundTripsThroughParse) {
  for (int64_t ns :
       {int64_t{1}, int64_t{1'234}, int64_t{61'000'000'001}, int64_t{-7'200'000'000'000}}) {
    auto r = ParseDuration(DurationString(nanoseconds(ns)));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->count(), ns);
  }
}

}  // namespace
}  // namespace vantrel
