// Where the encoded report goes: standard output, or the file named by --out.
//
// On standard output the report is followed by one line feed and write failures are
// ignored; a reader that takes nothing for `stall_limit` ends the write as a failure would. A file
// is named by a path that is canonicalised first ("~" and "~user" become home directories, relative
// paths are made absolute, nothing is resolved) and receives the report exactly, without a line
// feed added.
//
// The file is prepared by `Open` before anything is scanned, so that a path that cannot be
// written ends the run before any process is touched, and it is written whole or not at
// all, by the write-then-rename of linux/replaced_file.h (which tells how the file is
// resolved, created, given its owner and mode, and when it is written in place instead).
// The owner is the report owner (--out-uid, --out-gid) when the program runs as root, the
// mode the bits of --out-mode.
//
// Every failure is logged at error level with its message and returned, for the driver's
// fatal path.
//
// Thread-safety: one object belongs to the run driver's single task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_mode.h"
#include "common/logger.h"
#include "linux/accounts.h"
#include "linux/host.h"
#include "linux/replaced_file.h"
#include "linux/system.h"
#include "linux/write_target.h"

namespace vantrel {

// Where the report goes and what the file becomes.
struct ReportFile {
  std::optional<std::string> path;  // --out; absent means standard output
  FileMode mode{0640};              // --out-mode
  // The owner given to the file when the program runs as root: the effective IDs, or
  // --out-uid and --out-gid. IDs above 4294967294 are refused with EINVAL, not narrowed.
  uint64_t uid = 0;
  uint64_t gid = 0;
  // The operator who started a root run through sudo (SUDO_UID), whose pipes, terminals and
  // devices root may write to besides its own.
  std::optional<uint32_t> sudo_uid;
};

class ReportOutput {
 public:
  // `stdout_fd` is where a report without --out goes.
  explicit ReportOutput(int stdout_fd = kStandardOutput,
                        std::chrono::milliseconds stall_limit = kReaderStallLimit)
      : stdout_fd_(stdout_fd), stall_limit_(stall_limit) {}
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  // Prepares the file `file.path`: canonicalises it, resolves it, and creates the new file
  // or opens the target that is written in place. Nothing at the path changes yet. Does
  // nothing without a path. The effective UID is read from `sys` once; `sys` must outlive
  // this object, since the file operations of `Write` and `Close` go through it as well.
  MaybeError Open(const ReportFile& file, Logger& log, const System& sys,
                  const AccountDb& accounts);

  // Writes `report` to standard output or to the file prepared by `Open` (which it calls
  // first when that has not happened).
  MaybeError Write(std::string_view report, const ReportFile& file, Logger& log, const System& sys,
                   const AccountDb& accounts);

  // True from the moment the file was prepared until it is closed.
  bool opened() const { return file_.opened(); }

  // The canonical path of the file, once canonicalisation succeeded.
  const std::string& path() const { return path_; }

  // Closes the file if it is open, removing a new file that has not replaced the path;
  // closing twice does nothing.
  MaybeError Close() { return file_.Close(); }

 private:
  int stdout_fd_;
  std::chrono::milliseconds stall_limit_;
  std::string path_;
  ReplacedFile file_;
};

}  // namespace vantrel
