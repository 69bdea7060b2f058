#include "common/fanout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"

namespace vantrel {
namespace {

using testing::kHangDeadline;
using testing::WithinDeadline;

// Every fan-out below runs under a deadline: a pool that never runs the work, or never
// reports it done, would otherwise hang the test until the test runner stops it.

TEST(FanOut, EveryItemOnceWithOptionalResults) {
  for (size_t n : {0u, 1u, 2u, 7u, 10000u}) {
    SCOPED_TRACE(n);
    std::vector<size_t> results;
    WithinDeadline(kHangDeadline, "a fan-out of " + std::to_string(n) + " items", [&] {
      results = FanOut<size_t>(n, [](size_t i) -> std::optional<size_t> {
        if (i % 3 == 0) return std::nullopt;
        return i;
      });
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
  WithinDeadline(kHangDeadline, "a fan-out of 5000 items", [&] {
    FanOut<int>(5000, [&](size_t) -> std::optional<int> {
      std::lock_guard<std::mutex> lock(mu);
      ids.insert(std::this_thread::get_id());
      return std::nullopt;
    });
  });
  EXPECT_LE(ids.size(), fanout_internal::DefaultPool().threads());
}

TEST(FanOut, NestedFanOutRunsInlineOnTheWorker) {
  std::vector<size_t> outer;
  WithinDeadline(kHangDeadline, "a fan-out of fan-outs", [&] {
    outer = FanOut<size_t>(64, [](size_t i) -> std::optional<size_t> {
      const auto me = std::this_thread::get_id();
      auto inner = FanOut<size_t>(5, [&](size_t j) -> std::optional<size_t> {
        EXPECT_EQ(std::this_thread::get_id(), me);
        return j;
      });
      EXPECT_EQ(inner, (std::vector<size_t>{0, 1, 2, 3, 4}));
      return i;
    });
  });
  EXPECT_EQ(outer.size(), 64u);
}

// A fork bomb or the user's process limit leaves no threads to start: every item still runs
// once, on the threads the pool could start, or on the caller's thread when it has none;
// once threads can be had again, the next fan-out starts the missing ones.
TEST(FanOut, RunsOnTheThreadsItHasWhenTheSystemRefusesMore) {
  for (size_t granted : {0u, 1u, 2u}) {
    const std::string what = "a pool granted " + std::to_string(granted) + " of 4 threads";
    WithinDeadline(kHangDeadline, what + " (its fan-outs, then its end)", [&] {
      SCOPED_TRACE(what);
      std::atomic<size_t> allow{granted};
      std::atomic<size_t> refused{0};
      {
        fanout_internal::Pool pool(4, [&](std::function<void()> body) {
          if (allow.load() == 0) {
            ++refused;
            return false;
          }
          --allow;
          return fanout_internal::StartThread(std::move(body));
        });
        EXPECT_EQ(pool.threads(), granted);
        EXPECT_EQ(refused.load(), 1u) << "one refusal ends the attempt";

        std::mutex mu;
        std::set<std::thread::id> ids;
        std::vector<int> runs(1000);
        auto results = FanOutOn<size_t>(pool, runs.size(), [&](size_t i) -> std::optional<size_t> {
          std::lock_guard<std::mutex> lock(mu);
          ids.insert(std::this_thread::get_id());
          ++runs[i];
          return i;
        });
        EXPECT_EQ(results.size(), runs.size());
        EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), static_cast<long>(runs.size()));
        if (granted == 0) {
          EXPECT_EQ(ids, std::set<std::thread::id>{std::this_thread::get_id()});
        } else {
          EXPECT_LE(ids.size(), granted);
          EXPECT_EQ(ids.count(std::this_thread::get_id()), 0u);
        }

        allow = 100;
        FanOutOn<int>(pool, 8, [](size_t) -> std::optional<int> { return std::nullopt; });
        EXPECT_EQ(pool.threads(), 4u);
      }
      EXPECT_EQ(allow.load(), 100u - (4u - granted)) << "only the missing threads are started";
    });
  }
}

}  // namespace
}  // namespace vantrel
