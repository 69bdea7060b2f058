#include "common/fanout.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <thread>

namespace vantrel::fanout_internal {
namespace {

thread_local bool tl_on_pool = false;

// A fixed set of threads taking tasks from one queue. It is created on first use and never
// destroyed: the threads must survive until the process ends, including an exit taken from
// inside a task.
class Pool {
 public:
  explicit Pool(size_t size) : size_(size) {
    for (size_t i = 0; i < size; ++i) {
      std::thread([this] { Loop(); }).detach();
    }
  }

  size_t size() const { return size_; }

  void Post(std::function<void()> task) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
  }

 private:
  void Loop() {
    tl_on_pool = true;
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  const size_t size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

Pool& GetPool() {
  static Pool* pool = new Pool(std::max<size_t>(1, std::thread::hardware_concurrency()));
  return *pool;
}

}  // namespace

bool OnPoolThread() { return tl_on_pool; }

size_t PoolSize() { return GetPool().size(); }

void RunOnPool(size_t width, const std::function<void()>& work) {
  Pool& pool = GetPool();
  const size_t k = std::min(width, pool.size());
  std::mutex mu;
  std::condition_variable done_cv;
  size_t remaining = k;
  for (size_t i = 0; i < k; ++i) {
    pool.Post([&] {
      work();
      std::lock_guard<std::mutex> lock(mu);
      if (--remaining == 0) done_cv.notify_one();
    });
  }
  std::unique_lock<std::mutex> lock(mu);
  done_cv.wait(lock, [&] { return remaining == 0; });
}

}  // namespace vantrel::fanout_internal
