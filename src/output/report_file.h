// Where the encoded report goes: standard output, or the file named by --out.
//
// On standard output the report is followed by one line feed and write failures are
// ignored. A file is named by a path that is canonicalised first ("~" and "~user" become
// home directories, relative paths are made absolute, nothing is resolved), opened
// write-only with truncation and created with the mode bits of --out-mode (less the umask),
// and receives the report exactly, without a line feed added.
//
// When the program runs as root, the path is opened through platform/safe_path.h instead:
// no user's symbolic link can lead the open to a file or folder that is not theirs, a pipe
// without a reader fails at once, and only a regular file is truncated, once it has been
// seen to be one. The open file is then given the report owner and exactly the mode bits of
// --out-mode; this only ever happens to a regular file, never to a device, a pipe or a
// terminal that the path may name, which are written to as they are.
//
// Every failure is logged at error level with its message and returned, for the driver's
// fatal path. Once the file is open it stays open until `Close` (the driver's clean-up,
// which runs before the logger shuts down) or the destructor.
//
// Thread-safety: one object belongs to the run driver's single task.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/accounts.h"
#include "common/error.h"
#include "common/file_mode.h"
#include "log/logger.h"
#include "platform/system.h"

namespace vantrel {

// Where the report goes and what the file becomes.
struct ReportFile {
  std::optional<std::string> path;  // --out; absent means standard output
  FileMode mode{0640};              // --out-mode
  // The owner given to the file when the program runs as root: the effective IDs, or
  // --out-uid and --out-gid. IDs above 4294967294 are refused with EINVAL, not narrowed.
  uint64_t uid = 0;
  uint64_t gid = 0;
};

class ReportOutput {
 public:
  // `stdout_fd` is where a report without --out goes.
  explicit ReportOutput(int stdout_fd = STDOUT_FILENO) : stdout_fd_(stdout_fd) {}
  ~ReportOutput();
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;

  // Writes `report` to standard output or to the file `file.path`. The effective UID is
  // read from `sys` once, before the file is opened; the file operations go through it.
  MaybeError Write(std::string_view report, const ReportFile& file, Logger& log, const System& sys,
                   const AccountDb& accounts);

  // True from the moment the file was opened until it is closed.
  bool opened() const { return fd_ >= 0; }

  // The canonical path of the file, once canonicalisation succeeded.
  const std::string& path() const { return path_; }

  // Closes the file if it is open; closing twice does nothing.
  MaybeError Close();

 private:
  MaybeError WriteFile(std::string_view report, const ReportFile& file, Logger& log,
                       const System& sys, const AccountDb& accounts);

  int stdout_fd_;
  int fd_ = -1;
  std::string path_;
};

}  // namespace vantrel
