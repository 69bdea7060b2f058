#include "linux/linux_proc_source.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <thread>

#include "common/environment.h"
#include "linux/fd.h"
#include "linux/proc_files.h"
#include "linux/proc_parse.h"
#include "linux/proc_signal.h"
#include "linux/pty_instance.h"
#include "linux/socket_tables.h"

#ifndef STATX_ATTR_MOUNT_ROOT
#define STATX_ATTR_MOUNT_ROOT 0x00002000
#endif

namespace vantrel {
namespace {

using procfs::ReadBuffer;

int64_t SystemClockTicks() {
  long t = ::sysconf(_SC_CLK_TCK);
  return t > 0 ? t : 100;
}

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Whether the open directory `fd` is the root of a mount.
bool IsMountPoint(int fd) {
  struct statx stx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)) {
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  }
  // Older kernels: a mount root lies on another device than its parent, or is "/".
  struct stat self, parent;
  if (::fstat(fd, &self) != 0 || ::fstatat(fd, "..", &parent, 0) != 0) return false;
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Descriptors left free beside the kept folders: the reads of the scan's workers (a folder,
// a file, the fd folder and the socket tables each at a time), the log and the report file.
int DescriptorReserve() {
  return 64 + 8 * static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Folder descriptors below this number may be kept: it leaves the reserve of free numbers
// under the soft limit of open files. Numbers the program was started with (a caller that
// leaks descriptors, say) count as taken, wherever they lie.
int KeepBelow() { return OpenFilesFloor(DescriptorReserve()); }

// A run that signals keeps a folder per selected process: the soft limit of open files goes
// up to the hard one, which only the caller's limits bound. Where it cannot, fewer folders
// are kept and the rest are found again by PID and start ticks.
void RaiseOpenFilesLimit() {
  struct rlimit lim;
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur >= lim.rlim_max) return;
  lim.rlim_cur = lim.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &lim);
}

Error Malformed(const std::string& path, std::string_view what) {
  return Error("malformed " + path + ": " + std::string(what));
}

// The reads of one process, all relative to a descriptor of its folder.
class LinuxProcReader final : public ProcReader {
 public:
  // `owned` is the folder's descriptor when the reader keeps it to itself; otherwise the
  // handle keeps it (ProcHandle::folder).
  LinuxProcReader(LinuxProcSource& source, int32_t pid, ProcHandle& way, Fd owned, std::string path,
                  std::shared_ptr<procfs::NetNsCache> net, std::shared_ptr<MountinfoCache> mounts)
      : source_(source),
        pid_(pid),
        way_(way),
        owned_(std::move(owned)),
        dir_(owned_.valid() ? owned_.get() : way.folder.get()),
        path_(std::move(path)),
        net_(std::move(net)),
        mounts_(std::move(mounts)) {}

  Result<std::array<uint32_t, 4>> Uids() override {
    if (auto err = LoadStatus()) return *err;
    return *uids_;
  }

  Result<std::array<uint32_t, 4>> Gids() override {
    if (auto err = LoadStatus()) return *err;
    return *gids_;
  }

  Result<std::vector<uint32_t>> Groups() override {
    if (auto err = LoadStatus()) return *err;
    return *groups_;
  }

  Result<std::string> Cmdline() override {
    if (auto err = LoadCmdline()) return *err;
    return cmd_;
  }

  Result<std::string> Name() override {
    if (const std::string* shown = StatName()) return Extended(*shown);
    if (!status_loaded_ || status_name_.empty()) {
      // comm holds at most 15 bytes: a name of 15 may have been cut, which only the
      // status name and the command line can tell.
      auto comm = procfs::ReadSnapshotAt(dir_, "comm", path_, buf_);
      if (comm) {
        std::string_view name = procfs::StripComm(*comm);
        if (!name.empty() && name.size() < 15) return std::string(name);
      }
      if (auto err = LoadStatus()) return *err;
    }
    return Extended(status_name_);
  }

  Result<std::string> NameStart() override {
    if (const std::string* shown = StatName()) return *shown;
    return Name();
  }

  bool CmdlineCut() override { return cmdline_loaded_ && cmdline_cut_; }

  Result<std::string> Exe() override { return procfs::ReadLinkAt(dir_, "exe", path_); }

  Result<int64_t> CreateTimeMs() override {
    if (auto err = LoadStat()) return *err;
    if (!stat_.start_ticks) return Malformed(path_ + "/stat", "no start time in field 22");
    way_.start_ticks = stat_.start_ticks;
    return procfs::CreateTimeMs(source_.BootTime(), *stat_.start_ticks, source_.ClockTicks());
  }

  Result<ProcStat> Stat() override {
    if (auto err = LoadStat()) return *err;
    return stat_;
  }

  Result<std::string> CgroupFile() override {
    auto text = procfs::ReadFileNoFollowAt(dir_, "cgroup", path_, buf_);
    if (!text) return std::move(text).error();
    return std::string(*text);
  }

  Result<std::string> NamespaceLink(std::string_view kind) override {
    // Only a plain name stays inside the "ns" folder.
    if (kind.empty() || kind == "." || kind == ".." || kind.find('/') != std::string_view::npos ||
        kind.find('\0') != std::string_view::npos) {
      return Error::FromErrno(EINVAL, "namespace link " + std::string(kind));
    }
    if (!ns_dir_.valid()) {
      auto dir = procfs::OpenDirNoFollowAt(dir_, "ns", path_ + "/ns");
      if (!dir) return std::move(dir).error();
      ns_dir_ = std::move(*dir);
    }
    const std::string name(kind);
    return procfs::ReadLinkAt(ns_dir_.get(), name.c_str(), path_ + "/ns");
  }

  Result<uint64_t> TerminalInstance(uint32_t index) override {
    // The controlling terminal as the same stat snapshot shows it that gave its name.
    if (auto err = LoadStat()) return *err;
    if (!stat_.tty_nr) {
      return Error::FromErrno(ENOENT, path_ + "/stat: no terminal in field 7");
    }
    return ProcPtyInstance(dir_, path_, index, *stat_.tty_nr, *mounts_);
  }

  Result<std::vector<ConnectionStat>> Connections() override {
    procfs::SocketFds fds = SocketDescriptors();
    if (fds.empty()) return std::vector<ConnectionStat>{};

    std::vector<int32_t> uids;
    if (status_loaded_ && !status_err_ && uids_->ok()) {
      for (uint32_t u : uids_->value()) uids.push_back(static_cast<int32_t>(u));
    }
    auto read_own = [this] {
      return procfs::SocketSnapshot::Read(dir_, path_, buf_, source_.log());
    };
    // Where the namespace link may not be read, this process's own tables are read.
    struct stat ns;
    auto snapshot = ::fstatat(dir_, "ns/net", &ns, 0) == 0
                        ? net_->Get({ns.st_dev, ns.st_ino}, read_own)
                        : read_own();
    if (!snapshot) return std::move(snapshot).error();
    return procfs::ConnectionsOf(**snapshot, fds, pid_, uids);
  }

 private:
  // Reads and parses the status file once; its items answer from that one snapshot.
  MaybeError LoadStatus() {
    if (status_loaded_) return status_err_;
    status_loaded_ = true;
    auto text = procfs::ReadSnapshotAt(dir_, "status", path_, buf_);
    if (!text) {
      status_err_ = std::move(text).error();
      return status_err_;
    }
    const procfs::StatusFields f = procfs::SplitStatus(*text);
    auto ids = [&](const std::optional<std::string_view>& value,
                   std::string_view key) -> Result<std::array<uint32_t, 4>> {
      if (!value) return Malformed(path_ + "/status", "no " + std::string(key) + " line");
      auto quad = procfs::ParseIdQuad(*value);
      if (!quad) return Malformed(path_ + "/status", "bad " + std::string(key) + " line");
      return *quad;
    };
    uids_ = ids(f.uid, "Uid");
    gids_ = ids(f.gid, "Gid");
    if (!f.groups) {
      groups_ = std::vector<uint32_t>{};
    } else if (auto groups = procfs::ParseGroupList(*f.groups)) {
      groups_ = std::move(*groups);
    } else {
      groups_ = Malformed(path_ + "/status", "bad Groups line");
    }
    if (f.name) status_name_ = std::string(procfs::TrimBlanks(*f.name));
    return std::nullopt;
  }

  // Reads and parses the stat file once: the creation time, the stat fields and, before the
  // status file is read, the name answer from that one snapshot.
  MaybeError LoadStat() {
    if (stat_loaded_) return stat_err_;
    stat_loaded_ = true;
    auto text = procfs::ReadSnapshotAt(dir_, "stat", path_, buf_);
    if (!text) {
      stat_err_ = std::move(text).error();
      return stat_err_;
    }
    stat_ = procfs::ParseStatFields(*text);
    stat_name_ = procfs::StatusNameFromStat(*text).value_or("");
    return std::nullopt;
  }

  // The name as the status file shows it, from the stat file already read, while the status
  // file has not been: the status file is the dearest file of a process to read, and a scan
  // that needs nothing else of it reads the name without it. Null otherwise: once the status
  // file is read, the name comes from it, as it always has.
  const std::string* StatName() const {
    if (status_loaded_ || !stat_loaded_ || stat_err_ || stat_name_.empty()) return nullptr;
    return &stat_name_;
  }

  // `shown` (the status file's name, or the same from the stat file), lengthened from the
  // command line when it may have been cut at 15 bytes.
  Result<std::string> Extended(const std::string& shown) {
    if (shown.size() < 15) return shown;
    if (auto err = LoadCmdline()) return *err;
    return procfs::ExtendName(shown, first_arg_base_);
  }

  MaybeError LoadCmdline() {
    if (cmdline_loaded_) return cmdline_err_;
    cmdline_loaded_ = true;
    auto raw = procfs::ReadSnapshotPrefixAt(dir_, "cmdline", path_, buf_, procfs::kCommandLineBound,
                                            &cmdline_cut_);
    if (!raw) {
      cmdline_err_ = std::move(raw).error();
      return cmdline_err_;
    }
    cmd_ = procfs::JoinCmdline(*raw);
    first_arg_base_ = std::string(procfs::FirstArgBase(*raw));
    // What a long command line grew the buffer to is not held while the record is built.
    buf_.Settle();
    return std::nullopt;
  }

  // The socket inodes of the fd folder with their descriptor numbers. A folder that may
  // not be read gives none: another user's sockets are simply not seen.
  procfs::SocketFds SocketDescriptors() {
    procfs::SocketFds fds;
    auto dir = procfs::OpenDirAt(dir_, "fd", path_);
    if (!dir) return fds;
    const int dirfd = dir->get();
    MaybeError err = procfs::ForEachDirEntry(dirfd, path_, [&](std::string_view name) {
      auto fd = procfs::ParseU32(name);
      if (!fd) return;
      // "socket:[" and 20 digits fit; a longer target is no socket.
      char link[64];
      ssize_t n = ::readlinkat(dirfd, name.data(), link, sizeof link);
      if (n <= 0 || static_cast<size_t>(n) == sizeof link) return;
      if (auto inode = procfs::ParseSocketLink(std::string_view(link, static_cast<size_t>(n)))) {
        fds.emplace_back(*inode, *fd);
      }
    });
    if (err) fds.clear();
    return fds;
  }

  LinuxProcSource& source_;
  const int32_t pid_;
  ProcHandle& way_;
  Fd owned_;
  const int dir_;
  std::string path_;
  std::shared_ptr<procfs::NetNsCache> net_;
  std::shared_ptr<MountinfoCache> mounts_;
  ReadBuffer& buf_ = procfs::ThreadReadBuffer();

  bool status_loaded_ = false;
  MaybeError status_err_;
  std::optional<Result<std::array<uint32_t, 4>>> uids_, gids_;
  std::optional<Result<std::vector<uint32_t>>> groups_;
  std::string status_name_;

  bool stat_loaded_ = false;
  MaybeError stat_err_;
  ProcStat stat_;
  std::string stat_name_;
  Fd ns_dir_;

  bool cmdline_loaded_ = false;
  bool cmdline_cut_ = false;
  MaybeError cmdline_err_;
  std::string cmd_;
  std::string first_arg_base_;
};

}  // namespace

LinuxProcSource::LinuxProcSource(LinuxProcSourceOptions opts)
    : opts_(std::move(opts)),
      clock_ticks_(SystemClockTicks()),
      net_cache_(std::make_shared<procfs::NetNsCache>()),
      mount_cache_(std::make_shared<MountinfoCache>()) {}

LinuxProcSource::~LinuxProcSource() = default;

std::string LinuxProcSource::RootFromEnvironment(const std::vector<std::string>& env) {
  std::string root;
  return LookupEnv(env, "HOST_PROC", &root) && !root.empty() ? root : std::string("/proc");
}

Result<std::vector<ListedProc>> LinuxProcSource::List() { return ListNamed(nullptr); }

Result<std::vector<ListedProc>> LinuxProcSource::ListPids(std::span<const int32_t> wanted) {
  // Only what the listing shows counts. A thread's folder answers a lookup by its ID as well,
  // yet it is no process of its own: a signal through it reaches its whole thread group,
  // which a PID file or a review naming the thread never selected (the program's own parent,
  // say). Listing the names costs little next to reading the processes' files.
  std::vector<int32_t> named(wanted.begin(), wanted.end());
  std::sort(named.begin(), named.end());
  return ListNamed(&named);
}

Result<std::vector<ListedProc>> LinuxProcSource::ListNamed(const std::vector<int32_t>* named) {
  auto root = procfs::OpenDirAt(AT_FDCWD, opts_.root.c_str(), opts_.root);
  if (!root) return std::move(root).error();
  std::vector<int32_t> pids;
  MaybeError err = procfs::ForEachDirEntry(root->get(), opts_.root, [&](std::string_view name) {
    std::optional<int32_t> pid = procfs::ParsePidName(name);
    if (pid && (!named || std::binary_search(named->begin(), named->end(), *pid))) {
      pids.push_back(*pid);
    }
  });
  if (err) return *err;
  return Handles(root->get(), std::move(pids));
}

std::vector<ListedProc> LinuxProcSource::Handles(int root, std::vector<int32_t> pids) {
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());

  // On a mount point the listing itself is the status query: the kernel lists exactly the
  // folders that exist at that moment, and a process that ends after it is found out by the
  // first read of its folder, which drops it just as silently. A second query per PID would
  // only double the path lookups of a scan. Elsewhere the folders say nothing about the
  // host's processes, so a null signal asks.
  const bool signal_check = opts_.check_liveness && !IsMountPoint(root);
  root_is_proc_.store(IsProcFolder(root));
  std::vector<ListedProc> out;
  out.reserve(pids.size());
  for (int32_t pid : pids) {
    if (signal_check && !(::kill(pid, 0) == 0 || errno == EPERM)) continue;
    out.push_back({pid, std::make_shared<ProcHandle>()});
  }
  // Socket tables and mount tables read for an earlier listing are out of date now.
  std::lock_guard<std::mutex> lock(net_mu_);
  net_cache_ = std::make_shared<procfs::NetNsCache>();
  mount_cache_ = std::make_shared<MountinfoCache>();
  return out;
}

std::shared_ptr<procfs::NetNsCache> LinuxProcSource::CurrentNetCache() {
  std::lock_guard<std::mutex> lock(net_mu_);
  return net_cache_;
}

std::shared_ptr<MountinfoCache> LinuxProcSource::CurrentMountCache() {
  std::lock_guard<std::mutex> lock(net_mu_);
  return mount_cache_;
}

Result<std::unique_ptr<ProcReader>> LinuxProcSource::Open(int32_t pid, ProcHandle& way) {
  std::string path = opts_.root + "/" + std::to_string(pid);
  auto dir = procfs::OpenDirAt(AT_FDCWD, path.c_str(), path);
  if (!dir) return std::move(dir).error();
  Fd owned = std::move(*dir);
  // Only a folder of a process file system names a process; a fixture's names nothing. A
  // kept folder goes to the handle, and the reader reads through it there.
  if (keep_folders_.load() && (root_is_proc_.load() || IsProcFolder(owned.get())) &&
      RoomToKeep(owned.get())) {
    way.folder = Fd(owned.release());
  }
  return std::unique_ptr<ProcReader>(std::make_unique<LinuxProcReader>(
      *this, pid, way, std::move(owned), std::move(path), CurrentNetCache(), CurrentMountCache()));
}

Result<std::vector<ListedProc>> ProcSource::ListPids(std::span<const int32_t> pids) {
  Result<std::vector<ListedProc>> all = List();
  if (!all) return all;
  std::vector<int32_t> named(pids.begin(), pids.end());
  std::sort(named.begin(), named.end());
  std::vector<ListedProc> out;
  for (ListedProc& p : *all) {
    if (p.handle && std::binary_search(named.begin(), named.end(), p.pid)) {
      out.push_back(std::move(p));
    }
  }
  return out;
}

Result<std::string> ProcSource::OwnCgroupFile() {
  return Error::FromErrno(ENOENT, "this process source has no cgroup file of the program");
}

Result<std::string> LinuxProcSource::OwnCgroupFile() {
  // "self" is the process file system's own link to the reader's folder.
  const std::string self = opts_.root + "/self";
  auto dir = procfs::OpenDirAt(AT_FDCWD, self.c_str(), self);
  if (!dir) return std::move(dir).error();
  ReadBuffer buf;
  auto text = procfs::ReadFileAt(dir->get(), "cgroup", self, buf);
  if (!text) return std::move(text).error();
  return std::string(*text);
}

Result<std::string> ProcSource::OwnNamespaceLink(std::string_view /*kind*/) {
  return Error::FromErrno(ENOENT, "this process source has no namespace links of the program");
}

Result<std::string> LinuxProcSource::OwnNamespaceLink(std::string_view kind) {
  if (kind.empty() || kind.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
      kind == "." || kind == "..") {
    return Error::FromErrno(EINVAL, "namespace link " + std::string(kind));
  }
  const std::string ns = opts_.root + "/self/ns";
  auto dir = procfs::OpenDirAt(AT_FDCWD, ns.c_str(), ns);
  if (!dir) return std::move(dir).error();
  const std::string name(kind);
  return procfs::ReadLinkAt(dir->get(), name.c_str(), ns);
}

Result<uint64_t> ProcReader::TerminalInstance(uint32_t /*index*/) {
  return Error::FromErrno(ENOENT, "this process reader cannot tell a terminal's instance");
}

std::optional<uint64_t> ProcSource::OwnTerminalInstance() { return std::nullopt; }

std::optional<uint64_t> LinuxProcSource::OwnTerminalInstance() {
  return OwnPtyInstance(opts_.dev_pts.c_str());
}

void LinuxProcSource::KeepFolders(bool keep) {
  if (keep) {
    // Raised before the first folder is opened, while no other thread of the run opens
    // anything, not when the kept ones come near the soft limit: the kernel judges an open by
    // the limit as it stood when that open began, so a raise from inside the scan leaves a
    // worker whose open is held up across it (its processor taken away, say) bound by the
    // old limit, every number under which the other workers' kept folders may have taken by
    // the time it goes on.
    RaiseOpenFilesLimit();
    // Only a run that keeps folders needs to know which descriptor numbers are free.
    keep_below_.store(KeepBelow());
  }
  keep_folders_.store(keep);
}

const SignalRoot& LinuxProcSource::Root() {
  std::call_once(signal_once_, [this] { signal_root_ = SignalRootFor(opts_.root); });
  return signal_root_;
}

bool LinuxProcSource::IsOwnProcess(const ProcTarget& proc) {
  return IsOwnPid(proc.pid, static_cast<int32_t>(::getpid()), Root());
}

std::optional<int32_t> LinuxProcSource::AncestryStart() {
  return AncestryStartFor(Root(), opts_.root);
}

std::optional<int32_t> LinuxProcSource::ParentPid(int32_t pid) {
  return ReadParentPid(opts_.root, pid);
}

MaybeError LinuxProcSource::SendSignal(const ProcTarget& proc, int64_t sig) {
  return DeliverSignal(proc, Root(), sig);
}

Result<std::array<uint32_t, 4>> LinuxProcSource::CurrentUids(const ProcTarget& proc) {
  return ReadCurrentUids(proc, Root());
}

bool LinuxProcSource::RoomToKeep(int fd) const {
  return fd < keep_below_.load(std::memory_order_relaxed);
}

int64_t LinuxProcSource::BootTime() {
  std::call_once(boot_once_, [this] { boot_time_ = ComputeBootTime(); });
  return boot_time_;
}

int64_t LinuxProcSource::ComputeBootTime() const {
  ReadBuffer buf;
  Fd root(::open(opts_.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  bool denied = !root.valid() && KindOfErrno(errno) == ErrorKind::kPermission;
  if (root.valid()) {
    const bool container =
        std::any_of(opts_.container_markers.begin(), opts_.container_markers.end(),
                    [](const std::string& p) { return ::access(p.c_str(), F_OK) == 0; });
    if (container) {
      // A guest's "btime" may be the host's; its uptime is its own.
      auto text = procfs::ReadFileAt(root.get(), "uptime", opts_.root, buf);
      std::optional<double> up;
      if (text) up = procfs::ParseUptime(*text);
      if (up) return std::max<int64_t>(0, static_cast<int64_t>(NowSeconds() - *up));
    }
    auto text = procfs::ReadFileAt(root.get(), "stat", opts_.root, buf);
    if (text) return procfs::ParseBootTime(*text).value_or(0);
    denied = text.error().IsPermission();
  }
  if (!denied) return 0;
  struct timespec up;
  if (::clock_gettime(CLOCK_BOOTTIME, &up) != 0) return 0;
  const double uptime = static_cast<double>(up.tv_sec) + static_cast<double>(up.tv_nsec) / 1e9;
  return std::max<int64_t>(0, static_cast<int64_t>(NowSeconds() - uptime));
}

}  // namespace vantrel
