#include "output/report_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include "common/duration.h"
#include "common/file_mode.h"
#include "linux/canonical_path.h"
#include "linux/safe_path.h"
#include "output/standard_output.h"
#include "output/write_target.h"

namespace vantrel {
namespace {

// The kernel takes owner IDs as 32 bits and reads 4294967295 as "leave unchanged"; a wider
// or that value is refused instead of being narrowed to some other account.
constexpr uint64_t kMaxOwnerId = std::numeric_limits<uint32_t>::max() - 1;

MaybeError ChangeOwner(const System& sys, int fd, uint64_t uid, uint64_t gid,
                       const std::string& path) {
  const std::string context = "chown " + path;
  if (uid > kMaxOwnerId || gid > kMaxOwnerId) return Error::FromErrno(EINVAL, context);
  if (MaybeError err =
          sys.ChangeOwner(fd, static_cast<uint32_t>(uid), static_cast<uint32_t>(gid))) {
    return err->WithContext(context);
  }
  return std::nullopt;
}

// The program's own descriptor that `path` names, if any: /dev/stdout and /dev/stderr
// lead there through /proc/self/fd, whose entries are no files that a walk could reach.
std::optional<int> OwnDescriptor(std::string_view path) {
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  for (std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (!path.starts_with(prefix)) continue;
    std::string_view digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return std::nullopt;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         (a.st_mode & S_IFMT) == (b.st_mode & S_IFMT);
}

const char* TypeName(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFIFO:
      return "named pipe";
    case S_IFSOCK:
      return "socket";
    case S_IFCHR:
      return "character device";
    case S_IFBLK:
      return "block device";
    default:
      return "file";
  }
}

// A name for the new file that no one can guess ahead of the run.
std::string NewFileName() {
  std::random_device random;
  std::string name = ".vantrel-report-";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = random();
    for (int j = 0; j < 8; ++j, bits >>= 4) name.push_back(kHex[bits & 0xf]);
  }
  return name;
}

// The process's own entry for the open file `fd`, through which an ordinary user links an
// unnamed file (linkat by descriptor alone takes a privilege).
std::string OwnEntry(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Whether the entry leads to that very file.
bool LinkableByOwnEntry(const System& sys, int fd) {
  Result<struct stat> own = sys.Stat(fd);
  Result<struct stat> entry = sys.StatAt(AT_FDCWD, OwnEntry(fd), 0);
  return own.ok() && entry.ok() && own->st_dev == entry->st_dev && own->st_ino == entry->st_ino;
}

// Whether the open file `fd` has exactly the mode bits `mode`.
bool HasMode(const System& sys, int fd, mode_t mode) {
  Result<struct stat> st = sys.Stat(fd);
  return st.ok() && (st->st_mode & 07777) == mode;
}

bool RefusedByFolder(const Error& err) {
  const int e = err.sys_errno();
  return e == EACCES || e == EPERM || e == EBUSY;
}

}  // namespace

ReportOutput::~ReportOutput() { Close(); }

MaybeError ReportOutput::Open(const ReportFile& file, Logger& log, const System& sys,
                              const AccountDb& accounts) {
  if (!file.path || fd_ >= 0) return std::nullopt;
  Result<std::string> canonical = CanonicalizePath(*file.path, accounts);
  if (!canonical) {
    log.Err("main: Received error canonizing output file '%s': %v", *file.path, canonical.error());
    return canonical.error();
  }
  path_ = std::move(*canonical);
  sys_ = &sys;
  // Only root gives the file away, and only root is held to safe links: an ordinary
  // user's open cannot reach further than that user's own rights.
  root_ = sys.Geteuid() == 0;
  if (MaybeError err = Prepare(file, sys)) {
    (void)Close();
    log.Err("main: Received error opening file '%s': %v", path_, *err);
    return err;
  }
  return std::nullopt;
}

MaybeError ReportOutput::Prepare(const ReportFile& file, const System& sys) {
  if (std::optional<int> own = OwnDescriptor(path_)) return PrepareOwnDescriptor(*own, sys);

  Result<SafePlace> place = ReachBySafePath(sys, path_);
  if (!place.ok()) {
    if (root_) return place.error();
    // The walk is stricter than the kernel's: whatever it would not take, the caller's
    // own open decides, as it always has.
    return PrepareInPlace(file, sys);
  }
  folder_ = std::move(place->folder);
  name_ = std::move(place->name);
  found_ = place->st;

  if (found_ && S_ISDIR(found_->st_mode)) return Error::FromErrno(EISDIR, "open " + path_);
  if (found_ && !S_ISREG(found_->st_mode)) {
    // A user's own pipe is opened as it always was, waiting for its reader.
    return root_ ? PrepareSpecial(file, sys) : PrepareInPlace(file, sys);
  }
  if (!root_ && found_ && found_->st_uid != sys.Geteuid()) return PrepareInPlace(file, sys);
  if (found_) {
    // Held until the rename, so that the check before it compares with this very file: a
    // file that was removed meanwhile could hand its inode number to whatever took its place.
    Result<int> pin = sys.OpenAt(folder_.get(), name_, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!pin.ok()) return pin.error().WithContext("open " + path_);
    found_pin_ = Fd(*pin);
    Result<struct stat> st = sys.Stat(found_pin_.get());
    if (!st.ok()) return st.error().WithContext("open " + path_);
    if (!SameFile(*st, *found_)) return Error::FromErrno(ELOOP, "open " + path_);
  }
  if (!root_ && found_) {
    // The caller's own file: opened now, as it always was, so that a file the caller may
    // not write is refused before the scan, and kept for a folder that refuses the rename.
    Result<int> fd =
        sys.OpenAt(folder_.get(), name_, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    if (!fd.ok()) return fd.error().WithContext("open " + path_);
    fallback_fd_ = *fd;
    Result<struct stat> st = sys.Stat(fallback_fd_);
    if (!st.ok()) return st.error().WithContext("open " + path_);
    if (!SameFile(*st, *found_)) return Error::FromErrno(ELOOP, "open " + path_);
  }
  MaybeError err = CreateNewFile(sys);
  if (err && !root_ && RefusedByFolder(*err)) {
    if (fallback_fd_ < 0) return PrepareInPlace(file, sys);
    kind_ = Kind::kInPlace;
    fd_ = std::exchange(fallback_fd_, -1);
    regular_ = truncate_ = true;
    return std::nullopt;
  }
  if (err) return err->WithContext("open " + path_);
  kind_ = Kind::kNewFile;
  regular_ = true;
  return std::nullopt;
}

MaybeError ReportOutput::CreateNewFile(const System& sys) {
  // Unnamed until it is complete: nothing can open it by a name meanwhile, and nothing is
  // left behind when the run ends without finishing it, killed included.
  Result<int> unnamed = sys.OpenAt(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed.ok()) {
    // Root links it by its descriptor; anyone else through the process's own entry for it,
    // which needs /proc: without it, a file that could never be linked is no use.
    if (root_ || LinkableByOwnEntry(sys, *unnamed)) {
      fd_ = *unnamed;
      unnamed_ = true;
      return std::nullopt;
    }
    (void)sys.Close(*unnamed);
  } else {
    const int e = unnamed.error().sys_errno();
    if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return unnamed.error();
  }
  for (int tries = 0;; ++tries) {
    std::string name = NewFileName();
    Result<int> fd =
        sys.OpenAt(folder_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd.ok()) {
      fd_ = *fd;
      temp_name_ = std::move(name);
      return std::nullopt;
    }
    if (fd.error().sys_errno() != EEXIST || tries == 8) return fd.error();
  }
}

MaybeError ReportOutput::PrepareSpecial(const ReportFile& file, const System& sys) {
  const uid_t owner = found_->st_uid;
  if (root_ && owner != 0 && owner != sys.Geteuid() && owner != file.sudo_uid) {
    return Error("open " + path_ + ": refused to write into a " + TypeName(found_->st_mode) +
                     " that belongs to UID " + std::to_string(owner) +
                     ": as root, the report goes only into a pipe, socket, terminal or device "
                     "of root's or of the operator's through sudo",
                 ErrorKind::kPermission);
  }
  // Opened without waiting for a reader and never made the program's terminal; O_NOFOLLOW
  // and the check of what was opened keep a link put there since the walk from redirecting
  // the write.
  Result<int> fd = sys.OpenAt(folder_.get(), name_,
                              O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
  if (!fd.ok()) return fd.error().WithContext("open " + path_);
  fd_ = *fd;
  kind_ = Kind::kInPlace;
  Result<struct stat> st = sys.Stat(fd_);
  if (!st.ok()) return st.error().WithContext("open " + path_);
  if (!SameFile(*st, *found_)) return Error::FromErrno(ELOOP, "open " + path_);
  return std::nullopt;
}

MaybeError ReportOutput::PrepareInPlace(const ReportFile& file, const System& sys) {
  kind_ = Kind::kInPlace;
  Result<int> fd =
      sys.OpenAt(AT_FDCWD, path_, O_WRONLY | O_CREAT | O_CLOEXEC, ToSystemMode(file.mode));
  if (!fd.ok()) return fd.error().WithContext("open " + path_);
  fd_ = *fd;
  Result<struct stat> st = sys.Stat(fd_);
  if (!st.ok()) return st.error().WithContext("open " + path_);
  regular_ = truncate_ = S_ISREG(st->st_mode);
  // This open is the program's own: it may wait for room from now on only as long as the
  // deadline allows.
  if (!regular_) {
    if (MaybeError err = sys.SetNonBlocking(fd_)) return err->WithContext("open " + path_);
  }
  return std::nullopt;
}

MaybeError ReportOutput::PrepareOwnDescriptor(int own, const System& sys) {
  kind_ = Kind::kInPlace;
  Result<WriteTarget> target = OpenOwnForWriting(sys, own, "open " + path_);
  if (!target.ok()) return target.error();
  fd_ = target->fd;
  regular_ = target->regular;
  return std::nullopt;
}

MaybeError ReportOutput::Write(std::string_view report, const ReportFile& file, Logger& log,
                               const System& sys, const AccountDb& accounts) {
  if (!file.path) {
    // Two writes rather than a copy with the newline appended: the report can be tens of
    // megabytes. Nothing can be done about a failure here, a reader that stopped reading
    // included: past the deadline, the run goes on as if the report had been taken.
    StandardOutput out(sys, stdout_fd_, stall_limit_);
    if (!out.Write(report)) (void)out.Write("\n");
    return std::nullopt;
  }
  if (fd_ < 0) {
    if (MaybeError err = Open(file, log, sys, accounts)) return err;
  }
  MaybeError err = kind_ == Kind::kNewFile ? WriteNewFile(report, file, log, *sys_)
                                           : WriteInPlace(report, fd_, regular_, log, *sys_);
  if (err) Discard();
  return err;
}

MaybeError ReportOutput::WriteInPlace(std::string_view report, int fd, bool regular, Logger& log,
                                      const System& sys) {
  MaybeError err;
  if (regular && truncate_) {
    if (MaybeError e = sys.Truncate(fd)) err = e->WithContext("truncate " + path_);
  }
  if (!err) {
    err =
        WriteWhole(sys, fd, report,
                   regular ? std::nullopt : std::optional<std::chrono::milliseconds>(stall_limit_),
                   "write " + path_);
  }
  if (err) log.Err("main: Received error writing to file '%s': %v", path_, *err);
  return err;
}

MaybeError ReportOutput::WriteNewFile(std::string_view report, const ReportFile& file, Logger& log,
                                      const System& sys) {
  // The caller's own file is replaced only by a new one that is all it was to its group
  // and to others: a group the caller may not give (hers, yet one she is not in) would take
  // away the access it gave, so the report is then written into the file itself.
  if (!root_ && found_ && !TakesGroup(sys, found_->st_gid)) return WriteIntoFound(report, log, sys);
  MaybeError err = WriteWhole(sys, fd_, report, std::nullopt, "write " + path_);
  if (!err) {
    if (MaybeError e = sys.Sync(fd_)) err = e->WithContext("fsync " + path_);
  }
  if (err) {
    log.Err("main: Received error writing to file '%s': %v", path_, *err);
    return err;
  }

  if (root_) {
    if (MaybeError e = ChangeOwner(sys, fd_, file.uid, file.gid, path_)) {
      log.Err("main: Received error changing uid/gid for '%s' to '%d:%d': %v", path_, file.uid,
              file.gid, *e);
      return e;
    }
    if (MaybeError e = sys.ChangeMode(fd_, ToSystemMode(file.mode))) {
      Error with = e->WithContext("chmod " + path_);
      log.Err("main: Received error changing file mode for '%s' to '%v': %v", path_, file.mode,
              with);
      return with;
    }
  } else {
    // The caller's file keeps its mode (given after the write, which would clear the
    // set-ID bits); a new one gets what creating it with the mode bits would have given.
    const mode_t mode =
        found_ ? found_->st_mode & 07777 : ToSystemMode(file.mode) & ~sys.CreationMask();
    MaybeError changed = sys.ChangeMode(fd_, mode);
    if (found_ && (changed || !HasMode(sys, fd_, mode))) return WriteIntoFound(report, log, sys);
    if (MaybeError e = changed) {
      Error with = e->WithContext("chmod " + path_);
      log.Err("main: Received error writing to file '%s': %v", path_, with);
      return with;
    }
  }

  err = LinkNewFile(sys);
  if (!err) err = StillAsFound(sys);
  if (!err) {
    if (MaybeError e = sys.RenameAt(folder_.get(), temp_name_, folder_.get(), name_)) {
      if (!root_ && fallback_fd_ >= 0 && RefusedByFolder(*e)) {
        // The folder takes no rename (a sticky folder of someone else's, a file that is a
        // mount point): the caller's file is written where it stands, as it always was.
        return WriteIntoFound(report, log, sys);
      }
      err = e->WithContext("rename " + path_);
    }
  }
  if (err) {
    log.Err("main: Received error writing to file '%s': %v", path_, *err);
    return err;
  }
  temp_name_.clear();  // it is the path's file now
  return std::nullopt;
}

bool ReportOutput::TakesGroup(const System& sys, gid_t gid) const {
  if (sys.ChangeOwner(fd_, static_cast<uint32_t>(-1), gid)) return false;
  Result<struct stat> st = sys.Stat(fd_);
  return st.ok() && st->st_gid == gid;
}

MaybeError ReportOutput::WriteIntoFound(std::string_view report, Logger& log, const System& sys) {
  if (!temp_name_.empty()) (void)sys.UnlinkAt(folder_.get(), temp_name_, 0);
  temp_name_.clear();
  truncate_ = true;
  return WriteInPlace(report, fallback_fd_, true, log, sys);
}

MaybeError ReportOutput::LinkNewFile(const System& sys) {
  if (!unnamed_) return std::nullopt;
  for (int tries = 0;; ++tries) {
    std::string name = NewFileName();
    MaybeError err = sys.LinkAt(fd_, "", folder_.get(), name, AT_EMPTY_PATH);
    if (err && err->sys_errno() == ENOENT) {
      // Without the privilege to link by descriptor, the process's own entry links it.
      err = sys.LinkAt(AT_FDCWD, OwnEntry(fd_), folder_.get(), name, AT_SYMLINK_FOLLOW);
    }
    if (!err) {
      unnamed_ = false;
      temp_name_ = std::move(name);
      return std::nullopt;
    }
    if (err->sys_errno() != EEXIST || tries == 8) return err->WithContext("link " + path_);
  }
}

// What the path names must be what the walk found there: nothing, or the same file. A link
// or another file put there meanwhile is left alone, and nothing is replaced.
MaybeError ReportOutput::StillAsFound(const System& sys) const {
  Result<struct stat> now = sys.StatAt(folder_.get(), name_, AT_SYMLINK_NOFOLLOW);
  if (!now.ok() && now.error().sys_errno() != ENOENT) {
    return now.error().WithContext("stat " + path_);
  }
  const bool same = found_ ? now.ok() && SameFile(*now, *found_) : !now.ok();
  if (same) return std::nullopt;
  return Error("rename " + path_ + ": " + path_ +
                   " was changed by someone else while the report was made; it is left as it is",
               ErrorKind::kPermission);
}

void ReportOutput::Discard() {
  if (!sys_) return;
  if (!temp_name_.empty() && folder_.valid()) {
    (void)sys_->UnlinkAt(folder_.get(), temp_name_, 0);
  }
  temp_name_.clear();
  if (fallback_fd_ >= 0) (void)sys_->Close(std::exchange(fallback_fd_, -1));
}

MaybeError ReportOutput::Close() {
  Discard();
  folder_.reset();
  found_pin_.reset();
  if (fd_ < 0) return std::nullopt;
  const int fd = std::exchange(fd_, -1);
  // The descriptor is gone whatever close reports, so it is never retried.
  if (MaybeError err = sys_->Close(fd)) return err->WithContext("close " + path_);
  return std::nullopt;
}

}  // namespace vantrel
