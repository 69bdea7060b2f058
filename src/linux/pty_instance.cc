#include "linux/pty_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_map>

#include "linux/fd.h"
#include "linux/mount_info.h"
#include "linux/proc_files.h"

namespace vantrel {
namespace {

constexpr long kDevptsMagic = 0x1cd1;
// A namespace whose mounts change while the scan runs is read again, up to this many bytes
// in all: its user may change them as fast as the program reads.
constexpr size_t kNamespaceReadLimit = 4 * kMountinfoLimit;

Error Unknown(std::string_view proc_path, std::string_view why) {
  return Error::FromErrno(ENOENT, std::string(proc_path) + ": " + std::string(why));
}

// Whether the mounts of the namespace of the open mountinfo file `fd` changed since it was
// opened: the kernel tells so to poll, once.
bool Changed(int fd) {
  struct pollfd p = {fd, POLLPRI, 0};
  return ::poll(&p, 1, 0) != 0 && (p.revents & (POLLERR | POLLPRI | POLLNVAL)) != 0;
}

// The identity of the mount namespace of the process of `proc_dir`: the namespace file the
// link leads to lies in the kernel's own file system.
std::optional<std::pair<dev_t, ino_t>> MountNamespace(int proc_dir) {
  struct stat st {};
  if (::fstatat(proc_dir, "ns/mnt", &st, 0) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

struct MountinfoCache::Entry {
  bool loaded = false;
  bool worn = false;  // changed once its reads had used up the bound: tells nothing more
  Fd file;            // the mountinfo read, kept open to be told of a change since
  std::unordered_map<uint64_t, uint64_t> devpts;  // mount ID -> instance
  MaybeError failure;                             // a read refused for its size
  size_t bytes = 0;
  std::mutex mu;
};

namespace {

// Reads the devpts mounts of the mountinfo of `proc_dir` into `e`. A process that has ended
// or gone to another namespace than `ns` in the meantime leaves `e` as it was.
MaybeError Load(MountinfoCache::Entry& e, int proc_dir, std::string_view proc_path,
                const std::optional<std::pair<dev_t, ino_t>>& ns) {
  Fd file(::openat(proc_dir, "mountinfo", O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    return Error::FromErrno(errno, "open " + std::string(proc_path) + "/mountinfo");
  }
  // The file shows the namespace the process was in when it was opened.
  if (ns && MountNamespace(proc_dir) != ns) {
    return Unknown(proc_path, "it went to another mount namespace");
  }
  std::unordered_map<uint64_t, uint64_t> devpts;
  MaybeError failure;
  std::string pending;
  char chunk[16384];
  size_t total = 0;
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error::FromErrno(errno, "read " + std::string(proc_path) + "/mountinfo");
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (total > kMountinfoLimit) {
      failure = Unknown(proc_path, "mountinfo is too long to read");
      break;
    }
    pending.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      const std::string_view line(pending.data() + start, nl - start);
      if (auto mount = DevptsMountOfLine(line)) devpts.insert(*mount);
    }
    pending.erase(0, start);
    if (pending.size() > kLongestMountLine) {
      failure = Unknown(proc_path, "a mountinfo line is too long");
      break;
    }
  }
  e.loaded = true;
  e.file = std::move(file);
  e.bytes += total;
  e.failure = std::move(failure);
  e.devpts = e.failure ? decltype(devpts){} : std::move(devpts);
  return std::nullopt;
}

Result<uint64_t> Find(const MountinfoCache::Entry& e, std::string_view proc_path, uint64_t mnt_id) {
  if (e.failure) return *e.failure;
  const auto it = e.devpts.find(mnt_id);
  if (it == e.devpts.end()) {
    return Unknown(proc_path, "the terminal's mount is not a devpts mount of the process's");
  }
  return it->second;
}

// Whether the device number `rdev` (as stat's st_rdev) is `tty_nr` (as the stat file's).
bool SameDevice(dev_t rdev, uint32_t tty_nr) {
  const uint32_t major = (tty_nr >> 8) & 0xfff;
  const uint32_t minor = (tty_nr & 0xff) | ((tty_nr >> 12) & 0xfff00);
  return ::major(rdev) == major && ::minor(rdev) == minor;
}

}  // namespace

std::optional<uint64_t> OwnPtyInstance(const char* dev_pts) {
  struct statfs fs {};
  struct stat st {};
  if (::statfs(dev_pts, &fs) != 0 || fs.f_type != kDevptsMagic) return std::nullopt;
  if (::stat(dev_pts, &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

std::optional<std::pair<uint64_t, uint64_t>> DevptsMountOfLine(std::string_view line) {
  const std::optional<MountLine> m = ParseMountLine(line);
  if (!m || m->type != "devpts") return std::nullopt;
  const std::optional<uint64_t> device = MountDeviceNumber(m->device);
  if (!device) return std::nullopt;
  return std::pair{m->id, *device};
}

std::optional<uint64_t> DevptsOfMountLine(std::string_view line, uint64_t mnt_id) {
  const auto mount = DevptsMountOfLine(line);
  if (!mount || mount->first != mnt_id) return std::nullopt;
  return mount->second;
}

Result<uint64_t> MountinfoCache::Devpts(int proc_dir, std::string_view proc_path, uint64_t mnt_id) {
  const std::optional<std::pair<dev_t, ino_t>> ns = MountNamespace(proc_dir);
  if (!ns) {
    // Without the namespace's identity the reading is this process's alone.
    Entry own;
    if (MaybeError err = Load(own, proc_dir, proc_path, ns)) return *err;
    return Find(own, proc_path, mnt_id);
  }
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = entries_[*ns];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  // Callers of the same namespace wait for one another, so it is read once. What was read
  // holds for the mount asked for (which its caller holds, so that its ID names no other
  // mount meanwhile) while the namespace's mounts have not changed since.
  std::lock_guard<std::mutex> lock(entry->mu);
  if (entry->loaded && !entry->worn && Changed(entry->file.get())) {
    if (entry->bytes >= kNamespaceReadLimit) entry->worn = true;
    entry->loaded = entry->worn;
  }
  if (entry->worn) return Unknown(proc_path, "the mounts of its namespace keep changing");
  if (!entry->loaded) {
    if (MaybeError err = Load(*entry, proc_dir, proc_path, ns)) return *err;
  }
  return Find(*entry, proc_path, mnt_id);
}

Result<uint64_t> ProcPtyInstance(int proc_dir, std::string_view proc_path, uint32_t index,
                                 uint32_t tty_nr, MountinfoCache& mounts) {
  const std::string name = "/" + std::to_string(index);
  procfs::ReadBuffer buf;
  std::optional<Error> last;
  for (const char* fd : {"0", "1", "2"}) {
    const std::string link_name = std::string("fd/") + fd;
    // The link's text only: following it would ask the file system behind the descriptor.
    auto link = procfs::ReadLinkAt(proc_dir, link_name.c_str(), proc_path);
    if (!link || !link->ends_with(name)) continue;
    // A reopening for the path alone calls on no file system, and holds the very file that
    // is asked about from here on, whatever the process puts on its descriptor meanwhile.
    Fd held(::openat(proc_dir, link_name.c_str(), O_PATH | O_CLOEXEC));
    if (!held.valid()) continue;
    const std::string own_info = "/proc/self/fdinfo/" + std::to_string(held.get());
    auto info = procfs::ReadFileNoFollowAt(AT_FDCWD, own_info.c_str(), "", buf);
    if (!info) continue;
    const std::optional<uint64_t> mnt_id = FdinfoMountId(*info);
    if (!mnt_id) continue;
    Result<uint64_t> dev = mounts.Devpts(proc_dir, proc_path, *mnt_id);
    if (!dev) {
      last = std::move(dev).error();
      continue;
    }
    // On devpts, which answers a stat itself: the descriptor tells of the process's terminal
    // only when it is open on that terminal.
    struct stat st {};
    if (::fstat(held.get(), &st) != 0) continue;
    if (!S_ISCHR(st.st_mode) || !SameDevice(st.st_rdev, tty_nr)) {
      last = Unknown(proc_path,
                     std::string("descriptor ") + fd + " is not open on its controlling terminal");
      continue;
    }
    return dev;
  }
  if (last) return *last;
  return Unknown(proc_path, "no standard descriptor is open on its terminal");
}

}  // namespace vantrel
