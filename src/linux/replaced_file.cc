#include "linux/replaced_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
#include "linux/safe_path.h"
#include "linux/write_target.h"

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

const char* TypeName(FileKind kind) {
  static constexpr std::pair<FileKind, const char*> kNames[] = {
      {FileKind::kPipe, "named pipe"},
      {FileKind::kSocket, "socket"},
      {FileKind::kCharDevice, "character device"},
      {FileKind::kBlockDevice, "block device"},
  };
  for (const auto& [k, name] : kNames) {
    if (k == kind) return name;
  }
  return "file";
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
  Result<FileStatus> st = sys.StatusOfFd(fd);
  return st.ok() && st->mode == mode;
}

bool RefusedByFolder(const Error& err) {
  const int e = err.sys_errno();
  return e == EACCES || e == EPERM || e == EBUSY;
}

}  // namespace

ReplacedFile::~ReplacedFile() { (void)Close(); }

MaybeError ReplacedFile::Open(const System& sys, const std::string& path,
                              const ReplacedFileSettings& settings) {
  path_ = path;
  settings_ = settings;
  sys_ = &sys;
  // Only root gives the file away, and only root is held to safe links: an ordinary
  // user's open cannot reach further than that user's own rights.
  root_ = sys.Geteuid() == 0;
  if (MaybeError err = Prepare()) {
    (void)Close();
    return err;
  }
  return std::nullopt;
}

MaybeError ReplacedFile::Prepare() {
  const System& sys = *sys_;
  if (std::optional<int> own = OwnDescriptor(path_)) return PrepareOwnDescriptor(*own);

  Result<SafePlace> place = ReachBySafePath(sys, path_);
  if (!place.ok()) {
    if (root_) return place.error();
    // The walk is stricter than the kernel's: whatever it would not take, the caller's
    // own open decides, as it always has.
    return PrepareInPlace();
  }
  folder_ = std::move(place->folder);
  name_ = std::move(place->name);
  if (place->st) found_ = StatusOf(*place->st);

  if (found_ && found_->kind == FileKind::kDirectory) {
    return Error::FromErrno(EISDIR, "open " + path_);
  }
  if (found_ && found_->kind != FileKind::kRegular) {
    // A user's own pipe is opened as it always was, waiting for its reader.
    return root_ ? PrepareSpecial() : PrepareInPlace();
  }
  if (!root_ && found_ && found_->uid != sys.Geteuid()) return PrepareInPlace();
  if (found_) {
    // Held until the rename, so that the check before it compares with this very file: a
    // file that was removed meanwhile could hand its inode number to whatever took its place.
    Result<int> pin = sys.OpenAt(folder_.get(), name_, O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (!pin.ok()) return pin.error().WithContext("open " + path_);
    found_pin_ = Fd(*pin);
    Result<FileStatus> st = sys.StatusOfFd(found_pin_.get());
    if (!st.ok()) return st.error().WithContext("open " + path_);
    if (!SameFile(*st, *found_)) return Error::FromErrno(ELOOP, "open " + path_);
  }
  if (!root_ && found_) {
    // The caller's own file: opened now, as it always was, so that a file the caller may
    // not write is refused before the scan, and kept for a folder that refuses the rename.
    Result<int> fd =
        sys.OpenAt(folder_.get(), name_, O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0);
    if (!fd.ok()) return fd.error().WithContext("open " + path_);
    fallback_ = Own(*fd);
    Result<FileStatus> st = sys.StatusOfFd(fallback_.get());
    if (!st.ok()) return st.error().WithContext("open " + path_);
    if (!SameFile(*st, *found_)) return Error::FromErrno(ELOOP, "open " + path_);
  }
  MaybeError err = CreateNewFile();
  if (err && !root_ && RefusedByFolder(*err)) {
    if (!fallback_.valid()) return PrepareInPlace();
    kind_ = Kind::kInPlace;
    fd_ = std::move(fallback_);
    regular_ = truncate_ = true;
    return std::nullopt;
  }
  if (err) return err->WithContext("open " + path_);
  kind_ = Kind::kNewFile;
  regular_ = true;
  return std::nullopt;
}

MaybeError ReplacedFile::CreateNewFile() {
  const System& sys = *sys_;
  // Unnamed until it is complete: nothing can open it by a name meanwhile, and nothing is
  // left behind when the run ends without finishing it, killed included.
  Result<int> unnamed = sys.OpenAt(folder_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (unnamed.ok()) {
    Fd file = Own(*unnamed);
    // Root links it by its descriptor; anyone else through the process's own entry for it,
    // which needs /proc: without it, a file that could never be linked is no use.
    if (root_ || LinkableByOwnEntry(sys, file.get())) {
      fd_ = std::move(file);
      unnamed_ = true;
      return std::nullopt;
    }
  } else {
    const int e = unnamed.error().sys_errno();
    if (e != EOPNOTSUPP && e != EISDIR && e != EINVAL) return unnamed.error();
  }
  for (int tries = 0;; ++tries) {
    std::string name = NewFileName();
    Result<int> fd =
        sys.OpenAt(folder_.get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd.ok()) {
      fd_ = Own(*fd);
      temp_name_ = std::move(name);
      return std::nullopt;
    }
    if (fd.error().sys_errno() != EEXIST || tries == 8) return fd.error();
  }
}

MaybeError ReplacedFile::PrepareSpecial() {
  const System& sys = *sys_;
  const uint32_t owner = found_->uid;
  if (root_ && owner != 0 && owner != sys.Geteuid() && owner != settings_.sudo_uid) {
    return Error("open " + path_ + ": refused to write into a " + TypeName(found_->kind) +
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
  fd_ = Own(*fd);
  kind_ = Kind::kInPlace;
  Result<FileStatus> st = sys.StatusOfFd(fd_.get());
  if (!st.ok()) return st.error().WithContext("open " + path_);
  if (!SameFile(*st, *found_)) return Error::FromErrno(ELOOP, "open " + path_);
  return std::nullopt;
}

MaybeError ReplacedFile::PrepareInPlace() {
  const System& sys = *sys_;
  kind_ = Kind::kInPlace;
  Result<int> fd =
      sys.OpenAt(AT_FDCWD, path_, O_WRONLY | O_CREAT | O_CLOEXEC, ToSystemMode(settings_.mode));
  if (!fd.ok()) return fd.error().WithContext("open " + path_);
  fd_ = Own(*fd);
  Result<FileStatus> st = sys.StatusOfFd(fd_.get());
  if (!st.ok()) return st.error().WithContext("open " + path_);
  regular_ = truncate_ = st->kind == FileKind::kRegular;
  // This open is the program's own: it may wait for room from now on only as long as the
  // deadline allows.
  if (!regular_) {
    if (MaybeError err = sys.SetNonBlocking(fd_.get())) return err->WithContext("open " + path_);
  }
  return std::nullopt;
}

MaybeError ReplacedFile::PrepareOwnDescriptor(int own) {
  kind_ = Kind::kInPlace;
  Result<WriteTarget> target = OpenOwnForWriting(*sys_, own, "open " + path_);
  if (!target.ok()) return target.error();
  fd_ = std::move(target->fd);
  regular_ = target->regular;
  return std::nullopt;
}

std::optional<ReplaceFailure> ReplacedFile::Write(std::string_view data) {
  std::optional<ReplaceFailure> failure;
  if (kind_ == Kind::kNewFile) {
    failure = WriteNewFile(data);
  } else if (MaybeError err = WriteInPlace(data, fd_.get(), regular_)) {
    failure = ReplaceFailure{ReplaceStep::kWrite, std::move(*err)};
  }
  if (failure) Discard();
  return failure;
}

MaybeError ReplacedFile::WriteInPlace(std::string_view data, int fd, bool regular) {
  if (regular && truncate_) {
    if (MaybeError e = sys_->Truncate(fd)) return e->WithContext("truncate " + path_);
  }
  return WriteWhole(
      *sys_, fd, data,
      regular ? std::nullopt : std::optional<std::chrono::milliseconds>(settings_.stall_limit),
      "write " + path_);
}

std::optional<ReplaceFailure> ReplacedFile::WriteNewFile(std::string_view data) {
  const System& sys = *sys_;
  auto failed = [](ReplaceStep step, Error err) {
    return std::optional<ReplaceFailure>(ReplaceFailure{step, std::move(err)});
  };
  auto into_found = [&]() -> std::optional<ReplaceFailure> {
    if (MaybeError e = WriteIntoFound(data)) return failed(ReplaceStep::kWrite, std::move(*e));
    return std::nullopt;
  };
  // The caller's own file is replaced only by a new one that is all it was to its group
  // and to others: a group the caller may not give (hers, yet one she is not in) would take
  // away the access it gave, so the data is then written into the file itself.
  if (!root_ && found_ && !TakesGroup(found_->gid)) return into_found();
  MaybeError err = WriteWhole(sys, fd_.get(), data, std::nullopt, "write " + path_);
  if (!err) {
    if (MaybeError e = sys.Sync(fd_.get())) err = e->WithContext("fsync " + path_);
  }
  if (err) return failed(ReplaceStep::kWrite, std::move(*err));

  if (root_) {
    if (MaybeError e = ChangeOwner(sys, fd_.get(), settings_.uid, settings_.gid, path_)) {
      return failed(ReplaceStep::kOwner, std::move(*e));
    }
    if (MaybeError e = sys.ChangeMode(fd_.get(), ToSystemMode(settings_.mode))) {
      return failed(ReplaceStep::kMode, e->WithContext("chmod " + path_));
    }
  } else {
    // The caller's file keeps its mode (given after the write, which would clear the
    // set-ID bits); a new one gets what creating it with the mode bits would have given.
    const mode_t mode = found_ ? found_->mode : ToSystemMode(settings_.mode) & ~sys.CreationMask();
    MaybeError changed = sys.ChangeMode(fd_.get(), mode);
    if (found_ && (changed || !HasMode(sys, fd_.get(), mode))) return into_found();
    if (MaybeError e = changed)
      return failed(ReplaceStep::kWrite, e->WithContext("chmod " + path_));
  }

  err = LinkNewFile();
  if (!err) err = StillAsFound();
  if (!err) {
    if (MaybeError e = sys.RenameAt(folder_.get(), temp_name_, folder_.get(), name_)) {
      if (!root_ && fallback_.valid() && RefusedByFolder(*e)) {
        // The folder takes no rename (a sticky folder of someone else's, a file that is a
        // mount point): the caller's file is written where it stands, as it always was.
        return into_found();
      }
      err = e->WithContext("rename " + path_);
    }
  }
  if (err) return failed(ReplaceStep::kWrite, std::move(*err));
  temp_name_.clear();  // it is the path's file now
  return std::nullopt;
}

bool ReplacedFile::TakesGroup(uint32_t gid) const {
  if (sys_->ChangeOwner(fd_.get(), static_cast<uint32_t>(-1), gid)) return false;
  Result<FileStatus> st = sys_->StatusOfFd(fd_.get());
  return st.ok() && st->gid == gid;
}

MaybeError ReplacedFile::WriteIntoFound(std::string_view data) {
  if (!temp_name_.empty()) (void)sys_->UnlinkAt(folder_.get(), temp_name_, 0);
  temp_name_.clear();
  truncate_ = true;
  return WriteInPlace(data, fallback_.get(), true);
}

MaybeError ReplacedFile::LinkNewFile() {
  if (!unnamed_) return std::nullopt;
  for (int tries = 0;; ++tries) {
    std::string name = NewFileName();
    MaybeError err = sys_->LinkAt(fd_.get(), "", folder_.get(), name, AT_EMPTY_PATH);
    if (err && err->sys_errno() == ENOENT) {
      // Without the privilege to link by descriptor, the process's own entry links it.
      err = sys_->LinkAt(AT_FDCWD, OwnEntry(fd_.get()), folder_.get(), name, AT_SYMLINK_FOLLOW);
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
MaybeError ReplacedFile::StillAsFound() const {
  Result<struct stat> now = sys_->StatAt(folder_.get(), name_, AT_SYMLINK_NOFOLLOW);
  if (!now.ok() && now.error().sys_errno() != ENOENT) {
    return now.error().WithContext("stat " + path_);
  }
  const bool same = found_ ? now.ok() && SameFile(StatusOf(*now), *found_) : !now.ok();
  if (same) return std::nullopt;
  return Error("rename " + path_ + ": " + path_ +
                   " was changed by someone else while the report was made; it is left as it is",
               ErrorKind::kPermission);
}

void ReplacedFile::Discard() {
  if (!sys_) return;
  if (!temp_name_.empty() && folder_.valid()) {
    (void)sys_->UnlinkAt(folder_.get(), temp_name_, 0);
  }
  temp_name_.clear();
  fallback_.reset();
}

MaybeError ReplacedFile::Close() {
  Discard();
  folder_.reset();
  found_pin_.reset();
  if (!fd_.valid()) return std::nullopt;
  // The descriptor is gone whatever close reports, so it is never retried.
  if (MaybeError err = fd_.Close()) return err->WithContext("close " + path_);
  return std::nullopt;
}

}  // namespace vantrel
