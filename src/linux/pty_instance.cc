#include "linux/pty_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "linux/fd.h"
#include "linux/mount_info.h"
#include "linux/proc_files.h"

namespace vantrel {
namespace {

constexpr long kDevptsMagic = 0x1cd1;

Error Unknown(std::string_view proc_path, std::string_view why) {
  return Error::FromErrno(ENOENT, std::string(proc_path) + ": " + std::string(why));
}

// The devpts instance of mount `mnt_id` in the mountinfo file of `proc_dir`, read in pieces.
Result<uint64_t> MountDevpts(int proc_dir, std::string_view proc_path, uint64_t mnt_id) {
  Fd file(::openat(proc_dir, "mountinfo", O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  const std::string path = std::string(proc_path) + "/mountinfo";
  if (!file.valid()) return Error::FromErrno(errno, "open " + path);
  std::optional<uint64_t> dev;
  Result<bool> found = ForEachMountLine(file.get(), path, [&](std::string_view line) {
    dev = DevptsOfMountLine(line, mnt_id);
    return dev.has_value();
  });
  if (!found.ok()) return found.error();
  if (dev) return *dev;
  return Unknown(proc_path, "the terminal's mount is not a devpts mount of the process's");
}

}  // namespace

std::optional<uint64_t> OwnPtyInstance(const char* dev_pts) {
  struct statfs fs {};
  struct stat st {};
  if (::statfs(dev_pts, &fs) != 0 || fs.f_type != kDevptsMagic) return std::nullopt;
  if (::stat(dev_pts, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

std::optional<uint64_t> DevptsOfMountLine(std::string_view line, uint64_t mnt_id) {
  const std::optional<MountLine> m = ParseMountLine(line);
  if (!m || m->id != mnt_id || m->type != "devpts") return std::nullopt;
  return MountDeviceNumber(m->device);
}

Result<uint64_t> ProcPtyInstance(int proc_dir, std::string_view proc_path, uint32_t index) {
  const std::string name = "/" + std::to_string(index);
  procfs::ReadBuffer buf;
  for (const char* fd : {"0", "1", "2"}) {
    const std::string link_name = std::string("fd/") + fd;
    // The link's text only: following it would ask the file system behind the descriptor.
    auto link = procfs::ReadLinkAt(proc_dir, link_name.c_str(), proc_path);
    if (!link || !link->ends_with(name)) continue;
    const std::string info_name = std::string("fdinfo/") + fd;
    auto info = procfs::ReadFileNoFollowAt(proc_dir, info_name.c_str(), proc_path, buf);
    if (!info) continue;
    const std::optional<uint64_t> mnt_id = FdinfoMountId(*info);
    if (!mnt_id) continue;
    Result<uint64_t> dev = MountDevpts(proc_dir, proc_path, *mnt_id);
    if (dev) return dev;
  }
  return Unknown(proc_path, "no standard descriptor is open on its terminal");
}

}  // namespace vantrel
