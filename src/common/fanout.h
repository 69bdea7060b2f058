// Fan-out: run one piece of work per item on a bounded pool of threads and collect every
// result once all items have finished.
//
// `FanOut(n, fn)` calls `fn(i)` once for every i in [0, n). Each call yields at most one
// result (an empty optional yields none). The returned vector holds the results in the
// order in which the calls finished, not in item order. The call returns only after every
// item has finished, so nothing runs on behalf of a fan-out once it has returned.
//
// The items run on one process-wide pool with as many threads as the machine has cores;
// there is never a thread per item. A fan-out started from inside a pool thread (the
// connections of one process, inside the scan of all processes) runs its items inline on
// that thread, in item order, instead of waiting on the pool it is part of.
//
// `fn` must be safe to call from several threads at once and must not throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace vantrel {

namespace fanout_internal {
// Runs `work` on up to `width` pool threads at once and returns when all have returned.
void RunOnPool(size_t width, const std::function<void()>& work);
bool OnPoolThread();
size_t PoolSize();
}  // namespace fanout_internal

template <class R, class F>
std::vector<R> FanOut(size_t n, F&& fn) {
  std::vector<R> results;
  if (n == 0) return results;
  if (n == 1 || fanout_internal::OnPoolThread()) {
    for (size_t i = 0; i < n; ++i) {
      std::optional<R> r = fn(i);
      if (r) results.push_back(std::move(*r));
    }
    return results;
  }
  std::atomic<size_t> next{0};
  std::mutex mu;
  results.reserve(n);
  fanout_internal::RunOnPool(n, [&] {
    for (size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
         i = next.fetch_add(1, std::memory_order_relaxed)) {
      std::optional<R> r = fn(i);
      if (r) {
        std::lock_guard<std::mutex> lock(mu);
        results.push_back(std::move(*r));
      }
    }
  });
  return results;
}

}  // namespace vantrel
