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
// all: `Open` creates a new file beside the target, readable by its owner only and unnamed
// where the file system allows (and, for a caller other than root, /proc lets it be linked
// later), so that a run killed meanwhile leaves nothing behind; elsewhere under a name no one
// can guess. `Write` fills it, flushes it to disk, gives it its owner and mode, links an
// unnamed one in under such a name and only then renames it over the path. Whatever was at
// the path stays as it was when anything fails, and `Close` (the driver's clean-up) removes
// a new file that was not renamed. A name taken already is tried again, eight times more.
// A descriptor held on the old file keeps seeing the old content, hard links to it keep it,
// and its ACLs and extended attributes are not carried over. Messages name the path, never
// the new file's name.
//
// Run as root, the path is resolved through linux/safe_path.h: no user's symbolic link
// can lead it to a file or folder that is not theirs, and the rename happens in the folder
// the walk reached, under the name it reached, so a link that was followed keeps pointing
// where it did while the file it names is replaced. The new file is given the report owner
// and exactly the mode bits of --out-mode. The file at the path is checked again right
// before the rename: when it is no longer what the walk found, nothing is replaced.
//
// Run by anyone else, a file of the caller's keeps its mode and its group; a new one gets
// the mode bits less the umask. A file of another user, a file of the caller's whose group
// or mode a new file could not be given (a group the caller is not in), a folder that
// refuses a new file or the rename (EACCES, EPERM, EBUSY), or a path the walk cannot take
// is written in place, as any program of the caller's would: opened, then truncated only
// when the report is written.
//
// A named pipe, socket, terminal or device at the path is written in place, never given
// away and never changed in mode. As root it must belong to root, to the effective user
// or to the operator who started the run through sudo. /dev/stdout, /dev/stderr,
// /dev/fd/N and /proc/self/fd/N name the program's own descriptors, which are used as they
// are (a regular file behind one is written where it stands, not truncated). Every write
// to such a target has a deadline: a reader that takes nothing for `stall_limit` fails the
// write, so that a reader that stopped reading cannot hold the run.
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
#include "linux/fd.h"
#include "linux/system.h"
#include "output/write_target.h"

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
  explicit ReportOutput(int stdout_fd = STDOUT_FILENO,
                        std::chrono::milliseconds stall_limit = kReaderStallLimit)
      : stdout_fd_(stdout_fd), stall_limit_(stall_limit) {}
  ~ReportOutput();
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
  bool opened() const { return fd_ >= 0; }

  // The canonical path of the file, once canonicalisation succeeded.
  const std::string& path() const { return path_; }

  // Closes the file if it is open, removing a new file that has not replaced the path;
  // closing twice does nothing.
  MaybeError Close();

 private:
  enum class Kind {
    kNewFile,  // written beside the path, then renamed over it
    kInPlace,  // written where it stands
  };

  MaybeError Prepare(const ReportFile& file, const System& sys);
  MaybeError PrepareOwnDescriptor(int own, const System& sys);
  MaybeError PrepareSpecial(const ReportFile& file, const System& sys);
  MaybeError PrepareInPlace(const ReportFile& file, const System& sys);
  MaybeError CreateNewFile(const System& sys);
  MaybeError WriteNewFile(std::string_view report, const ReportFile& file, Logger& log,
                          const System& sys);
  MaybeError WriteInPlace(std::string_view report, int fd, bool regular, Logger& log,
                          const System& sys);
  // Whether the new file could be given the group `gid`.
  bool TakesGroup(const System& sys, gid_t gid) const;
  // Drops the new file and writes the caller's own file where it stands (opened by Prepare).
  MaybeError WriteIntoFound(std::string_view report, Logger& log, const System& sys);
  MaybeError LinkNewFile(const System& sys);
  MaybeError StillAsFound(const System& sys) const;
  void Discard();

  int stdout_fd_;
  std::chrono::milliseconds stall_limit_;
  const System* sys_ = nullptr;
  std::string path_;
  bool root_ = false;
  Kind kind_ = Kind::kNewFile;

  int fd_ = -1;            // what the report is written to
  bool regular_ = false;   // whether `fd_` is a regular file (no deadline, may be truncated)
  bool truncate_ = false;  // an in-place regular file, truncated before it is written

  Fd folder_;                         // the folder the path resolved to
  std::string name_;                  // the name in it
  std::optional<struct stat> found_;  // what was at the name when it was resolved
  Fd found_pin_;                      // that file, held open (O_PATH)
  std::string temp_name_;             // the new file's name once it has one
  bool unnamed_ = false;              // the new file has no name yet
  int fallback_fd_ = -1;              // the caller's own file, should the rename be refused
};

}  // namespace vantrel
