// A deadline for a test body that can hang on a fault (a pool that never runs its work, a
// wait that is never woken): the body runs on a thread of its own, and the test waits for it
// only as long as the deadline allows.
//
//   WithinDeadline(std::chrono::seconds(5), "the fan-out with no thread to run on", [&] {
//     ... the code that could hang ...
//   });
//
// A body still running at the deadline fails the test with what it was waiting for and ends
// the test program at once: the body's thread uses the test's own objects, so neither
// waiting for it any longer nor returning while it runs is safe. Failures inside the body
// are reported as usual; a SCOPED_TRACE for them belongs inside the body, on its thread.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::testing {

// How long a test body that normally takes milliseconds may run before it counts as hung.
inline constexpr std::chrono::seconds kHangDeadline{10};

inline void WithinDeadline(std::chrono::milliseconds limit, const std::string& what,
                           const std::function<void()>& body) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  // Shared with the body's thread, which may outlive this call only by ending the program.
  auto state = std::make_shared<Done>();
  std::thread runner([state, &body] {
    body();
    std::lock_guard<std::mutex> lock(state->mu);
    state->done = true;
    state->cv.notify_all();
  });
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(state->mu);
    finished = state->cv.wait_for(lock, limit, [&] { return state->done; });
  }
  if (finished) {
    runner.join();
    return;
  }
  ADD_FAILURE() << what << " did not finish within " << limit.count()
                << " ms; the test program ends here";
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace vantrel::testing
