// Standard output as the display options write to it (--list, --count, --echo), and the
// report without --out.
//
// Every write there has the deadline of a report target: a reader that takes nothing for
// `stall_limit` (a pager left open, a pipe into a program that sleeps) fails the write, and
// so does a reader that went away (EPIPE, never SIGPIPE), a full device or a descriptor the
// program was started without. Each failure is "write standard output: ..." for the run's
// status; what could not be written is lost. The report's failures are ignored (see
// output/report_file.h).
//
// Thread-safety: one writer at a time (the display's line writer).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "common/error.h"
#include "linux/fd.h"
#include "linux/host.h"
#include "linux/system.h"
#include "linux/write_target.h"

namespace vantrel {

class StandardOutput {
 public:
  // `sys` must outlive the object.
  explicit StandardOutput(const System& sys, int fd = kStandardOutput,
                          std::chrono::milliseconds stall_limit = kReaderStallLimit)
      : sys_(sys), own_(fd), stall_limit_(stall_limit) {}

  // All of `data`, or the failure. The descriptor is made ready at the first write.
  MaybeError Write(std::string_view data);

 private:
  const System& sys_;
  const int own_;
  const std::chrono::milliseconds stall_limit_;
  Fd fd_;
  bool regular_ = false;
};

}  // namespace vantrel
