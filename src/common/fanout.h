// Fan-out: run one piece of work per item on a bounded pool of threads and collect every
// result once all items have finished.
//
// `FanOut(n, fn)` calls `fn(i)` once for every i in [0, n). Each call yields at most one
// result (an empty optional yields none). The returned vector holds the results in the
// order in which the calls finished, not in item order. The call returns only after every
// item has finished, so nothing runs on behalf of a fan-out once it has returned.
//
// The items run on one process-wide pool of at most as many threads as the machine has
// cores; there is never a thread per item. A fan-out started from inside a pool thread (the
// connections of one process, inside the scan of all processes) runs its items inline on
// that thread, in item order, instead of waiting on the pool it is part of.
//
// Threads the system refuses (a full process table, the user's process limit: exactly when
// a kill tool is needed) are done without: the items run on the threads the pool has, and on
// the caller's thread alone when it has none. A later fan-out tries again to start the
// missing ones. A fan-out never fails for want of threads.
//
// `fn` must be safe to call from several threads at once and must not throw.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vantrel {

namespace fanout_internal {

// Starts a detached thread that runs `body`; false when the system gives no thread.
using ThreadStarter = std::function<bool(std::function<void()> body)>;
bool StartThread(std::function<void()> body);

// A set of up to `target` threads taking tasks from one queue. Threads are started on
// construction and, where some were refused, again on each Run until there are `target`.
class Pool {
 public:
  explicit Pool(size_t target, ThreadStarter start = StartThread);
  // Stops the threads once the queue is empty and waits until each has ended.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs `work` on up to `width` pool threads at once, or once on the caller's thread when
  // the pool has no thread, and returns when every run has returned.
  void Run(size_t width, const std::function<void()>& work);

  // The threads running now.
  size_t threads() const;

 private:
  // Shared with the threads, so that it outlives the pool until the last thread has ended.
  struct State;
  void StartMissing();  // with the state's lock held

  const size_t target_;
  const ThreadStarter start_;
  std::shared_ptr<State> s_;
};

// The process-wide pool; it is never destroyed, so its threads outlive an exit taken from
// inside a task.
Pool& DefaultPool();
bool OnPoolThread();

}  // namespace fanout_internal

// FanOut on the pool `pool`; FanOut below uses the process-wide one.
template <class R, class F>
std::vector<R> FanOutOn(fanout_internal::Pool& pool, size_t n, F&& fn) {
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
  pool.Run(n, [&] {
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

template <class R, class F>
std::vector<R> FanOut(size_t n, F&& fn) {
  return FanOutOn<R>(fanout_internal::DefaultPool(), n, std::forward<F>(fn));
}

}  // namespace vantrel
