#include "common/fanout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

namespace vantrel {
namespace {

TEST(FanOut, EveryItemOnceWithOptionalResults) {
  for (size_t n : {0u, 1u, 2u, 7u, 10000u}) {
    SCOPED_TRACE(n);
    auto results = FanOut<size_t>(n, [](size_t i) -> std::optional<size_t> {
      if (i % 3 == 0) return std::nullopt;
      return i;
    });
    std::sort(results.begin(), results.end());
    std::vector<size_t> want;
    for (size_t i = 0; i < n; ++i) {
      if (i % 3 != 0) want.push_back(i);
    }
    EXPECT_EQ(results, want);
  }
}

TEST(FanOut, ThreadsAreBoundedByThePool) {
  std::mutex mu;
  std::set<std::thread::id> ids;
  FanOut<int>(5000, [&](size_t) -> std::optional<int> {
    std::lock_guard<std::mutex> lock(mu);
    ids.insert(std::this_thread::get_id());
    return std::nullopt;
  });
  EXPECT_LE(ids.size(), fanout_internal::PoolSize());
}

TEST(FanOut, NestedFanOutRunsInlineOnTheWorker) {
  auto outer = FanOut<size_t>(64, [](size_t i) -> std::optional<size_t> {
    const auto me = std::this_thread::get_id();
    auto inner = FanOut<size_t>(5, [&](size_t j) -> std::optional<size_t> {
      EXPECT_EQ(std::this_thread::get_id(), me);
      return j;
    });
    EXPECT_EQ(inner, (std::vector<size_t>{0, 1, 2, 3, 4}));
    return i;
  });
  EXPECT_EQ(outer.size(), 64u);
}

}  // namespace
}  // namespace vantrel
