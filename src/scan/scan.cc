#include "scan/scan.h"

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "common/fanout.h"
#include "common/time_text.h"
#include "linux/proc_files.h"
#include "scan/selectors.h"
#include "select/start_order.h"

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
  // The selectors' shared part; null when no selector is given.
  const SelectorScope* selectors;
  // Whether the review and the message that adds a record wait until every record is known
  // (--tree, --newest, --oldest).
  bool after_pass;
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
// against, the item that value is read from, and the value's word in the debug message.
struct PatternPair {
  std::optional<RegexArg> Selection::*incl;
  std::optional<RegexArg> Selection::*neg;
  std::optional<std::string> ProcInfo::*value;  // null: the effective user's account name
  ProcItem item;                                // unused for the account name
  std::string_view what;
};

constexpr PatternPair kPatternPairs[] = {
    {&Selection::FilterName, &Selection::NoFilterName, &ProcInfo::Name, ProcItem::kName, "name"},
    {&Selection::FilterBin, &Selection::NoFilterBin, &ProcInfo::Bin, ProcItem::kExe, "binary"},
    {&Selection::FilterCmd, &Selection::NoFilterCmd, &ProcInfo::Cmd, ProcItem::kCmd, "cmd line"},
    {&Selection::FilterUsr, &Selection::NoFilterUsr, nullptr, ProcItem::kUids, "user"},
};

// What every filter before the pattern pairs, and every selector, decides on: the status
// file and the stat file, read first with the debug log. The other items are read when a
// pattern pair asks for one, and for a process that passes everything.
constexpr std::initializer_list<ProcItem> kFirstItems = {
    ProcItem::kUids, ProcItem::kGids, ProcItem::kGroups, ProcItem::kStart, ProcItem::kStat};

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

// The review: whether the reviewed report, when given, lists the process as it is now.
bool PassReviewed(const ScanContext& c, const ProcInfo& pi) {
  if (!c.reviewed) return true;
  const int32_t pid = pi.PID;
  const ReviewedProcs::Match match = c.reviewed->Find(pid, pi.Start);
  if (match == ReviewedProcs::Match::kNotListed) {
    c.log.Debug("getFilteredProcs: Filtering PID %d; PID is not listed in the reviewed report.",
                pid);
    return false;
  }
  if (match == ReviewedProcs::Match::kOtherStart) {
    if (c.debug) {
      c.log.Debug(
          "getFilteredProcs: Filtering PID %d; creation %v is not the one the reviewed report "
          "lists for this PID (or could not be determined).",
          pid, CreationText(pi));
    }
    return false;
  }
  return true;
}

void LogAdding(const ScanContext& c, const ProcInfo& pi, UserName& user) {
  if (c.debug) {
    c.log.Debug(
        "getFilteredProcs: Adding PID %d (name '%s', cmd '%s', executable '%s', user '%s', "
        "created '%s') to process list.",
        pi.PID, OrUnknown(pi.Name), OrUnknown(pi.Cmd), OrUnknown(pi.Bin), OrUnknown(user.get()),
        CreationText(pi));
  }
}

// Tells, once per record, that its command line was cut at its bound: what the filters
// matched and what the reports show is then its beginning only.
class CutNote {
 public:
  void Tell(const ScanContext& c, const ProcInfo& pi) {
    if (told_ || !pi.cmd_cut) return;
    told_ = true;
    c.log.Debug(
        "getFilteredProcs: PID %d shows a command line longer than %d bytes; only its first %d "
        "bytes are read, matched and reported.",
        pi.PID, procfs::kCommandLineBound, procfs::kCommandLineBound);
  }

 private:
  bool told_ = false;
};

// What the filters made of a process: kept, dropped (and said why), or its record ended
// while the filters read it (it vanished, or failed).
enum class Verdict { kKept, kDropped, kEnded };

// The filters in order, each reading what it needs of the record first: the order, and the
// reason, that the debug log tells for each process.
Verdict ApplyFilters(const ScanContext& c, ProcRecordReads& reads, UserName& user, CutNote& cut) {
  if (!reads.Read(kFirstItems)) return Verdict::kEnded;
  const ScanFilter& a = c.filter;
  const ProcInfo& pi = reads.info();
  const int32_t pid = pi.PID;
  if (Excluded(a.ExcludePids, pid)) {
    c.log.Debug("getFilteredProcs: Filtering PID %d; PID was explicitly filtered.", pid);
    return Verdict::kDropped;
  }
  if (!a.ForceAllowNonRoot && c.euid != 0 && filterUid(c.ruid, c.euid, pi.UIDs)) {
    c.log.Debug(
        "getFilteredProcs: Filtering PID %d; running as non-root and runtime RUID/EUID has "
        "no/unknown administrative access for this process.",
        pid);
    return Verdict::kDropped;
  }
  if (!a.ForceAllowRoot && filterRoot(pi.UIDs, user.get())) {
    c.log.Debug("getFilteredProcs: Filtering PID %d; EUID is root user.", pid);
    return Verdict::kDropped;
  }
  if ((a.MinAge || a.MaxAge) && filterAge(a.MinAge, a.MaxAge, pi.Start, c.sys.Now())) {
    if (c.debug) {
      c.log.Debug(
          "getFilteredProcs: Filtering PID %d; creation %v is not older than %v and/or not "
          "younger than %v (or could not be determined).",
          pid, CreationText(pi), DurationText(a.MaxAge), DurationText(a.MinAge));
    }
    return Verdict::kDropped;
  }
  for (const PatternPair& pair : kPatternPairs) {
    // Without the include pattern the pair keeps every process, so its value is not needed;
    // the account name in particular is then not looked up unless a message shows it.
    if (!(a.*pair.incl)) continue;
    if (pair.value && !reads.Read({pair.item})) return Verdict::kEnded;
    cut.Tell(c, pi);
    const std::optional<std::string>& value = pair.value ? pi.*pair.value : user.get();
    if (filterRegex(a.*pair.incl, a.*pair.neg, value)) {
      c.log.Debug(
          "getFilteredProcs: Filtering PID %d; %s '%s' does not match filter or could not be "
          "determined.",
          pid, pair.what, OrUnknown(value));
      return Verdict::kDropped;
    }
  }
  return Verdict::kKept;
}

// Whether the name could match `re`, asked before the command line is read for a name that
// may have been cut at 15 bytes: only a name that some lengthening could make match needs
// the command line. A name shorter than that is whole, and decided on as it is.
bool NameMayMatch(const RegexArg& re, ProcReader* reader) {
  if (!reader) return true;
  Result<std::string> start = reader->NameStart();
  if (!start || start->size() < 15) return true;
  return re.CouldMatchSomeTextBeginningWith(*start);
}

// The filters without the debug log, which alone tells which filter dropped a process: each
// process is kept exactly when every filter keeps it, so they run in the order of what they
// cost to read, and a process is read only until one drops it. The name comes from the stat
// file, the command line only for a cut name that could match, a search of the command line
// reads it first, and the status file, the dearest, only for the ID rules of processes
// still in.
Verdict DecideCheaply(const ScanContext& c, ProcRecordReads& reads, UserName& user, CutNote& cut) {
  const ScanFilter& a = c.filter;
  const ProcInfo& pi = reads.info();
  // The parent of every process decided on links the tree.
  if (a.selectors.tree && !reads.Read({ProcItem::kStart, ProcItem::kStat})) return Verdict::kEnded;
  if (Excluded(a.ExcludePids, pi.PID)) return Verdict::kDropped;
  if (a.FilterName) {
    if (!reads.Read({ProcItem::kStart, ProcItem::kStat})) return Verdict::kEnded;
    if (!NameMayMatch(*a.FilterName, reads.reader())) return Verdict::kDropped;
    if (!reads.Read({ProcItem::kName})) return Verdict::kEnded;
    cut.Tell(c, pi);
    if (filterRegex(a.FilterName, a.NoFilterName, pi.Name)) return Verdict::kDropped;
  }
  if (a.FilterCmd) {
    if (!reads.Read({ProcItem::kCmd})) return Verdict::kEnded;
    cut.Tell(c, pi);
    if (filterRegex(a.FilterCmd, a.NoFilterCmd, pi.Cmd)) return Verdict::kDropped;
  }
  if (a.FilterBin) {
    if (!reads.Read({ProcItem::kExe})) return Verdict::kEnded;
    if (filterRegex(a.FilterBin, a.NoFilterBin, pi.Bin)) return Verdict::kDropped;
  }
  if (a.MinAge || a.MaxAge) {
    if (!reads.Read({ProcItem::kStart, ProcItem::kStat})) return Verdict::kEnded;
    if (filterAge(a.MinAge, a.MaxAge, pi.Start, c.sys.Now())) return Verdict::kDropped;
  }
  const bool ownership = !a.ForceAllowNonRoot && c.euid != 0;
  if (!ownership && a.ForceAllowRoot && !a.FilterUsr) return Verdict::kKept;
  if (!reads.Read({ProcItem::kUids})) return Verdict::kEnded;
  if (ownership && filterUid(c.ruid, c.euid, pi.UIDs)) return Verdict::kDropped;
  if (!a.ForceAllowRoot && filterRoot(pi.UIDs, user.get())) return Verdict::kDropped;
  if (a.FilterUsr && filterRegex(a.FilterUsr, a.NoFilterUsr, user.get())) return Verdict::kDropped;
  return Verdict::kKept;
}

// The end of a record that could not be built: its error, logged, or nothing when the
// process ended while it was read.
std::optional<ScanItem> Unbuilt(const ScanContext& c, int32_t pid, ProcInfoResult built) {
  if (!built.err) return std::nullopt;
  c.log.Err("getFilteredProcs: Received error fetching proc info for PID %d: %v", pid, *built.err);
  return ScanItem(std::move(*built.err));
}

std::optional<ScanItem> ScanOne(const ScanContext& c, const ListedProc& listed,
                                PidParent* parent_pair) {
  if (!listed.handle) return std::nullopt;
  const int32_t pid = listed.pid;
  FolderKeeper folder(*listed.handle);
  // Declared after the keeper, so that its reader (which may read through the kept folder)
  // is gone before the folder is closed.
  ProcRecordReads reads(c.source, listed);
  const bool conns = c.filter.IncludeConns;
  const ProcInfo& pi = reads.info();
  UserName user(pi, c.accounts);
  CutNote cut;
  Verdict verdict =
      c.debug ? ApplyFilters(c, reads, user, cut) : DecideCheaply(c, reads, user, cut);
  // The selectors decide on the status and stat files and what they read themselves.
  if (verdict == Verdict::kKept && c.selectors) {
    if (!reads.Read(kFirstItems)) {
      verdict = Verdict::kEnded;
    } else if (!PassSelectors(*c.selectors, pi, reads.reader())) {
      verdict = Verdict::kDropped;
    }
  }
  if (verdict == Verdict::kEnded) return Unbuilt(c, pid, reads.Finish(conns));
  // Only a kept process is read whole, and only where the run shows it (or the debug log
  // does): otherwise as far as what identifies it, its start with the rest of stat.
  ProcInfoResult built;
  if (verdict == Verdict::kKept) {
    built = c.debug || c.filter.whole_records
                ? reads.Finish(conns)
                : reads.FinishWith({ProcItem::kStart, ProcItem::kStat});
    if (!built.pi) return Unbuilt(c, pid, std::move(built));
    cut.Tell(c, pi);
  }
  // The parent of every process decided on counts for the tree, whatever the filters made
  // of it; only a process whose record ended (or failed) while it was read does not.
  if (parent_pair && pi.ppid) *parent_pair = PidParent{pid, *pi.ppid};
  if (verdict == Verdict::kDropped) return std::nullopt;
  if (!c.after_pass) {
    if (!PassReviewed(c, pi)) return std::nullopt;
    LogAdding(c, pi, user);
  }
  folder.Keep();
  return ScanItem(std::move(built.pi));
}

// Drops a record the pass kept: its folder is closed, as for any record not selected.
void Drop(const std::shared_ptr<ProcInfo>& pi) {
  if (pi->proc) pi->proc->folder.reset();
}

// The newest or the oldest of `kept`, passing over the processes never picked.
std::vector<std::shared_ptr<ProcInfo>> Pick(const ScanContext& c,
                                            std::vector<std::shared_ptr<ProcInfo>> kept,
                                            StartPick pick) {
  const std::vector<int32_t>& never = c.filter.selectors.never_picked;
  std::vector<StartRecord> starts;
  std::vector<size_t> candidates;  // indexes into `kept`, in the order of `starts`
  for (size_t i = 0; i < kept.size(); ++i) {
    if (std::find(never.begin(), never.end(), kept[i]->PID) != never.end()) continue;
    starts.push_back({kept[i]->PID, kept[i]->start_ticks});
    candidates.push_back(i);
  }
  const std::optional<size_t> picked = PickByStart(starts, pick);
  const std::string_view which = pick == StartPick::kNewest ? "newest" : "oldest";
  std::vector<std::shared_ptr<ProcInfo>> left;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (picked && i == candidates[*picked]) {
      left.push_back(std::move(kept[i]));
      continue;
    }
    c.log.Debug("getFilteredProcs: Filtering PID %d; it is not the %s of the selected processes.",
                kept[i]->PID, which);
    Drop(kept[i]);
  }
  return left;
}

// What follows the pass for a scan with --tree, --newest or --oldest: the tree, then the
// review, then the pick, and the message for each record that stays.
std::vector<std::shared_ptr<ProcInfo>> FinishAfterPass(const ScanContext& c,
                                                       std::vector<std::shared_ptr<ProcInfo>> procs,
                                                       std::span<const PidParent> pairs) {
  const Selectors& sel = c.filter.selectors;
  std::vector<std::shared_ptr<ProcInfo>> kept;
  kept.reserve(procs.size());
  const std::unordered_set<int32_t> tree =
      sel.tree ? TreeMembers(pairs, *sel.tree) : std::unordered_set<int32_t>();
  for (std::shared_ptr<ProcInfo>& pi : procs) {
    if (sel.tree && tree.count(pi->PID) == 0) {
      c.log.Debug(
          "getFilteredProcs: Filtering PID %d; PID is not in the tree of a selected process.",
          pi->PID);
      Drop(pi);
    } else if (!PassReviewed(c, *pi)) {
      Drop(pi);
    } else {
      kept.push_back(std::move(pi));
    }
  }
  if (sel.pick) kept = Pick(c, std::move(kept), *sel.pick);
  for (const auto& pi : kept) {
    UserName user(*pi, c.accounts);
    LogAdding(c, *pi, user);
  }
  return kept;
}

// The host's cgroup hierarchy, from the program's own cgroup file.
std::optional<CgroupHierarchy> HostHierarchy(ProcSource& source, Logger& log) {
  Result<std::string> own = source.OwnCgroupFile();
  if (!own) {
    log.Debug(
        "getFilteredProcs: Could not read our own cgroup file, so no process has a cgroup "
        "path: %v",
        own.error());
    return std::nullopt;
  }
  std::optional<CgroupHierarchy> hierarchy = HostCgroupHierarchy(*own);
  if (!hierarchy) {
    log.Debug(
        "getFilteredProcs: Our own cgroup file names neither the unified nor the systemd "
        "hierarchy, so no process has a cgroup path.");
  }
  return hierarchy;
}

// Reads the namespace links of the listed process `pid` into `ids`, through a folder of its
// own. False when no listed process has that PID, or it ended before its folder was opened.
bool ReadReferenceNamespaces(ProcSource& source, const std::vector<ListedProc>& handles,
                             int32_t pid, NamespaceKinds kinds, NamespaceIds& ids) {
  const bool listed = std::any_of(handles.begin(), handles.end(),
                                  [&](const ListedProc& h) { return h.handle && h.pid == pid; });
  if (!listed) return false;
  ProcHandle ref;
  Result<std::unique_ptr<ProcReader>> reader = source.Open(pid, ref);
  if (!reader) return !reader.error().IsNotExist();
  ids = ReadProcNamespaces(**reader, kinds);
  return true;
}

// The processes to read. A run that selects by PID file, or acts on a reviewed report, keeps
// nothing but the processes its files name, so it lists only those (and the --ns process,
// whose namespaces it compares), unless it writes the debug log, which tells of every
// process why it was dropped, or needs the parent of every process (--tree).
Result<std::vector<ListedProc>> ListToRead(ProcSource& source, const Selectors& sel,
                                           const ReviewedProcs* reviewed, bool debug) {
  if (debug || sel.tree || (!sel.pidfile && !reviewed)) return source.List();
  std::vector<int32_t> named;
  if (sel.pidfile) {
    for (const PidfileEntry& e : *sel.pidfile) named.push_back(e.pid);
  } else {
    named = reviewed->Pids();
  }
  if (sel.ns) named.push_back(*sel.ns);
  return source.ListPids(named);
}

}  // namespace

ScanResult getFilteredProcs(const ScanFilter& filter, Logger& log, ProcSource& source,
                            const System& sys, const AccountDb& accounts,
                            const ReviewedProcs* reviewed) {
  log.Debug("getFilteredProcs: Getting all processes and filtering to specified parameters.");
  const Selectors& sel = filter.selectors;
  const bool selecting = AnySelector(sel);
  SelectorScope scope{sel, log, log.debug_enabled(), std::nullopt, nullptr};
  const ScanContext ctx{filter,
                        log,
                        source,
                        sys,
                        accounts,
                        sys.Getuid(),
                        sys.Geteuid(),
                        log.debug_enabled(),
                        reviewed,
                        selecting ? &scope : nullptr,
                        SelectorsAfterPass(sel)};

  source.KeepFolders(filter.keep_folders);
  Result<std::vector<ListedProc>> listed = ListToRead(source, sel, reviewed, ctx.debug);
  if (!listed) {
    log.Err("getFilteredProcs: Received error fetching all processes: %v", listed.error());
    return ScanResult{std::nullopt, std::move(listed).error()};
  }
  const std::vector<ListedProc>& handles = *listed;
  const size_t numJobs = handles.size();
  log.Debug("getFilteredProcs: Fetched %d total processes.", numJobs);
  if (sel.cgroup || sel.unit) scope.hierarchy = HostHierarchy(source, log);
  NamespaceIds ns_ref;
  if (sel.ns) {
    if (!ReadReferenceNamespaces(source, handles, *sel.ns, sel.ns_kinds, ns_ref)) {
      log.Debug(
          "getFilteredProcs: PID %d whose namespaces are to be shared does not exist; no process "
          "is selected.",
          *sel.ns);
      log.Debug("getFilteredProcs: Fetched %d processes and filtered to %d processes.", numJobs, 0);
      return ScanResult{};
    }
    scope.ns_ref = &ns_ref;
  }
  // The workers' creation texts need the local zone. Loading it here, once, keeps the first
  // workers from loading it together: the C library serialises that behind a lock of its own
  // that the thread sanitizer cannot see.
  if (ctx.debug) tzset();

  // One slot per listed process, each written by the one worker of that process.
  std::vector<PidParent> pairs(sel.tree ? numJobs : 0);
  std::vector<ScanItem> items = FanOut<ScanItem>(numJobs, [&](size_t i) -> std::optional<ScanItem> {
    return ScanOne(ctx, handles[i], sel.tree ? &pairs[i] : nullptr);
  });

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
  if (ctx.after_pass) procs = FinishAfterPass(ctx, std::move(procs), pairs);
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
