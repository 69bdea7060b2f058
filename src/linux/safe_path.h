// Opening a file for writing the way a privileged program must when folders on its path
// may belong to other users: no user can redirect the open to a file or folder that is not
// theirs through a symbolic link.
//
// The path is resolved one component at a time from folder descriptors, from "/" on; every
// symbolic link met on the way is read and followed here, never by the kernel. A link is
// followed only when it is safe: when the folder that holds it and the link itself each
// belong either to root or to the owner of what the link leads to. What a link leads to is
// the object its target names once resolved in turn, or, when that object does not exist
// yet, the folder it would be created in. So root's links (/var/run -> /run) and a user's
// links among their own files work, while a user's link to root's file, to another user's
// file, or into root's folder is refused. At most `kMaxLinksFollowed` links are followed.
//
// The last component is opened relative to the folder reached, with O_NOFOLLOW, O_NONBLOCK,
// O_NOCTTY and O_CLOEXEC added to the caller's flags, so that neither a link put there
// since the walk nor a pipe without a reader can take the open elsewhere or hold it, and a
// terminal never becomes the program's. O_TRUNC must not be among the flags (EINVAL):
// truncating is for the caller, once it has seen what it opened. O_NOFOLLOW among them
// means what it means to open(2): a link as the last component is not followed (ELOOP).
//
// In a sticky folder that everyone may write to (/tmp, /var/tmp), a link is followed only
// when it belongs to root or to the folder's owner, as the kernel's own rule for such folders
// has it: anyone can put a link there, under any name, before root opens that name.
//
// A walk may also be asked to trust what it reaches (`PathTrust`): then the file, every
// folder the walk enters and every link it follows must belong to root or to one other UID
// (or, where the file's own owner is trusted, to that owner), no folder may be writable by
// others unless it is sticky, and the file not at all. Write by the group counts as others'
// write unless the group is its owner's private one, and so does a write that a POSIX ACL
// grants to anyone but the owner (the mode's group bits are then the ACL's mask and hide
// it). Nothing on a FUSE file system is trusted: whoever mounts one makes it report any
// owner and mode, and may hold every request to it (a status, an attribute, an open, a
// look-up within it) forever. So the file system of each folder, link and file is told from
// the program's mount table (System::MountType), which asks the file system nothing, before
// anything else of it is looked at, and the walk goes no further into one; the file itself
// is opened through the descriptor of the step that judged it, so that a FUSE mount put on
// its name since is never asked either. And since a user may give another's file a second
// name under the one root means (where fs.protected_hardlinks is 0), a file with more than
// one hard link is not trusted.
//
// Errors: a failing system call gives "open <path>: <system text>" with its error number,
// as a plain open of the path would; a refused link gives "open <path>: refused to follow
// the link <link> -> <target>: <why>", of kind permission and without an error number.
// Nothing is created when the walk fails.
//
// Thread-safety: reentrant; the walk holds nothing but its own descriptors.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "linux/fd.h"
#include "linux/system.h"

namespace vantrel {

inline constexpr int kMaxLinksFollowed = 40;  // as the kernel's own walk

// Whom a walk trusts besides root, for a file whose contents decide what root does.
struct PathTrust {
  // The one other UID that may own what the walk reaches; 0 for root alone.
  uint32_t uid = 0;
  // Whether the file's own owner is trusted too, with the folders and links of that owner on
  // its path: for a file that names only its owner's processes (a PID file). A folder or a
  // link of anyone else must still be root's or `uid`'s.
  bool owner_trusted = false;
  // Whether `gid` is the private group of `uid`: the group of the account's own name, with
  // no other member. Unset: no group is.
  std::function<bool(uint32_t uid, uint32_t gid)> private_group;
  // How a refusal names the file, as in "<subject> <path> belongs to UID 1000: <advice>".
  std::string subject = "file";
  std::string advice;
};

// OpenBySafePath with `trust` applied on the way and to the file opened (which must already
// exist: nothing is created). A refusal is of kind permission and without an error number.
Result<Fd> OpenBySafePathTrusting(const System& sys, const std::string& path, int flags,
                                  const PathTrust& trust);

// `path` is absolute and clean (no "." or ".." components, no repeated slashes), as path
// canonicalisation leaves it. Returns the open descriptor, which the caller closes.
Result<int> OpenBySafePath(const System& sys, const std::string& path, int flags, mode_t mode);

// Where the same walk leads, without opening the last component: the folder it is in, as
// an O_PATH descriptor, and its name there, so that a caller can create, link or rename
// files beside it relative to that folder. A link as the last component is followed (and
// judged) like any other, so `name` is the name of the file it leads to. When the path
// names a folder, `folder` is that folder and `name` is ".". Errors as for OpenBySafePath.
struct SafePlace {
  Fd folder;
  std::string name;
  std::optional<struct stat> st;  // of what `name` names, unfollowed; absent: nothing is there
};
Result<SafePlace> ReachBySafePath(const System& sys, const std::string& path);

}  // namespace vantrel
