#include "output/report_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <limits>

#include "common/file_mode.h"
#include "common/path.h"

namespace vantrel {
namespace {

// Holds SIGPIPE back on this thread while it lives and discards one raised meanwhile, so
// that a reader that went away makes a write fail with EPIPE instead of ending the run.
class SigpipeHold {
 public:
  SigpipeHold() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeHold() {
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const struct timespec no_wait = {};
      sigtimedwait(&pipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeHold(const SigpipeHold&) = delete;
  SigpipeHold& operator=(const SigpipeHold&) = delete;

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

// Writes all of `data`, going on after short writes and interruptions.
MaybeError WriteAll(int fd, std::string_view data, std::string_view context) {
  const SigpipeHold hold;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::FromErrno(errno, context);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// The kernel takes owner IDs as 32 bits and reads 4294967295 as "leave unchanged"; a wider
// or that value is refused instead of being narrowed to some other account.
constexpr uint64_t kMaxOwnerId = std::numeric_limits<uint32_t>::max() - 1;

MaybeError ChangeOwner(int fd, uint64_t uid, uint64_t gid, const std::string& path) {
  const std::string context = "chown " + path;
  if (uid > kMaxOwnerId || gid > kMaxOwnerId) return Error::FromErrno(EINVAL, context);
  if (::fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    return Error::FromErrno(errno, context);
  }
  return std::nullopt;
}

}  // namespace

ReportOutput::~ReportOutput() { Close(); }

MaybeError ReportOutput::Write(std::string_view report, const Args& args, uint64_t owner_uid,
                               uint64_t owner_gid, Logger& log, const System& sys,
                               const AccountDb& accounts) {
  if (!args.OutFile) {
    // Two writes rather than a copy with the newline appended: the report can be tens of
    // megabytes. Nothing can be done about a failure here.
    if (!WriteAll(stdout_fd_, report, "write")) WriteAll(stdout_fd_, "\n", "write");
    return std::nullopt;
  }
  return WriteFile(report, args, owner_uid, owner_gid, log, sys, accounts);
}

MaybeError ReportOutput::WriteFile(std::string_view report, const Args& args, uint64_t owner_uid,
                                   uint64_t owner_gid, Logger& log, const System& sys,
                                   const AccountDb& accounts) {
  Result<std::string> canonical = CanonicalizePath(*args.OutFile, accounts);
  if (!canonical) {
    log.Err("main: Received error canonizing output file '%s': %v", *args.OutFile,
            canonical.error());
    return canonical.error();
  }
  path_ = std::move(*canonical);

  const FileMode mode{args.OutFileMode};
  const int fd =
      ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, ToSystemMode(mode));
  if (fd < 0) {
    Error err = Error::FromErrno(errno, "open " + path_);
    log.Err("main: Received error opening file '%s': %v", path_, err);
    return err;
  }
  fd_ = fd;

  if (MaybeError err = WriteAll(fd_, report, "write " + path_)) {
    log.Err("main: Received error writing to file '%s': %v", path_, *err);
    return err;
  }

  if (sys.Geteuid() != 0) return std::nullopt;

  // The path may name a device, a pipe or a terminal (-o /dev/null): root must not take
  // those over or change their mode, so only a regular file gets owner and mode.
  struct stat st;
  MaybeError owner_err;
  if (::fstat(fd_, &st) != 0) {
    owner_err = Error::FromErrno(errno, "stat " + path_);
  } else if (!S_ISREG(st.st_mode)) {
    return std::nullopt;
  } else {
    owner_err = ChangeOwner(fd_, owner_uid, owner_gid, path_);
  }
  if (owner_err) {
    log.Err("main: Received error changing uid/gid for '%s' to '%d:%d': %v", path_, owner_uid,
            owner_gid, *owner_err);
    return owner_err;
  }

  if (::fchmod(fd_, ToSystemMode(mode)) != 0) {
    Error err = Error::FromErrno(errno, "chmod " + path_);
    log.Err("main: Received error changing file mode for '%s' to '%v': %v", path_, mode, err);
    return err;
  }
  return std::nullopt;
}

MaybeError ReportOutput::Close() {
  if (fd_ < 0) return std::nullopt;
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is gone whatever close reports, so it is never retried.
  if (::close(fd) != 0) return Error::FromErrno(errno, "close " + path_);
  return std::nullopt;
}

}  // namespace vantrel
