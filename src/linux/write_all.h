// The one whole-write loop, for every descriptor the program writes to: the report file,
// standard output, the log file and streams, and the journal's memory file; and the hold of
// SIGPIPE under which standard output and the report file are written.
//
// Thread-safety: as write(2); concurrent writers to one descriptor must hold their own lock
// if their data must not interleave.
#pragma once

#include <signal.h>

#include <string_view>

#include "common/error.h"

namespace vantrel {

// Writes all of `data` to `fd`, going on after short writes and interruptions. A failing
// write ends it with "<context>: <system text>" (the system text alone when `context` is
// empty); what was written before stays written.
MaybeError WriteAll(int fd, std::string_view data, std::string_view context = {});

// Holds SIGPIPE back on this thread while it lives and discards one raised meanwhile, so
// that a reader that went away makes a write fail with EPIPE instead of ending the run.
class SigpipeHold {
 public:
  SigpipeHold();
  ~SigpipeHold();
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// WriteAll with SIGPIPE held back on this thread while it writes, and one raised meanwhile
// discarded: a reader that went away makes the write fail with EPIPE instead of ending the
// run. For standard output and the report file.
MaybeError WriteAllHoldingSigpipe(int fd, std::string_view data, std::string_view context);

}  // namespace vantrel
