// A file at a path replaced whole by one write, or written where it stands: the report
// file's write-then-rename, beside OpenFile (open_file.h) and under the same rule of who
// opens how.
//
// `Open` prepares the file before anything else happens, so that a path that cannot be
// written fails early, and `Write` writes it whole or not at all: `Open` creates a new file
// beside the target, readable by its owner only and unnamed where the file system allows
// (and, for a caller other than root, /proc lets it be linked later), so that a run killed
// meanwhile leaves nothing behind; elsewhere under a name no one can guess. `Write` fills
// it, flushes it to disk, gives it its owner and mode, links an unnamed one in under such a
// name and only then renames it over the path. Whatever was at the path stays as it was
// when anything fails, and `Close` removes a new file that was not renamed. A name taken
// already is tried again, eight times more. A descriptor held on the old file keeps seeing
// the old content, hard links to it keep it, and its ACLs and extended attributes are not
// carried over. Messages name the path, never the new file's name.
//
// Run as root, the path is resolved through safe_path.h: no user's symbolic link can lead
// it to a file or folder that is not theirs, and the rename happens in the folder the walk
// reached, under the name it reached, so a link that was followed keeps pointing where it
// did while the file it names is replaced. The new file is given the owner and exactly the
// mode bits asked for. The file at the path is checked again right before the rename: when
// it is no longer what the walk found, nothing is replaced.
//
// Run by anyone else, a file of the caller's keeps its mode and its group; a new one gets
// the mode bits less the umask. A file of another user, a file of the caller's whose group
// or mode a new file could not be given (a group the caller is not in), a folder that
// refuses a new file or the rename (EACCES, EPERM, EBUSY), or a path the walk cannot take
// is written in place, as any program of the caller's would: opened, then truncated only
// when the data is written.
//
// A named pipe, socket, terminal or device at the path is written in place, never given
// away and never changed in mode. As root it must belong to root, to the effective user
// or to the operator who started the run through sudo. /dev/stdout, /dev/stderr,
// /dev/fd/N and /proc/self/fd/N name the program's own descriptors, which are used as they
// are (a regular file behind one is written where it stands, not truncated). Every write
// to such a target has a deadline: a reader that takes nothing for `stall_limit` fails the
// write, so that a reader that stopped reading cannot hold the run.
//
// Every descriptor is an `Fd` closed through the `System` that opened it.
//
// Thread-safety: one object belongs to one task.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_mode.h"
#include "linux/fd.h"
#include "linux/system.h"
#include "linux/write_target.h"

namespace vantrel {

// What the file becomes.
struct ReplacedFileSettings {
  FileMode mode{0640};
  // The owner given to the file when the program runs as root. IDs above 4294967294 are
  // refused with EINVAL, not narrowed.
  uint64_t uid = 0;
  uint64_t gid = 0;
  // The operator who started a root run through sudo, whose pipes, terminals and devices
  // root may write to besides its own.
  std::optional<uint32_t> sudo_uid;
  std::chrono::milliseconds stall_limit = kReaderStallLimit;
};

// The step of `Write` that failed: giving the owner, giving root's mode, or any other.
enum class ReplaceStep { kWrite, kOwner, kMode };

struct ReplaceFailure {
  ReplaceStep step;
  Error error;
};

class ReplacedFile {
 public:
  ReplacedFile() = default;
  ~ReplacedFile();
  ReplacedFile(const ReplacedFile&) = delete;
  ReplacedFile& operator=(const ReplacedFile&) = delete;

  // Prepares the absolute, clean `path`: resolves it, and creates the new file or opens
  // the target that is written in place. Nothing at the path changes yet. The effective UID
  // is read from `sys` once; `sys` must outlive this object, since `Write` and `Close` go
  // through it as well. On failure, whatever was prepared is closed again.
  MaybeError Open(const System& sys, const std::string& path, const ReplacedFileSettings& settings);

  // Writes `data` to the file prepared by `Open`; on failure, drops what it prepared.
  std::optional<ReplaceFailure> Write(std::string_view data);

  // True from the moment the file was prepared until it is closed.
  bool opened() const { return fd_.valid(); }

  // Closes the file if it is open, removing a new file that has not replaced the path;
  // closing twice does nothing.
  MaybeError Close();

 private:
  enum class Kind {
    kNewFile,  // written beside the path, then renamed over it
    kInPlace,  // written where it stands
  };

  MaybeError Prepare();
  MaybeError PrepareOwnDescriptor(int own);
  MaybeError PrepareSpecial();
  MaybeError PrepareInPlace();
  MaybeError CreateNewFile();
  std::optional<ReplaceFailure> WriteNewFile(std::string_view data);
  MaybeError WriteInPlace(std::string_view data, int fd, bool regular);
  // Whether the new file could be given the group `gid`.
  bool TakesGroup(uint32_t gid) const;
  // Drops the new file and writes the caller's own file where it stands (opened by Prepare).
  MaybeError WriteIntoFound(std::string_view data);
  MaybeError LinkNewFile();
  MaybeError StillAsFound() const;
  void Discard();
  Fd Own(int fd) const { return Fd(fd, *sys_); }

  const System* sys_ = nullptr;
  ReplacedFileSettings settings_;
  std::string path_;
  bool root_ = false;
  Kind kind_ = Kind::kNewFile;

  Fd fd_;                  // what the data is written to
  bool regular_ = false;   // whether `fd_` is a regular file (no deadline, may be truncated)
  bool truncate_ = false;  // an in-place regular file, truncated before it is written

  Fd folder_;                        // the folder the path resolved to
  std::string name_;                 // the name in it
  std::optional<FileStatus> found_;  // what was at the name when it was resolved
  Fd found_pin_;                     // that file, held open (O_PATH)
  std::string temp_name_;            // the new file's name once it has one
  bool unnamed_ = false;             // the new file has no name yet
  Fd fallback_;                      // the caller's own file, should the rename be refused
};

}  // namespace vantrel
