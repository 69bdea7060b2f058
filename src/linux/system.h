// The process's own identity, clock and local zone, and the file operations that must be
// checked step by step, behind an interface so that tests can pretend to be another user,
// another time or another zone, or make one file operation fail.
//
// The file operations are the Linux calls themselves unless a subclass overrides them, so
// that every System, a test's included, works on real files, and a test overrides only
// what it fakes. Each returns the system's error as an Error without context (its text is
// the system's text alone); callers add the context of their message.
//
// The primitive calls take the system's own flags, folder descriptors and status records
// (O_..., AT_..., struct stat): they are the vocabulary of linux/, whose files include the
// system's headers themselves. Everyone else speaks through the small value types below (a
// file's kind, owner and mode; `FileStatus`) and the calls that take and give them.
//
// Thread-safety: every method may be called from many threads at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file_mode.h"
#include "common/result.h"
#include "common/time_text.h"

struct stat;

namespace vantrel {

// What kind of file a path or a descriptor stands for.
enum class FileKind {
  kRegular,
  kDirectory,
  kLink,
  kPipe,
  kSocket,
  kCharDevice,
  kBlockDevice,
  kOther,
};

// The status of a file as callers outside linux/ need it.
struct FileStatus {
  FileKind kind = FileKind::kOther;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;  // the permission and set-ID bits (07777)
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Whether the two name the same file: the same device, inode and kind.
bool SameFile(const FileStatus& a, const FileStatus& b);

// The value form of a status record.
FileStatus StatusOf(const struct stat& st);

class System {
 public:
  virtual ~System() = default;
  virtual uint32_t Getuid() const = 0;
  virtual uint32_t Geteuid() const = 0;
  virtual uint32_t Getegid() const = 0;
  virtual int32_t Getpid() const = 0;
  virtual std::chrono::system_clock::time_point Now() const = 0;
  // The zone that local times are written in: the host's (TZ, /etc/localtime) unless a
  // subclass gives another. The host's is loaded by the first call, once for the process:
  // a caller about to start threads that write local times calls it first, so that they
  // never load it together.
  virtual const Zone& LocalZone() const;

  // openat(2): a new descriptor for `name` relative to the folder `dirfd` (or AT_FDCWD).
  virtual Result<int> OpenAt(int dirfd, const std::string& name, int flags, mode_t mode) const;
  // fstat(2); on a descriptor opened with O_PATH|O_NOFOLLOW, the status of a link itself.
  virtual Result<struct stat> Stat(int fd) const;
  // The target of the symbolic link that `fd` (opened with O_PATH|O_NOFOLLOW) stands for.
  virtual Result<std::string> ReadLink(int fd) const;
  // Truncates the open file to length zero.
  virtual MaybeError Truncate(int fd) const;
  // Clears O_NONBLOCK, so that later writes wait as they would without it.
  virtual MaybeError ClearNonBlocking(int fd) const;
  // Sets O_NONBLOCK on the open file description: writes then fail with EAGAIN instead of
  // waiting for room.
  virtual MaybeError SetNonBlocking(int fd) const;
  // fchown(2) and fchmod(2) of an open file.
  virtual MaybeError ChangeOwner(int fd, uint32_t uid, uint32_t gid) const;
  virtual MaybeError ChangeMode(int fd, mode_t mode) const;
  // close(2); the descriptor is gone whatever it reports.
  virtual MaybeError Close(int fd) const;

  // One read(2), retried when interrupted: the number of bytes read, 0 at the end of file.
  virtual Result<size_t> Read(int fd, char* buf, size_t size) const;
  // mkdir(2).
  virtual MaybeError MakeDirectory(const std::string& path, mode_t mode) const;

  // One write(2), retried when interrupted: the number of bytes taken, which may be fewer
  // than given. A descriptor without room that does not wait fails with EAGAIN.
  virtual Result<size_t> Write(int fd, std::string_view data) const;
  // Waits at most `timeout` for room to write on `fd` (poll(2)): false when the time ran
  // out. An error or a hang-up on the descriptor counts as room: the next write reports it.
  virtual Result<bool> WaitWritable(int fd, std::chrono::milliseconds timeout) const;
  // fsync(2).
  virtual MaybeError Sync(int fd) const;
  // fstatat(2) of `name` in the folder `dirfd`; AT_SYMLINK_NOFOLLOW among `flags` gives the
  // status of a link itself.
  virtual Result<struct stat> StatAt(int dirfd, const std::string& name, int flags) const;
  // linkat(2), renameat(2) and unlinkat(2), relative to folder descriptors.
  virtual MaybeError LinkAt(int old_dirfd, const std::string& old_name, int new_dirfd,
                            const std::string& new_name, int flags) const;
  virtual MaybeError RenameAt(int old_dirfd, const std::string& old_name, int new_dirfd,
                              const std::string& new_name) const;
  virtual MaybeError UnlinkAt(int dirfd, const std::string& name, int flags) const;
  // A new descriptor, closed on exec, for the open file that `fd` stands for.
  virtual Result<int> Duplicate(int fd) const;
  // The file status flags of `fd` (F_GETFL).
  virtual Result<int> StatusFlags(int fd) const;
  // The process's file mode creation mask.
  virtual mode_t CreationMask() const;
  // The type of the file system that `fd` lies on (an O_PATH descriptor will do), as the
  // program's mount table names it ("ext4", "fuse.sshfs"; linux/mount_info.h). Told from the
  // descriptor's mount, without a request to the file system itself: fstatfs(2) on FUSE is
  // the mounting user's daemon to answer, or never.
  virtual Result<std::string> MountType(int fd) const;
  // The extended attribute `name` of what `fd` stands for, O_PATH descriptors included
  // (through /proc/self/fd, since fgetxattr refuses them). An attribute that is not there,
  // on a file system without such attributes too, fails with ENODATA.
  virtual Result<std::string> ReadAttribute(int fd, const std::string& name) const;

  // The value forms of Stat and of StatAt with the path followed, relative to the working
  // folder; they go through the primitives above, so a test's overrides hold for them too.
  Result<FileStatus> StatusOfFd(int fd) const;
  Result<FileStatus> StatusOfPath(const std::string& path) const;
};

class LinuxSystem final : public System {
 public:
  uint32_t Getuid() const override;
  uint32_t Geteuid() const override;
  uint32_t Getegid() const override;
  int32_t Getpid() const override;
  std::chrono::system_clock::time_point Now() const override;
};

// The mode bits to hand to the system for an option's mode: the nine permission bits, plus
// S_ISUID, S_ISGID and S_ISVTX from bits 23, 22 and 20. Every other bit is ignored.
mode_t ToSystemMode(FileMode m);

// A LinuxSystem for tests and tools that have no driver to hand them one: it has no state,
// so one serves every caller. The program's own code takes the System its driver was given.
const System& HostSystem();

}  // namespace vantrel
