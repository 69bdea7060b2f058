#include "output/report_file.h"

#include <utility>

#include "linux/canonical_path.h"
#include "output/standard_output.h"

namespace vantrel {

MaybeError ReportOutput::Open(const ReportFile& file, Logger& log, const System& sys,
                              const AccountDb& accounts) {
  if (!file.path || file_.opened()) return std::nullopt;
  Result<std::string> canonical = CanonicalizePath(*file.path, accounts);
  if (!canonical) {
    log.Err("main: Received error canonizing output file '%s': %v", *file.path, canonical.error());
    return canonical.error();
  }
  path_ = std::move(*canonical);
  const ReplacedFileSettings settings{file.mode, file.uid, file.gid, file.sudo_uid, stall_limit_};
  if (MaybeError err = file_.Open(sys, path_, settings)) {
    log.Err("main: Received error opening file '%s': %v", path_, *err);
    return err;
  }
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
  if (!file_.opened()) {
    if (MaybeError err = Open(file, log, sys, accounts)) return err;
  }
  std::optional<ReplaceFailure> failure = file_.Write(report);
  if (!failure) return std::nullopt;
  switch (failure->step) {
    case ReplaceStep::kOwner:
      log.Err("main: Received error changing uid/gid for '%s' to '%d:%d': %v", path_, file.uid,
              file.gid, failure->error);
      break;
    case ReplaceStep::kMode:
      log.Err("main: Received error changing file mode for '%s' to '%v': %v", path_, file.mode,
              failure->error);
      break;
    case ReplaceStep::kWrite:
      log.Err("main: Received error writing to file '%s': %v", path_, failure->error);
      break;
  }
  return std::move(failure->error);
}

}  // namespace vantrel
