/*
 * Checks ParseIdValue against a fixed table of names, so that no result depends on the accounts of
 * the machine running the tests. Accepted texts are tried as both user and group, a flag set
 * inside a lookup shows whether digits ever reach it, and failures are compared by their whole
 * message.
 */
#include "select/id_value.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// The std::less<> comparator lets find take a string_view directly, without building a std::string
// key first.
const std::map<std::string, uint32_t, std::less<>> kNames = {
    {"root", 0}, {"redis", 113}, {"alice", 1000}, {"nobody", 65534}, {"x1", 77}};

std::optional<uint32_t> Lookup(std::string_view name) {
  auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

TEST(ParseIdValue, NumbersAndNames) {
  const struct {
    std::string text;
    uint32_t id;
  } cases[] = {
      {"0", 0},       {"1000", 1000},
      {"4242", 4242},  // no account has it
      {"007", 7},     {"4294967294", 4294967294},
      {"root", 0},    {"redis", 113},
      {"x1", 77},
  };
  // The lookup does not see the kind, so "redis" must give 113 as a user and as a group alike.
  for (IdKind kind : {IdKind::kUser, IdKind::kGroup}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      Result<uint32_t> r = ParseIdValue(c.text, kind, Lookup);
      ASSERT_TRUE(r.ok()) << r.error().text();
      EXPECT_EQ(*r, c.id);
    }
  }
}

TEST(ParseIdValue, NumbersAreNeverLookedUp) {
  bool looked_up = false;
  auto lookup = [&looked_up](std::string_view) -> std::optional<uint32_t> {
    looked_up = true;
    return 5;
  };
  ASSERT_TRUE(ParseIdValue("1000", IdKind::kUser, lookup).ok());
  // All digits but one past the limit: this must fail as a number and not fall back to the lookup,
  // which would answer 5.
  ASSERT_FALSE(ParseIdValue("4294967295", IdKind::kUser, lookup).ok());
  EXPECT_FALSE(looked_up);
}

TEST(ParseIdValue, FailuresSayWhatIsExpected) {
  // Signs and the 0x prefix make a text a name, so "-1", "+0" and "0x10" report a missing user and
  // not a range error.
  const struct {
    std::string text;
    IdKind kind;
    std::string error;
  } cases[] = {
      {"", IdKind::kUser, R"(user ID: parsing "": empty)"},
      {"mallory", IdKind::kUser, R"(user ID: parsing "mallory": no such user)"},
      {"Root", IdKind::kUser, R"(user ID: parsing "Root": no such user)"},
      {"root ", IdKind::kUser, R"(user ID: parsing "root ": no such user)"},
      {"-1", IdKind::kUser, R"(user ID: parsing "-1": no such user)"},
      {"+0", IdKind::kUser, R"(user ID: parsing "+0": no such user)"},
      {"0x10", IdKind::kUser, R"(user ID: parsing "0x10": no such user)"},
      {"4294967295", IdKind::kUser, R"(user ID: parsing "4294967295": value out of range)"},
      {"99999999999999999999999", IdKind::kUser,
       R"(user ID: parsing "99999999999999999999999": value out of range)"},
      {"staff\n", IdKind::kGroup, R"(group ID: parsing "staff\n": no such group)"},
      {"", IdKind::kGroup, R"(group ID: parsing "": empty)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<uint32_t> r = ParseIdValue(c.text, c.kind, Lookup);
    ASSERT_FALSE(r.ok()) << *r;
    // The table holds each message up to its reason; the ending depends on the kind alone, so it
    // is added here.
    EXPECT_EQ(r.error().text(),
              c.error + (c.kind == IdKind::kUser
                             ? "; expected a number from 0 to 4294967294 or an account name"
                             : "; expected a number from 0 to 4294967294 or a group name"));
  }
}

}  // namespace
}  // namespace vantrel
