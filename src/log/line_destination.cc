#include "log/line_destination.h"

#include <cerrno>
#include <string>
#include <utility>

#include "linux/host.h"
#include "linux/open_file.h"
#include "linux/write_all.h"

namespace vantrel {

#define VANTREL_LOG_STR2(x) #x
#define VANTREL_LOG_STR(x) VANTREL_LOG_STR2(x)
// Names the line it stands on; used only on the one statement that hands lines over.
#define VANTREL_LOG_HERE __FILE__ ":" VANTREL_LOG_STR(__LINE__)

Result<Fd> OpenLogFile(const std::string& path, const System& sys) {
  OpenPolicy policy;
  policy.open = OpenMode::kAppendCreate;
  policy.mode = 0600;
  // Root's lines carry text of other users' command lines: another user's file must not
  // receive them, and anything but a regular file could hold every write.
  policy.regular_only = true;
  policy.own_or_roots = true;
  return OpenFile(sys, path, policy);
}

MaybeError LineDestination::SetPrefix(std::string_view prefix) {
  prefix_ = LinePrefix(prefix);
  return std::nullopt;
}

void LineDestination::Write(LogLevel level, std::string_view message) {
  if (Skips(level)) return;
  // The time is taken under the lock, so that time stamps never go backwards in the file.
  std::lock_guard<std::mutex> lock(mu_);
  const TimePoint now = sys_.Now();
  Emit(FormatLine(header_, sys_.LocalZone(), now, VANTREL_LOG_HERE, prefix_, level, message));
}

FileDestination::FileDestination(bool debug, HeaderSetting header, std::string path,
                                 const System& sys)
    : LineDestination(debug, header, sys), path_(std::move(path)) {}

FileDestination::~FileDestination() = default;

MaybeError FileDestination::Setup() {
  Result<Fd> fd = OpenLogFile(path_, sys_);
  if (!fd.ok()) return fd.error();
  std::lock_guard<std::mutex> lock(mu_);
  fd_ = std::move(*fd);
  return std::nullopt;
}

MaybeError FileDestination::Shutdown() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!fd_.valid()) return std::nullopt;
  // The descriptor is gone whatever close reports; an interrupted close is no failure.
  MaybeError err = fd_.Close();
  if (err && err->sys_errno() != EINTR) return err->WithContext("close " + path_);
  return std::nullopt;
}

void FileDestination::Emit(std::string_view line) {
  if (fd_.valid()) WriteAll(fd_.get(), line);
}

void StreamDestination::Emit(std::string_view line) {
  if (to_stdout_) WriteAll(kStandardOutput, line);
  if (to_stderr_) WriteAll(kStandardError, line);
}

}  // namespace vantrel
