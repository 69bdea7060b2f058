// Which devpts instance a process's controlling terminal belongs to. A terminal's device
// numbers alone do not tell: every devpts instance numbers its terminals from 0, and any user
// may mount one of her own in a user and mount namespace, whose pts/2 has the same numbers as
// root's pts/2. The kernel shows the instance without asking any file system (so that a file
// system a user serves, such as a FUSE mount, cannot hold the read) through a descriptor of
// the terminal: the descriptor's mount (a path-only reopening of it, whose mount ID our own
// fdinfo shows) and that mount's line in the process's mountinfo, whose type must be devpts
// and whose third field is the device number of the instance. Only then is the descriptor
// asked for its device number, which devpts answers itself: it must be the process's
// controlling terminal (tty_nr in its stat file), or the descriptor tells nothing of it.
//
// Only a process that holds its controlling terminal open on standard input, output or error
// can be told apart this way; for any other, the instance stays unknown. One that holds a
// terminal of our instance with the same number as its controlling terminal of another
// instance is taken to be on ours: the kernel shows nothing that tells the two apart.
//
// Thread-safety: reentrant; a MountinfoCache may be used from many threads at once.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.h"
#include "linux/mount_info.h"

namespace vantrel {

// The device number (as stat's st_dev) of the devpts instance mounted at `dev_pts` for the
// program itself; nothing when no devpts instance is mounted there.
std::optional<uint64_t> OwnPtyInstance(const char* dev_pts);

// The devpts mounts of each mount namespace, read from its mountinfo at most once while the
// namespace's mounts stay as they were (a user may make a namespace of her own with many
// mounts, and many processes in it); a namespace whose mounts changed since is read again,
// up to a bound of bytes per namespace, past which its mounts are not told at all.
class MountinfoCache {
 public:
  // The device number of the devpts instance of mount `mnt_id` as the mountinfo of the process
  // of `proc_dir` (named `proc_path` in error texts) shows it now. Fails when that mount is
  // not a devpts mount of the process's namespace, or this cannot be told.
  Result<uint64_t> Devpts(int proc_dir, std::string_view proc_path, uint64_t mnt_id);

  // What is known of one namespace (in the .cc file).
  struct Entry;

 private:
  std::mutex mu_;
  std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Entry>> entries_;
};

// The instance of the controlling terminal pts/`index`, of device number `tty_nr` (as the
// stat file shows it), of the process whose folder is `proc_dir` (named `proc_path` in error
// texts), told from the first of its descriptors 0, 1 and 2 that is open on that very
// terminal in a devpts instance. Fails when none is.
Result<uint64_t> ProcPtyInstance(int proc_dir, std::string_view proc_path, uint32_t index,
                                 uint32_t tty_nr, MountinfoCache& mounts);

// From one line of a mountinfo file: the mount ID and the device number of its file system
// when that is a devpts instance; nothing otherwise.
std::optional<std::pair<uint64_t, uint64_t>> DevptsMountOfLine(std::string_view line);

// From one line of a mountinfo file: the device number of its file system when the line is
// that of mount `mnt_id` and the file system is a devpts instance; nothing otherwise.
std::optional<uint64_t> DevptsOfMountLine(std::string_view line, uint64_t mnt_id);

}  // namespace vantrel
