// What the kernel tells of a mount without asking the file system mounted there: the mount a
// descriptor stands on (the "mnt_id" line of the process's fdinfo for it), and that mount's
// line in a mountinfo file, with the device number of the file system's instance and its
// type. Neither read reaches the file system itself, so one that a user serves (a FUSE daemon
// that never answers) cannot hold them, whereas fstatfs, fstat and getxattr on a FUSE
// descriptor, and any open within it, are requests to that daemon.
//
// Thread-safety: reentrant; the mount table behind MountFileSystemType is shared and locked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantrel {

// A mountinfo line holds two paths of at most PATH_MAX each and the mount's options; a
// longer one is no line the kernel writes. The whole file is read up to a bound as well: a
// user can make many mounts in a namespace of her own.
inline constexpr size_t kLongestMountLine = size_t{64} * 1024;
inline constexpr size_t kMountinfoLimit = size_t{64} * 1024 * 1024;

// The mount ID in the text of an fdinfo file; nothing when it has none.
std::optional<uint64_t> FdinfoMountId(std::string_view text);

// The fields of one mountinfo line that tell a mount's file system, as views into the line.
struct MountLine {
  uint64_t id = 0;
  std::string_view device;  // "MAJOR:MINOR" of the file system's instance
  std::string_view type;    // as "ext4", "fuse" or "fuse.sshfs"
};

// "29 22 0:24 / /dev/pts rw,nosuid - devpts devpts rw,mode=620": ID, parent, MAJOR:MINOR,
// root, mount point, options, optional fields, "-", then the file system's type. Nothing for
// a line not of that shape.
std::optional<MountLine> ParseMountLine(std::string_view line);

// The device number (as stat's st_dev) that a mount line's "MAJOR:MINOR" stands for; nothing
// for a text that no device number of the kernel's makes.
std::optional<uint64_t> MountDeviceNumber(std::string_view device);

// Reads the mountinfo file open on `fd` from where it stands, a piece at a time, and calls
// `fn` with each line (without its line feed) until `fn` returns true: then true, and false
// at the end of the file. Past kMountinfoLimit bytes, or a line past kLongestMountLine, it
// fails (ENOENT: what was asked cannot be told). `path` names the file in error texts.
Result<bool> ForEachMountLine(int fd, std::string_view path,
                              const std::function<bool(std::string_view line)>& fn);

// Whether mountinfo's `type` is FUSE's: "fuse", "fuseblk", or either with a ".NAME" of the
// daemon's after it. The FUSE control file system ("fusectl") is not.
bool IsFuseType(std::string_view type);

// The type of the file system that `fd` lies on (an O_PATH descriptor will do), as the
// program's own mount table (/proc/self/mountinfo) names it. The table is read once and
// kept, and read again only when the kernel reports that the namespace's mounts changed
// since (so a mount ID that an unmounted mount gave back and a newer mount took is never
// taken for the older), or when the mount is not in it. Fails when no process file system is
// mounted at /proc, and for a mount outside the table (one lazily unmounted since `fd` was
// opened).
Result<std::string> MountFileSystemType(int fd);

}  // namespace vantrel
