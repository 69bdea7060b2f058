// Which devpts instance a pseudo-terminal belongs to. A terminal's device numbers alone do
// not tell: every devpts instance numbers its terminals from 0, and any user may mount one of
// her own in a user and mount namespace, whose pts/2 has the same numbers as root's pts/2.
// The kernel shows the instance in two places that no file system is asked about (so that a
// file system a user serves, such as a FUSE mount, cannot hold the read): a descriptor's
// mount ("mnt_id" in the process's fdinfo), and that mount's line in the process's
// mountinfo, whose third field is the device number of the file system's instance.
//
// Only a process that holds its terminal open on standard input, output or error can be
// told apart this way; for any other, the instance stays unknown.
//
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "linux/mount_info.h"  // FdinfoMountId

namespace vantrel {

// The device number (as stat's st_dev) of the devpts instance mounted at `dev_pts` for the
// program itself; nothing when no devpts instance is mounted there.
std::optional<uint64_t> OwnPtyInstance(const char* dev_pts);

// The instance of the pseudo-terminal pts/`index` that the process whose folder is `proc_dir`
// (named `proc_path` in error texts) holds open on descriptor 0, 1 or 2. Fails when none of
// them is open on a terminal of that number in a devpts instance.
Result<uint64_t> ProcPtyInstance(int proc_dir, std::string_view proc_path, uint32_t index);

// From one line of a mountinfo file: the device number of its file system when the line is
// that of mount `mnt_id` and the file system is a devpts instance; nothing otherwise.
std::optional<uint64_t> DevptsOfMountLine(std::string_view line, uint64_t mnt_id);

}  // namespace vantrel
