#include "common/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace vantrel {
namespace {

using std::chrono::nanoseconds;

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
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r->count(), c.ns);
  }
}

TEST(ParseDuration, Rejected) {
  const char* cases[] = {"",         "-",   "1",  "1x", ".s",     "1h-1m",
                         " 1s",      "1s ", "1d", "s",  "1.2.3s", "9223372036854775808ns",
                         "3000000h", "--1s"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_FALSE(ParseDuration(c).ok());
  }
}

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
