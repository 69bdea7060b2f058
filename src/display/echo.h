// The lines of --echo: one per process that a signal reached, one per escalation, one per
// process that remains after the wait.
//
// EchoLine is pure. A LineWriter may be used from many threads at once: the signal stage's
// deliveries run concurrently, and each line must reach the stream whole.
#pragma once

#include <condition_variable>
#include <cstdint>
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

// Writes whole lines to one stream, from any number of threads: lines never mix, and they
// reach the stream in the order their callers got to Write.
//
// The stream is written by one thread of the writer's own, so that a reader that stops
// reading (a pager, a full pipe) holds up only the lines, never the callers: the signal
// stage's deliveries do not wait for standard output. Where no thread can be had, Write
// writes the line itself. A pipe whose reader went away fails the write (the stream keeps
// its failure) and never ends the process.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out);
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;
  ~LineWriter();  // Close()

  void Write(std::string_view line);

  // Returns once every line written so far is on the stream (or failed there).
  void Flush();

  // Whether every line written so far is on the stream, without waiting for it.
  bool Idle();

  // Flush, then ends the writer's thread; later lines are written by Write itself. Called
  // by the thread that made the writer.
  void Close();

 private:
  void Drain();

  std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;    // guarded by mu_: lines not yet handed to the stream
  bool writing_ = false;   // guarded by mu_: the thread holds lines it took from pending_
  bool closing_ = false;   // guarded by mu_
  bool threaded_ = false;  // guarded by mu_: the thread takes the lines
  std::ostream& out_;      // written by the thread, or under mu_ once there is none
  std::thread thread_;     // touched only by the thread that made the writer
};

}  // namespace vantrel
