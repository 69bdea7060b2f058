#include "common/fanout.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <thread>

namespace vantrel::fanout_internal {
namespace {

thread_local bool tl_on_pool = false;

}  // namespace

struct Pool::State {
  std::mutex mu;
  std::condition_variable work_cv;
  std::condition_variable ended_cv;
  std::deque<std::function<void()>> tasks;
  size_t threads = 0;
  bool stop = false;

  static void Loop(const std::shared_ptr<State>& s) {
    tl_on_pool = true;
    std::unique_lock<std::mutex> lock(s->mu);
    for (;;) {
      s->work_cv.wait(lock, [&] { return s->stop || !s->tasks.empty(); });
      if (s->tasks.empty()) break;  // stopping, and nothing is left to do
      std::function<void()> task = std::move(s->tasks.front());
      s->tasks.pop_front();
      lock.unlock();
      task();
      lock.lock();
    }
    --s->threads;
    s->ended_cv.notify_all();
  }
};

bool StartThread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::exception&) {
    // std::system_error (EAGAIN) when the system has no thread to give; bad_alloc alike.
    return false;
  }
}

Pool::Pool(size_t target, ThreadStarter start)
    : target_(target), start_(std::move(start)), s_(std::make_shared<State>()) {
  std::lock_guard<std::mutex> lock(s_->mu);
  StartMissing();
}

Pool::~Pool() {
  std::unique_lock<std::mutex> lock(s_->mu);
  s_->stop = true;
  s_->work_cv.notify_all();
  s_->ended_cv.wait(lock, [this] { return s_->threads == 0; });
}

void Pool::StartMissing() {
  // The first refusal ends the attempt: under a fork bomb every further one would fail too.
  while (s_->threads < target_ && start_([s = s_] { State::Loop(s); })) ++s_->threads;
}

size_t Pool::threads() const {
  std::lock_guard<std::mutex> lock(s_->mu);
  return s_->threads;
}

void Pool::Run(size_t width, const std::function<void()>& work) {
  std::mutex done_mu;
  std::condition_variable done_cv;
  size_t k = 0;
  size_t remaining = 0;  // guarded by done_mu once the tasks are queued
  {
    std::lock_guard<std::mutex> lock(s_->mu);
    StartMissing();
    k = remaining = std::min(width, s_->threads);
    for (size_t i = 0; i < k; ++i) {
      s_->tasks.push_back([&] {
        work();
        std::lock_guard<std::mutex> done_lock(done_mu);
        if (--remaining == 0) done_cv.notify_one();
      });
    }
  }
  if (k == 0) {
    work();  // no thread at all: the caller's thread does it all
    return;
  }
  s_->work_cv.notify_all();
  std::unique_lock<std::mutex> lock(done_mu);
  done_cv.wait(lock, [&] { return remaining == 0; });
}

Pool& DefaultPool() {
  static Pool* pool = new Pool(std::max<size_t>(1, std::thread::hardware_concurrency()));
  return *pool;
}

bool OnPoolThread() { return tl_on_pool; }

}  // namespace vantrel::fanout_internal
