#include "log/line_destination.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>

#include "common/write_all.h"
#include "platform/safe_path.h"

namespace vantrel {

#define VANTREL_LOG_STR2(x) #x
#define VANTREL_LOG_STR(x) VANTREL_LOG_STR2(x)
// Names the line it stands on; used only on the one statement that hands lines over.
#define VANTREL_LOG_HERE __FILE__ ":" VANTREL_LOG_STR(__LINE__)

Result<int> OpenLogFile(const std::string& path, const System& sys) {
  const uint32_t euid = sys.Geteuid();
  constexpr int kFlags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
  Result<int> fd =
      euid == 0 ? OpenBySafePath(sys, path, kFlags, 0600)
                : sys.OpenAt(AT_FDCWD, path, kFlags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (!fd.ok()) {
    if (euid == 0) return fd.error();
    return fd.error().WithContext("open " + path);
  }
  // Another user's file may have been put there to receive root's lines, whose text comes
  // in part from that user's own command lines; anything but a regular file could hold
  // every write.
  std::optional<Error> refused;
  Result<struct stat> st = sys.Stat(*fd);
  if (!st.ok()) {
    refused = st.error().WithContext("stat " + path);
  } else if (!S_ISREG(st->st_mode)) {
    refused = Error("open " + path + ": not a regular file");
  } else if (st->st_uid != euid && st->st_uid != 0) {
    refused = Error("open " + path + ": owned by UID " + std::to_string(st->st_uid) +
                        ", neither by UID " + std::to_string(euid) + " nor by root",
                    ErrorKind::kPermission);
  }
  if (refused) {
    (void)sys.Close(*fd);
    return *refused;
  }
  return *fd;
}

MaybeError LineDestination::SetPrefix(std::string_view prefix) {
  prefix_ = LinePrefix(prefix);
  return std::nullopt;
}

void LineDestination::Write(LogLevel level, std::string_view message) {
  if (Skips(level)) return;
  // The time is taken under the lock, so that time stamps never go backwards in the file.
  std::lock_guard<std::mutex> lock(mu_);
  const TimePoint now = std::chrono::system_clock::now();
  Emit(FormatLine(header_, now, VANTREL_LOG_HERE, prefix_, level, message));
}

FileDestination::FileDestination(bool debug, HeaderSetting header, std::string path,
                                 const System& sys)
    : LineDestination(debug, header), path_(std::move(path)), sys_(sys) {}

FileDestination::~FileDestination() {
  if (fd_ >= 0) ::close(fd_);
}

MaybeError FileDestination::Setup() {
  Result<int> fd = OpenLogFile(path_, sys_);
  if (!fd.ok()) return fd.error();
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = *fd;
  return std::nullopt;
}

MaybeError FileDestination::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ < 0) return std::nullopt;
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && errno != EINTR) return Error::FromErrno(errno, "close " + path_);
  return std::nullopt;
}

void FileDestination::Emit(std::string_view line) {
  if (fd_ >= 0) WriteAll(fd_, line);
}

void StreamDestination::Emit(std::string_view line) {
  if (to_stdout_) WriteAll(STDOUT_FILENO, line);
  if (to_stderr_) WriteAll(STDERR_FILENO, line);
}

}  // namespace vantrel
