#include "log/line_destination.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vantrel {

#define VANTREL_LOG_STR2(x) #x
#define VANTREL_LOG_STR(x) VANTREL_LOG_STR2(x)
// Names the line it stands on; used only on the one statement that hands lines over.
#define VANTREL_LOG_HERE __FILE__ ":" VANTREL_LOG_STR(__LINE__)

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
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

FileDestination::FileDestination(bool debug, HeaderSetting header, std::string path)
    : LineDestination(debug, header), path_(std::move(path)) {}

FileDestination::~FileDestination() {
  if (fd_ >= 0) ::close(fd_);
}

MaybeError FileDestination::Setup() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error::FromErrno(errno, "open " + path_);
  std::lock_guard<std::mutex> lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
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
