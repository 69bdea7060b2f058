// The lines of --echo: one per process that a signal reached, one per escalation, one per
// process that remains after the wait.
//
// EchoLine is pure. A LineWriter may be used from many threads at once: the signal stage's
// deliveries run concurrently, and each line must reach the stream whole.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

#include "common/error.h"

namespace vantrel {

// "TERM 4242 sleep": what happened (a signal's name as SignalName gives it, or "remaining"),
// the PID and the process name, escaped as the log escapes it ("-" when the record has none),
// and a line feed.
std::string EchoLine(std::string_view what, int32_t pid, const std::optional<std::string>& name);

// "refused TERM 4242 worker: Operation not permitted": a delivery the system refused, with the
// signal's name, the PID, the process name as EchoLine writes it and the error's text, both
// escaped as the log escapes them, and a line feed.
std::string RefusedLine(std::string_view signal, int32_t pid,
                        const std::optional<std::string>& name, const Error& error);

// Where a LineWriter's lines go: the whole of `lines`, or the failure that kept them out.
using LineSink = std::function<MaybeError(std::string_view lines)>;

// Writes whole lines to one sink, from any number of threads: lines never mix, and they
// reach the sink in the order their callers got to Write.
//
// The sink is written by one thread of the writer's own, so that a reader that stops
// reading (a pager, a full pipe) holds up only the lines, never the callers: the signal
// stage's deliveries do not wait for standard output. Where no thread can be had, Write
// writes the line itself. The first failure of the sink is kept (`failure`) and every line
// after it is dropped: a reader that went away or stopped reading takes no more, and the
// writer never waits on it again.
class LineWriter {
 public:
  explicit LineWriter(LineSink sink);
  // A stream that is written and flushed line by line; one that fails is a failure.
  explicit LineWriter(std::ostream& out);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();  // Close()

  void Write(std::string_view line);

  // Returns once every line written so far is in the sink (or was dropped).
  void Flush();

  // Whether every line written so far is in the sink, without waiting for it.
  bool Idle();

  // Flush, then ends the writer's thread; later lines are written by Write itself. Called
  // by the thread that made the writer. Takes as long as the sink takes to take or refuse
  // what is pending: a sink with a deadline bounds it.
  void Close();

  // The sink's first failure, if any.
  std::optional<Error> failure();

 private:
  void Drain();

  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;           // guarded by mu_: lines not yet handed to the sink
  bool writing_ = false;          // guarded by mu_: the thread holds lines it took from pending_
  bool closing_ = false;          // guarded by mu_
  bool threaded_ = false;         // guarded by mu_: the thread takes the lines
  std::optional<Error> failure_;  // guarded by mu_
  LineSink sink_;                 // called by the thread, or under mu_ once there is none
  std::thread thread_;            // touched only by the thread that made the writer
};

}  // namespace vantrel
