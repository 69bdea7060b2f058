#include "linux/pty_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "linux/fd.h"
#include "linux/proc_files.h"

namespace vantrel {
namespace {

constexpr long kDevptsMagic = 0x1cd1;
// A mountinfo line holds two paths of at most PATH_MAX each and the mount's options; a
// longer one is no line the kernel writes for a devpts mount. The whole file is read up to a
// bound as well: a user can make many mounts in a namespace of her own.
constexpr size_t kLongestLine = size_t{64} * 1024;
constexpr size_t kMountinfoLimit = size_t{64} * 1024 * 1024;

std::optional<uint64_t> Number(std::string_view text) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return n;
}

// The next blank-separated field of `rest`, taken off its front.
std::string_view Field(std::string_view& rest) {
  const size_t start = rest.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  const size_t end = rest.find(' ');
  std::string_view f = rest.substr(0, end);
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return f;
}

Error Unknown(std::string_view proc_path, std::string_view why) {
  return Error::FromErrno(ENOENT, std::string(proc_path) + ": " + std::string(why));
}

// The devpts instance of mount `mnt_id` in the mountinfo file of `proc_dir`, read in pieces.
Result<uint64_t> MountDevpts(int proc_dir, std::string_view proc_path, uint64_t mnt_id) {
  Fd file(::openat(proc_dir, "mountinfo", O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    return Error::FromErrno(errno, "open " + std::string(proc_path) + "/mountinfo");
  }
  std::string pending;
  char chunk[16384];
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno, "read " + std::string(proc_path) + "/mountinfo");
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total > kMountinfoLimit) return Unknown(proc_path, "mountinfo is too long to read");
    pending.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view line(pending.data() + start, nl - start);
      if (std::optional<uint64_t> dev = DevptsOfMountLine(line, mnt_id)) return *dev;
    }
    pending.erase(0, start);
    if (pending.size() > kLongestLine) return Unknown(proc_path, "a mountinfo line is too long");
  }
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

std::optional<uint64_t> FdinfoMountId(std::string_view text) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.starts_with("mnt_id:")) continue;
    line.remove_prefix(7);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return Number(line);
  }
  return std::nullopt;
}

std::optional<uint64_t> DevptsOfMountLine(std::string_view line, uint64_t mnt_id) {
  // "29 22 0:24 / /dev/pts rw,nosuid - devpts devpts rw,mode=620": ID, parent, MAJOR:MINOR,
  // root, mount point, options, optional fields, "-", then the file system's type.
  std::string_view rest = line;
  if (Number(Field(rest)) != mnt_id) return std::nullopt;
  Field(rest);
  const std::string_view device = Field(rest);
  const size_t dash = rest.find(" - ");
  if (dash == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(dash + 3);
  if (Field(rest) != "devpts") return std::nullopt;
  const size_t colon = device.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::optional<uint64_t> major = Number(device.substr(0, colon));
  const std::optional<uint64_t> minor = Number(device.substr(colon + 1));
  if (!major || !minor || *major > 0xfff || *minor > 0xfffff) return std::nullopt;
  return static_cast<uint64_t>(
      makedev(static_cast<unsigned>(*major), static_cast<unsigned>(*minor)));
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
