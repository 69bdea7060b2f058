// The one whole-write loop, for every descriptor the program writes to: the report file,
// standard output, the log file and streams, and the journal's memory file.
//
// Thread-safety: as write(2); concurrent writers to one descriptor must hold their own lock
// if their data must not interleave.
#pragma once

#include <string_view>

#include "common/error.h"

namespace vantrel {

// Writes all of `data` to `fd`, going on after short writes and interruptions. A failing
// write ends it with "<context>: <system text>" (the system text alone when `context` is
// empty); what was written before stays written.
MaybeError WriteAll(int fd, std::string_view data, std::string_view context = {});

}  // namespace vantrel
