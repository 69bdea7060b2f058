#include "scan/scan.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <utility>
#include <variant>

#include "common/fanout.h"
#include "common/time_text.h"

namespace vantrel {
namespace {

// What one worker yields: the error that kept its record from being built, or the record
// that passed every filter.
using ScanItem = std::variant<Error, std::shared_ptr<ProcInfo>>;

// Shared by all workers, read-only while they run.
struct ScanContext {
  const ScanFilter& filter;
  Logger& log;
  ProcSource& source;
  const System& sys;
  const AccountDb& accounts;
  uint32_t ruid;
  uint32_t euid;
  bool debug;  // display texts are made only for messages that will be written
  const ReviewedProcs* reviewed;
};

constexpr std::string_view kUnknown = "(?)";

std::string_view OrUnknown(const std::optional<std::string>& v) {
  return v ? std::string_view(*v) : kUnknown;
}

std::string CreationText(const ProcInfo& pi) {
  return pi.Start ? ScanTimeText(*pi.Start) : std::string(kUnknown);
}

std::string DurationText(const std::optional<Duration>& d) {
  return d ? DurationString(*d) : std::string(kUnknown);
}

// The effective user's account name, looked up the first time it is needed: most processes
// are decided before the account database has to be read.
class UserName {
 public:
  UserName(const ProcInfo& pi, const AccountDb& accounts) : pi_(pi), accounts_(accounts) {}

  const std::optional<std::string>& get() {
    if (!looked_up_) {
      looked_up_ = true;
      if (pi_.UIDs) name_ = pi_.UIDs->Effective.String(accounts_);
    }
    return name_;
  }

 private:
  const ProcInfo& pi_;
  const AccountDb& accounts_;
  bool looked_up_ = false;
  std::optional<std::string> name_;
};

// The four pattern pairs, in the order they are applied, with the value each is matched
// against and that value's word in the debug message.
struct PatternPair {
  std::optional<RegexArg> Selection::*incl;
  std::optional<RegexArg> Selection::*neg;
  std::optional<std::string> ProcInfo::*value;  // null: the effective user's account name
  std::string_view what;
};

constexpr PatternPair kPatternPairs[] = {
    {&Selection::FilterName, &Selection::NoFilterName, &ProcInfo::Name, "name"},
    {&Selection::FilterBin, &Selection::NoFilterBin, &ProcInfo::Bin, "binary"},
    {&Selection::FilterCmd, &Selection::NoFilterCmd, &ProcInfo::Cmd, "cmd line"},
    {&Selection::FilterUsr, &Selection::NoFilterUsr, nullptr, "user"},
};

bool Excluded(const std::optional<std::vector<int32_t>>& pids, int32_t pid) {
  return pids && std::find(pids->begin(), pids->end(), pid) != pids->end();
}

// Closes the process folder that a record was read through (ProcHandle::folder) unless the
// record is selected, so that a scan holds descriptors only for what it will signal (only a
// run that signals leaves folders in the handles).
class FolderKeeper {
 public:
  explicit FolderKeeper(ProcHandle& handle) : handle_(handle) {}
  FolderKeeper(const FolderKeeper&) = delete;
  FolderKeeper& operator=(const FolderKeeper&) = delete;
  ~FolderKeeper() {
    if (!keep_) handle_.folder.reset();
  }
  void Keep() { keep_ = true; }

 private:
  ProcHandle& handle_;
  bool keep_ = false;
};

std::optional<ScanItem> ScanOne(const ScanContext& c, const std::shared_ptr<ProcHandle>& handle) {
  if (!handle) return std::nullopt;
  const int32_t pid = handle->pid;
  FolderKeeper folder(*handle);
  ProcInfoResult built = newProcInfo(c.source, handle, c.filter.IncludeConns);
  if (built.err) {
    c.log.Err("getFilteredProcs: Received error fetching proc info for PID %d: %v", pid,
              *built.err);
    return ScanItem(std::move(*built.err));
  }
  if (!built.pi) return std::nullopt;  // it ended while it was being read
  const ProcInfo& pi = *built.pi;
  const ScanFilter& a = c.filter;
  UserName user(pi, c.accounts);

  if (Excluded(a.ExcludePids, pid)) {
    c.log.Debug("getFilteredProcs: Filtering PID %d; PID was explicitly filtered.", pid);
    return std::nullopt;
  }
  if (!a.ForceAllowNonRoot && c.euid != 0 && filterUid(c.ruid, c.euid, pi.UIDs)) {
    c.log.Debug(
        "getFilteredProcs: Filtering PID %d; running as non-root and runtime RUID/EUID has "
        "no/unknown administrative access for this process.",
        pid);
    return std::nullopt;
  }
  if (!a.ForceAllowRoot && filterRoot(pi.UIDs, user.get())) {
    c.log.Debug("getFilteredProcs: Filtering PID %d; EUID is root user.", pid);
    return std::nullopt;
  }
  if ((a.MinAge || a.MaxAge) && filterAge(a.MinAge, a.MaxAge, pi.Start, c.sys.Now())) {
    if (c.debug) {
      c.log.Debug(
          "getFilteredProcs: Filtering PID %d; creation %v is not older than %v and/or not "
          "younger than %v (or could not be determined).",
          pid, CreationText(pi), DurationText(a.MaxAge), DurationText(a.MinAge));
    }
    return std::nullopt;
  }
  for (const PatternPair& pair : kPatternPairs) {
    // Without the include pattern the pair keeps every process, so its value is not needed;
    // the account name in particular is then not looked up unless a message shows it.
    if (!(a.*pair.incl)) continue;
    const std::optional<std::string>& value = pair.value ? pi.*pair.value : user.get();
    if (filterRegex(a.*pair.incl, a.*pair.neg, value)) {
      c.log.Debug(
          "getFilteredProcs: Filtering PID %d; %s '%s' does not match filter or could not be "
          "determined.",
          pid, pair.what, OrUnknown(value));
      return std::nullopt;
    }
  }
  if (c.reviewed) {
    const ReviewedProcs::Match match = c.reviewed->Find(pid, pi.Start);
    if (match == ReviewedProcs::Match::kNotListed) {
      c.log.Debug("getFilteredProcs: Filtering PID %d; PID is not listed in the reviewed report.",
                  pid);
      return std::nullopt;
    }
    if (match == ReviewedProcs::Match::kOtherStart) {
      if (c.debug) {
        c.log.Debug(
            "getFilteredProcs: Filtering PID %d; creation %v is not the one the reviewed report "
            "lists for this PID (or could not be determined).",
            pid, CreationText(pi));
      }
      return std::nullopt;
    }
  }
  if (c.debug) {
    c.log.Debug(
        "getFilteredProcs: Adding PID %d (name '%s', cmd '%s', executable '%s', user '%s', "
        "created '%s') to process list.",
        pid, OrUnknown(pi.Name), OrUnknown(pi.Cmd), OrUnknown(pi.Bin), OrUnknown(user.get()),
        CreationText(pi));
  }
  folder.Keep();
  return ScanItem(std::move(built.pi));
}

}  // namespace

ScanResult getFilteredProcs(const ScanFilter& filter, Logger& log, ProcSource& source,
                            const System& sys, const AccountDb& accounts,
                            const ReviewedProcs* reviewed) {
  log.Debug("getFilteredProcs: Getting all processes and filtering to specified parameters.");
  const ScanContext ctx{filter,   log,          source,        sys,
                        accounts, sys.Getuid(), sys.Geteuid(), log.debug_enabled(),
                        reviewed};

  source.KeepFolders(filter.keep_folders);
  Result<std::vector<std::shared_ptr<ProcHandle>>> listed = source.List();
  if (!listed) {
    log.Err("getFilteredProcs: Received error fetching all processes: %v", listed.error());
    return ScanResult{std::nullopt, std::move(listed).error()};
  }
  const std::vector<std::shared_ptr<ProcHandle>>& handles = *listed;
  const size_t numJobs = handles.size();
  log.Debug("getFilteredProcs: Fetched %d total processes.", numJobs);
  // The workers' creation texts need the local zone. Loading it here, once, keeps the first
  // workers from loading it together: the C library serialises that behind a lock of its own
  // that the thread sanitizer cannot see.
  if (ctx.debug) tzset();

  std::vector<ScanItem> items = FanOut<ScanItem>(
      numJobs, [&](size_t i) -> std::optional<ScanItem> { return ScanOne(ctx, handles[i]); });

  // Split in arrival order: records and errors each keep the order their workers finished.
  std::vector<std::shared_ptr<ProcInfo>> procs;
  procs.reserve(items.size());
  ErrorAggregate mErr;
  for (ScanItem& item : items) {
    if (auto* e = std::get_if<Error>(&item)) {
      mErr.Add(std::move(*e));
    } else {
      procs.push_back(std::move(std::get<std::shared_ptr<ProcInfo>>(item)));
    }
  }
  const size_t kept = procs.size();
  ScanResult result;
  if (kept > 0) result.procs = std::move(procs);
  if (!mErr.empty()) {
    result.err = mErr.ToError();
    return result;
  }
  log.Debug("getFilteredProcs: Fetched %d processes and filtered to %d processes.", numJobs, kept);
  return result;
}

}  // namespace vantrel
