#include "output/report_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <limits>
#include <string>

#include "common/file_mode.h"
#include "common/path.h"
#include "common/write_all.h"
#include "platform/open_file.h"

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

// Standard output and the report file are written with SIGPIPE held back.
MaybeError WriteHoldingSigpipe(int fd, std::string_view data, std::string_view context) {
  const SigpipeHold hold;
  return WriteAll(fd, data, context);
}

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

struct OpenedFile {
  int fd;
  bool regular;
};

// Root's open walks the path through safe links only and truncates nothing before it has
// been seen to be a regular file; anything else (a pipe that has a reader, a device) is
// written to as a plain open would. Everyone else's open is as it has always been: the path
// followed, the file truncated.
Result<OpenedFile> OpenReportFile(const System& sys, const std::string& path, mode_t mode) {
  OpenPolicy policy;
  policy.flags = O_WRONLY | O_CREAT;
  policy.mode = mode;
  policy.truncate = true;
  policy.blocking = true;
  Result<Fd> fd = OpenFile(sys, path, policy);
  if (!fd.ok()) return fd.error();
  Result<struct stat> st = sys.Stat(fd->get());
  if (!st.ok()) return st.error().WithContext("stat " + path);
  return OpenedFile{fd->release(), S_ISREG(st->st_mode)};
}

}  // namespace

ReportOutput::~ReportOutput() { Close(); }

MaybeError ReportOutput::Write(std::string_view report, const ReportFile& file, Logger& log,
                               const System& sys, const AccountDb& accounts) {
  if (!file.path) {
    // Two writes rather than a copy with the newline appended: the report can be tens of
    // megabytes. Nothing can be done about a failure here.
    if (!WriteHoldingSigpipe(stdout_fd_, report, "write")) {
      WriteHoldingSigpipe(stdout_fd_, "\n", "write");
    }
    return std::nullopt;
  }
  return WriteFile(report, file, log, sys, accounts);
}

MaybeError ReportOutput::WriteFile(std::string_view report, const ReportFile& file, Logger& log,
                                   const System& sys, const AccountDb& accounts) {
  Result<std::string> canonical = CanonicalizePath(*file.path, accounts);
  if (!canonical) {
    log.Err("main: Received error canonizing output file '%s': %v", *file.path, canonical.error());
    return canonical.error();
  }
  path_ = std::move(*canonical);

  // Only root gives the file away, and only root opens it through safe links: an ordinary
  // user's open cannot reach further than that user's own rights.
  const bool root = sys.Geteuid() == 0;
  const mode_t mode = ToSystemMode(file.mode);
  Result<OpenedFile> opened = OpenReportFile(sys, path_, mode);
  if (!opened.ok()) {
    log.Err("main: Received error opening file '%s': %v", path_, opened.error());
    return opened.error();
  }
  fd_ = opened->fd;

  if (MaybeError err = WriteHoldingSigpipe(fd_, report, "write " + path_)) {
    log.Err("main: Received error writing to file '%s': %v", path_, *err);
    return err;
  }

  // The path may name a device, a pipe or a terminal (-o /dev/null): root must not take
  // those over or change their mode, so only a regular file gets owner and mode.
  if (!root || !opened->regular) return std::nullopt;
  if (MaybeError err = ChangeOwner(sys, fd_, file.uid, file.gid, path_)) {
    log.Err("main: Received error changing uid/gid for '%s' to '%d:%d': %v", path_, file.uid,
            file.gid, *err);
    return err;
  }
  if (MaybeError err = sys.ChangeMode(fd_, mode)) {
    Error e = err->WithContext("chmod " + path_);
    log.Err("main: Received error changing file mode for '%s' to '%v': %v", path_, file.mode, e);
    return e;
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
