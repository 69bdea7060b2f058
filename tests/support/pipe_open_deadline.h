// A deadline for an open of a named pipe that must not wait for a reader: when the open is
// still waiting as the deadline passes, the guard opens the pipe for reading itself, so
// that the open returns and the test fails on `fired()` instead of hanging.
//
//   PipeOpenDeadline deadline(fifo);
//   ... the code that must fail at once ...
//   EXPECT_FALSE(deadline.fired()) << "the open waited for a reader";
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace vantrel::testing {

class PipeOpenDeadline {
 public:
  explicit PipeOpenDeadline(std::string fifo,
                            std::chrono::milliseconds limit = std::chrono::seconds(10))
      : fifo_(std::move(fifo)), thread_([this, limit] { Watch(limit); }) {}
  ~PipeOpenDeadline() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
    if (reader_ >= 0) ::close(reader_);
  }
  PipeOpenDeadline(const PipeOpenDeadline&) = delete;
  PipeOpenDeadline& operator=(const PipeOpenDeadline&) = delete;

  bool fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }

 private:
  void Watch(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    if (cv_.wait_for(lock, limit, [this] { return done_; })) return;
    fired_ = true;
    reader_ = ::open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }

  const std::string fifo_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool fired_ = false;
  int reader_ = -1;
  std::thread thread_;  // last: starts once the members above exist
};

}  // namespace vantrel::testing
