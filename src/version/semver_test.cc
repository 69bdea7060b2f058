/*
 * Checks the version grammar, the canonical form and the patch matcher through tables of inputs.
 * The first test lists the expected result for each input; the second lists none and takes the
 * answer of `std::regex` on `patchReIsolated` as the truth, so that the matcher and the pattern
 * cannot drift apart on these inputs.
 */
#include "version/semver.h"

#include <gtest/gtest.h>

#include <regex>

namespace vantrel {
namespace {

TEST(Semver, ValidityAndCanonicalForm) {
  struct Case {
    const char* v;
    const char* canonical;  // "" when invalid
  } cases[] = {
      {"v0.1.3", "v0.1.3"},
      {"v1", "v1.0.0"},
      {"v1.2", "v1.2.0"},
      {"v0", "v0.0.0"},
      {"v10.20.30", "v10.20.30"},
      {"v1.0.0-rc1", "v1.0.0-rc1"},
      {"v1.0.0-rc1-abc1234+3", "v1.0.0-rc1-abc1234"},
      {"v0.1.3-abc1234+2.dirty", "v0.1.3-abc1234"},
      {"v0.1.3+0.dirty", "v0.1.3"},
      {"v1.2.3-0.a.0-b", "v1.2.3-0.a.0-b"},
      {"v1.2.3-0a", "v1.2.3-0a"},  // not purely numeric: a leading zero is fine
      {"v1.2.3+007", "v1.2.3"},    // build identifiers may have leading zeros
      {"v1.2.3--", "v1.2.3--"},
      {"v1.2.3-x+y-z.01", "v1.2.3-x"},
      // Invalid.
      {"", ""},
      {"v", ""},
      {"1.2.3", ""},
      {"V1.2.3", ""},
      {"-", ""},
      {"git-", ""},
      {"v01.2.3", ""},
      {"v1.02.3", ""},
      {"v1.2.03", ""},
      {"v1.2.3-01", ""},
      {"v1.2.3-0123456", ""},
      {"v1.2.3-0123456+2", ""},
      {"v1.2-pre", ""},
      {"v1+meta", ""},
      {"v1.2.", ""},
      {"v1..3", ""},
      {"v1.2.3.4", ""},
      {"v1.2.3-", ""},
      {"v1.2.3+", ""},
      {"v1.2.3-a..b", ""},
      {"v1.2.3-a.", ""},
      {"v1.2.3+a..b", ""},
      {"v1.2.3-a_b", ""},
      {"v1.2.3+a+b", ""},
      {"v1.2.3 ", ""},
      {" v1.2.3", ""},
      {"v1.2.3-\xC3\xA9", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    // An empty `canonical` marks an invalid input. This is unambiguous, as the canonical form of a
    // valid version starts with "v".
    EXPECT_EQ(SemverIsValid(c.v), c.canonical[0] != '\0');
    EXPECT_EQ(SemverCanonical(c.v), c.canonical);
  }
}

// The hand-written matcher against the pattern it stands for, on the same inputs.
TEST(Semver, PatchMatcherAgreesWithThePattern) {
  const std::regex re{std::string(patchReIsolated)};
  // "007" matches, since the pattern allows the leading zeros that a version forbids, while "3x"
  // fails for want of a separator.
  const char* inputs[] = {"3",   "0",        "12-rc1", "3-abc1234", "3+2.dirty", "3-",
                          "3+",  "3-a\nb",   "",       "-3",        "x3",        "3x",
                          "3.4", "33-a-b+c", "3 ",     "+",         "007",       "3-\xC3\xA9"};
  for (const char* in : inputs) {
    SCOPED_TRACE(in);
    std::cmatch m;
    const bool want = std::regex_search(in, m, re);
    auto got = MatchPatchReIsolated(in);
    // Stops the test on disagreement, so `*got` below is read only when it holds a value.
    ASSERT_EQ(got.has_value(), want);
    if (want) {
      EXPECT_EQ(*got, m[1].str());
    }
  }
}

}  // namespace
}  // namespace vantrel
