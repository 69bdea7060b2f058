// The lines of --echo: one per process that a signal reached, one per escalation, one per
// process that remains after the wait.
//
// EchoLine is pure. A LineWriter may be used from many threads at once: the signal stage's
// deliveries run concurrently, and each line must reach the stream whole.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vantrel {

// "TERM 4242 sleep": what happened (a signal's name as SignalName gives it, or "remaining"),
// the PID and the process name, escaped as the log escapes it ("-" when the record has none),
// and a line feed.
std::string EchoLine(std::string_view what, int32_t pid, const std::optional<std::string>& name);

// Writes whole lines to one stream, one at a time: each line is written and flushed under a
// lock, so that lines from concurrent callers never mix and each reaches a pipe or a
// terminal as it happens, in the order the callers got the lock. A pipe whose reader went
// away fails the write (the stream keeps its failure) and never ends the process.
class LineWriter {
 public:
  explicit LineWriter(std::ostream& out) : out_(out) {}

  void Write(std::string_view line);

 private:
  std::mutex mu_;
  std::ostream& out_;  // guarded by mu_
};

}  // namespace vantrel
