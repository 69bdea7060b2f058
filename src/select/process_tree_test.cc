/*
 * Checks the tree below a process and the chain above it, on small hand-made families, on loops
 * and on large inputs. Since the likely failure of such a walk is never to end, the calls run
 * under a deadline helper. Trees are compared as sorted lists or by size, chains in their exact
 * order.
 */
#include "select/process_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/deadline.h"

namespace vantrel {
namespace {

// An unordered_set has no fixed iteration order, so its contents are sorted before they are
// compared with a list.
std::vector<int32_t> Sorted(const std::unordered_set<int32_t>& set) {
  std::vector<int32_t> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ProcessTree, DescendantsWhateverTheOrderAndShapeOfThePairs) {
  // 1 -> 10 -> 20 -> 30 -> 40, 10 -> 21, 1 -> 11 -> 22 (a branch outside 10's tree).
  const std::vector<PidParent> family = {{40, 30}, {22, 11}, {1, 0},  {30, 20},
                                         {21, 10}, {20, 10}, {11, 1}, {10, 1}};
  // Each expected tree is in ascending order, to match what Sorted returns.
  const struct {
    std::string name;
    std::vector<PidParent> pairs;
    int32_t root;
    std::vector<int32_t> tree;
  } cases[] = {
      {"three generations and more, one branch outside", family, 10, {10, 20, 21, 30, 40}},
      {"a leaf", family, 40, {40}},
      {"the whole listing from the first process", family, 1, {1, 10, 11, 20, 21, 22, 30, 40}},
      {"a PID nobody lists is alone", family, 99, {99}},
      {"no pairs", {}, 10, {10}},
      // Children of a process that ended between its children's reads and its own.
      {"a root no pair lists still has its children",
       {{20, 10}, {30, 20}, {5, 1}},
       10,
       {10, 20, 30}},
      // PIDs reused while the pairs were read: a loop, or a PID that is its own parent.
      {"a cycle below the root", {{20, 10}, {30, 20}, {20, 30}, {31, 30}}, 10, {10, 20, 30, 31}},
      {"the root in a cycle", {{10, 30}, {20, 10}, {30, 20}, {40, 99}}, 10, {10, 20, 30}},
      {"its own parent", {{10, 10}, {20, 10}}, 10, {10, 20}},
      {"a PID listed with two parents", {{20, 10}, {20, 50}, {30, 20}, {60, 50}}, 10, {10, 20, 30}},
      {"the same pair twice", {{20, 10}, {20, 10}, {30, 20}}, 10, {10, 20, 30}},
  };
  testing::WithinDeadline(testing::kHangDeadline, "the trees of parent links with cycles", [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(Sorted(ProcessTree(c.pairs, c.root)), c.tree);
    }
  });
}

void HundredThousandPairs() {
  constexpr int32_t kCount = 100000;
  // One chain, listed youngest first: a walk that recursed per generation, or looked the
  // parent of each PID up by scanning the pairs, would not finish here.
  std::vector<PidParent> chain;
  // The pairs run from {100001, 100000} down to {2, 1}, so PID 2 has every listed PID in its tree,
  // itself included: 100000 in all.
  for (int32_t pid = kCount + 1; pid >= 2; --pid) chain.push_back({pid, pid - 1});
  EXPECT_EQ(ProcessTree(chain, 2).size(), static_cast<size_t>(kCount));
  // The root is 50002, and 50002 to 100001 makes 50000 PIDs.
  EXPECT_EQ(ProcessTree(chain, kCount / 2 + 2).size(), static_cast<size_t>(kCount / 2));
  // The same chain closed into one long cycle.
  chain.back().ppid = kCount + 1;
  // The last pair was {2, 1} and is now {2, 100001}. The walk from 2 comes back to 2, which is
  // already in the set, so the size stays 100000.
  EXPECT_EQ(ProcessTree(chain, 2).size(), static_cast<size_t>(kCount));
  // All children of one process.
  std::vector<PidParent> fan;
  // The children are 2 to 100001, so the tree of PID 1 has 100001 members with the root, and PID
  // 500, a leaf, has only itself.
  for (int32_t pid = 2; pid < kCount + 2; ++pid) fan.push_back({pid, 1});
  EXPECT_EQ(ProcessTree(fan, 1).size(), static_cast<size_t>(kCount + 1));
  EXPECT_EQ(ProcessTree(fan, 500).size(), 1U);
}

TEST(ProcessTree, HundredThousandPairsDeepAndWide) {
  testing::WithinDeadline(3 * testing::kHangDeadline, "the trees of 100,000 pairs",
                          [] { HundredThousandPairs(); });
}

// Makes a lookup that owns its map, so it stays valid after the argument is gone. A PID without an
// entry gives nothing, which stands for a failed read.
ParentLookup FromMap(std::map<int32_t, int32_t> parents) {
  return [parents = std::move(parents)](int32_t pid) -> std::optional<int32_t> {
    auto it = parents.find(pid);
    if (it == parents.end()) return std::nullopt;
    return it->second;
  };
}

TEST(AncestorChain, NearestFirstAndAlwaysEnds) {
  // Each walk starts at PID 100. In the plain cycle, 100 leads to 50, then 20, then 50 again,
  // which ends the chain at {50, 20}.
  const struct {
    std::string name;
    std::map<int32_t, int32_t> parents;
    std::vector<int32_t> chain;
  } cases[] = {
      {"up to PID 1, which is left out", {{100, 50}, {50, 20}, {20, 1}, {1, 0}}, {50, 20}},
      {"a parent of PID 1", {{100, 1}}, {}},
      {"into another PID namespace (parent 0)", {{100, 50}, {50, 0}}, {50}},
      {"a negative parent", {{100, 50}, {50, -7}}, {50}},
      {"a failed lookup", {{100, 50}, {50, 20}}, {50, 20}},
      {"our own lookup fails", {}, {}},
      {"a cycle", {{100, 50}, {50, 20}, {20, 50}}, {50, 20}},
      {"a cycle through ourselves", {{100, 50}, {50, 100}}, {50}},
      {"our own parent", {{100, 100}}, {}},
  };
  testing::WithinDeadline(testing::kHangDeadline, "the ancestor walks through cycles", [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(AncestorChain(100, FromMap(c.parents)), c.chain);
    }
  });
}

TEST(AncestorChain, ALookupThatNeverEndsIsCut) {
  size_t calls = 0;
  std::vector<int32_t> chain;
  testing::WithinDeadline(testing::kHangDeadline, "a walk up an endless line of parents", [&] {
    // Starting at 2, the parents are 3, 4, 5 and so on, so only the limit can end the walk.
    chain = AncestorChain(2, [&calls](int32_t pid) -> std::optional<int32_t> {
      ++calls;
      return pid + 1;  // always a new PID, never 1
    });
  });
  EXPECT_EQ(chain.size(), kMaxAncestors);
  // The limit is checked before each lookup, so no further call follows the last PID kept.
  EXPECT_EQ(calls, kMaxAncestors);
  EXPECT_EQ(chain.front(), 3);
  // The first ancestor is 3, so the 65536th is 65538.
  EXPECT_EQ(chain.back(), static_cast<int32_t>(kMaxAncestors) + 2);
}

}  // namespace
}  // namespace vantrel
