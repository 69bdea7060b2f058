// Writing to a descriptor whose reader may stop reading: a pipe, socket, terminal or device,
// whether named by --out or standing at standard output.
//
// Such a write may wait for room only so long (`kReaderStallLimit` without progress) and
// never ends the process through SIGPIPE: a reader that stopped reading or went away fails
// the write, and the run goes on to its end instead of hanging there or dying halfway.
//
// Thread-safety: as write(2); one writer per descriptor at a time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/result.h"
#include "linux/fd.h"
#include "linux/system.h"

namespace vantrel {

// How long a pipe, socket, terminal or device may take nothing before the write fails.
inline constexpr std::chrono::milliseconds kReaderStallLimit = std::chrono::seconds(60);

// A descriptor of the program's own, made ready for such writes.
struct WriteTarget {
  Fd fd;                 // closed through the System that opened it
  bool regular = false;  // a regular file: written without a deadline, where it stands
};

// A descriptor for writing to the program's own descriptor `own`: a description of its own
// that does not wait, where `own` is a pipe or a terminal that can be opened anew, so that
// the deadline holds; the description the program was given is shared with whoever started
// it and stays as it is. Otherwise a duplicate. A descriptor that is closed or open only for
// reading fails with EBADF. Errors carry `context`.
Result<WriteTarget> OpenOwnForWriting(const System& sys, int own, const std::string& context);

// The whole of `data` to `fd`. With `limit`, each write waits for room at most that long
// ("<context>: the reader stopped reading: nothing was taken for <limit>") and takes at
// most what a pipe with room takes at once, in case the descriptor waits. SIGPIPE is held
// back meanwhile. Errors carry `context`.
MaybeError WriteWhole(const System& sys, int fd, std::string_view data,
                      std::optional<std::chrono::milliseconds> limit, const std::string& context);

}  // namespace vantrel
