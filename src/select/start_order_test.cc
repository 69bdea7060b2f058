/*
 * Checks the newest and oldest picks and the owner count on small tables, then the picks again
 * over every order of one set of records. The tables expect indices, which also pins down which of
 * two equal records is kept; the reordering test compares PIDs, since an index changes with the
 * order.
 */
#include "select/start_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vantrel {
namespace {

// Each row is picked from in both directions. In the row with starts 300, 100 and 200, index 0 is
// the newest and index 1 the oldest, although neither has the greatest PID.
TEST(PickByStart, StartTimeThenPidAndUnknownStartsLast) {
  const std::optional<uint64_t> none;
  const struct {
    std::string name;
    std::vector<StartRecord> records;
    size_t newest, oldest;
  } cases[] = {
      {"one record", {{7, 100}}, 0, 0},
      {"by start", {{10, 300}, {20, 100}, {30, 200}}, 0, 1},
      {"a greater PID is no newer start", {{900, 100}, {5, 200}}, 1, 0},
      {"equal starts by PID", {{12, 100}, {40, 100}, {7, 100}}, 1, 2},
      {"no start never wins over a start", {{50, none}, {3, 100}, {99, none}}, 1, 1},
      {"only unknown starts: by PID", {{50, none}, {3, none}, {99, none}}, 2, 1},
      {"tick zero is a start", {{4, 0}, {8, none}}, 0, 0},
      {"the largest tick count", {{4, UINT64_MAX}, {8, 0}}, 0, 1},
      {"twins: the first of them", {{6, 100}, {6, 100}}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PickByStart(c.records, StartPick::kNewest), c.newest);
    EXPECT_EQ(PickByStart(c.records, StartPick::kOldest), c.oldest);
  }
  EXPECT_FALSE(PickByStart({}, StartPick::kNewest).has_value());
  EXPECT_FALSE(PickByStart({}, StartPick::kOldest).has_value());
}

// The pick does not depend on the order in which the scan's workers delivered the records.
TEST(PickByStart, SameRecordWhateverTheOrder) {
  std::vector<StartRecord> records = {{31, 500}, {8, 900}, {77, 900}, {2, 100}, {64, std::nullopt}};
  // next_permutation returns false after the last order, so only a sorted start visits them all:
  // 120 for five distinct PIDs.
  std::sort(records.begin(), records.end(),
            [](const StartRecord& a, const StartRecord& b) { return a.pid < b.pid; });
  do {
    // PIDs 8 and 77 share the latest start, 900, and the greater PID wins; PID 64 has no start and
    // is picked in neither direction.
    EXPECT_EQ(records[*PickByStart(records, StartPick::kNewest)].pid, 77);
    EXPECT_EQ(records[*PickByStart(records, StartPick::kOldest)].pid, 2);
  } while (std::next_permutation(
      records.begin(), records.end(),
      [](const StartRecord& a, const StartRecord& b) { return a.pid < b.pid; }));
}

// UID 0 is a known owner and counts like any other; only an absent one goes into the shared extra
// user.
TEST(PickOwners, CountsEffectiveUsersAndTheUnknownAsOneMore) {
  const std::optional<uint32_t> none;
  const struct {
    std::string name;
    std::vector<StartRecord> records;
    size_t owners;
  } cases[] = {
      {"nothing", {}, 0},
      {"one user's processes", {{1, 10, 1000}, {2, 20, 1000}}, 1},
      {"two users", {{1, 10, 1000}, {2, 20, 1001}, {3, 30, 1000}}, 2},
      {"root is a user", {{1, 10, 0}, {2, 20, 1000}}, 2},
      {"an unknown owner is one more", {{1, 10, 1000}, {2, 20, none}}, 2},
      {"unknown owners together", {{1, 10, none}, {2, 20, none}}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PickOwners(c.records), c.owners);
  }
}

}  // namespace
}  // namespace vantrel
