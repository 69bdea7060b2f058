#include "scan/scan.h"

#include <algorithm>
#include <initializer_list>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "common/time_text.h"
#include "linux/proc_files.h"
#include "scan/selectors.h"
#include "select/start_order.h"
#include "survey/record_fanout.h"

namespace vantrel {
namespace {

// A process that the root rule alone left out so far: what the tree, the review and the
// pick after the pass need of it.
struct HeldRoot {
  int32_t pid = 0;
  std::optional<std::chrono::system_clock::time_point> start;
  std::optional<uint64_t> start_ticks;
};

// What one worker yields: the error that kept its record from being built, the record that
// passed every filter, or a process that only the root rule left out (when they are counted).
using ScanItem = RecordYield<HeldRoot>;

// The log of what is decided only to be counted: the root rule has said all there is to say.
class SilentLogger final : public Logger {
 public:
  SilentLogger() : Logger(false) {}

 protected:
  void Write(LogLevel, std::string_view) override {}
};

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
  // When the processes that the root rule alone leaves out are counted: the same scan with
  // a silent log, through which the other filters decide on them. Null otherwise.
  const ScanContext* quiet = nullptr;
};

constexpr std::string_view kUnknown = "(?)";

std::string_view OrUnknown(const std::optional<std::string>& v) {
  return v ? std::string_view(*v) : kUnknown;
}

std::string CreationText(const ScanContext& c, const ProcInfo& pi) {
  return pi.Start ? ScanTimeText(c.sys.LocalZone(), *pi.Start) : std::string(kUnknown);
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
  std::optional<RegexArg> Filters::*incl;
  std::optional<RegexArg> Filters::*neg;
  std::optional<std::string> ProcInfo::*value;  // null: the effective user's account name
  ProcItem item;                                // unused for the account name
  std::string_view what;
};

constexpr PatternPair kPatternPairs[] = {
    {&Filters::FilterName, &Filters::NoFilterName, &ProcInfo::Name, ProcItem::kName, "name"},
    {&Filters::FilterBin, &Filters::NoFilterBin, &ProcInfo::Bin, ProcItem::kExe, "binary"},
    {&Filters::FilterCmd, &Filters::NoFilterCmd, &ProcInfo::Cmd, ProcItem::kCmd, "cmd line"},
    {&Filters::FilterUsr, &Filters::NoFilterUsr, nullptr, ProcItem::kUids, "user"},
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
          pid, CreationText(c, pi));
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
        CreationText(c, pi));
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

// What the filters made of a process: kept, dropped (and said why), its record ended while
// the filters read it (it vanished, or failed), or left out by the root rule, to be counted
// if the others keep it.
enum class Verdict { kKept, kDropped, kEnded, kRootHeld };

// Whether the root rule leaves the process out: as root, root's own trusted PID file and
// --unit name their processes exactly, and what they name is selected whoever owns it.
bool RootRuleDrops(const ScanContext& c, const ProcRecordReads& reads, UserName& user) {
  return !c.filter.filters.ForceAllowRoot && filterRoot(reads.info().UIDs, user.get()) &&
         !(c.euid == 0 && c.selectors &&
           SelectorsNameExactly(*c.selectors, reads.info(), reads.reader()));
}

// The filters up to the root rule, in order, on the status and stat files (kFirstItems).
Verdict ApplyFirstFilters(const ScanContext& c, const ProcRecordReads& reads, UserName& user) {
  const Filters& a = c.filter.filters;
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
  if (RootRuleDrops(c, reads, user)) {
    c.log.Debug("getFilteredProcs: Filtering PID %d; EUID is root user.", pid);
    return c.quiet ? Verdict::kRootHeld : Verdict::kDropped;
  }
  return Verdict::kKept;
}

// The filters after the root rule, in order, each reading what it needs of the record
// first, then the selectors that decide on one record.
Verdict ApplyLaterFilters(const ScanContext& c, ProcRecordReads& reads, UserName& user,
                          CutNote& cut) {
  const Filters& a = c.filter.filters;
  const ProcInfo& pi = reads.info();
  const int32_t pid = pi.PID;
  if ((a.MinAge || a.MaxAge) && filterAge(a.MinAge, a.MaxAge, pi.Start, c.sys.Now())) {
    if (c.debug) {
      c.log.Debug(
          "getFilteredProcs: Filtering PID %d; creation %v is not older than %v and/or not "
          "younger than %v (or could not be determined).",
          pid, CreationText(c, pi), DurationText(a.MaxAge), DurationText(a.MinAge));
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
  if (c.selectors && !PassSelectors(*c.selectors, pi, reads.reader())) return Verdict::kDropped;
  return Verdict::kKept;
}

// A process the root rule left out, decided on by the other filters through the silent log:
// what is left of it when they would all have kept it. An item that they cannot read drops
// it quietly, as it never fails a scan that does not count.
std::optional<ScanItem> HoldRoot(const ScanContext& quiet, ProcRecordReads& reads, UserName& user) {
  const ProcInfo& pi = reads.info();
  CutNote unsaid;
  if (ApplyLaterFilters(quiet, reads, user, unsaid) != Verdict::kKept) return std::nullopt;
  if (!quiet.after_pass && !PassReviewed(quiet, pi)) return std::nullopt;
  return ScanItem(HeldRoot{pi.PID, pi.Start, TargetOf(pi).start_ticks()});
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
  const Filters& a = c.filter.filters;
  const ProcInfo& pi = reads.info();
  // The parent of every process decided on links the tree.
  if (c.filter.selectors.tree && !reads.Read({ProcItem::kStart, ProcItem::kStat}))
    return Verdict::kEnded;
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
  if (RootRuleDrops(c, reads, user)) return c.quiet ? Verdict::kRootHeld : Verdict::kDropped;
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
  const bool conns = c.filter.filters.IncludeConns;
  const ProcInfo& pi = reads.info();
  UserName user(pi, c.accounts);
  CutNote cut;
  Verdict verdict = Verdict::kEnded;
  if (!c.debug) {
    verdict = DecideCheaply(c, reads, user, cut);
  } else if (reads.Read(kFirstItems)) {
    verdict = ApplyFirstFilters(c, reads, user);
  }
  if (verdict == Verdict::kRootHeld) {
    // The other filters and the selectors decide on the status and stat files too; a
    // process that ended meanwhile is simply not counted.
    if (!reads.Read(kFirstItems)) return std::nullopt;
    if (parent_pair && pi.ppid) *parent_pair = PidParent{pid, *pi.ppid};
    return HoldRoot(*c.quiet, reads, user);
  }
  if (verdict == Verdict::kKept && c.debug) {
    verdict = ApplyLaterFilters(c, reads, user, cut);
  } else if (verdict == Verdict::kKept && c.selectors) {
    // The selectors decide on the status and stat files and what they read themselves.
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

// The program itself and its ancestors, which no pick takes; `proc` as a delivery would
// reach it.
bool NeverPicked(const ScanContext& c, const ProcTarget& proc) {
  const auto& never = c.filter.selectors.never_picked;
  return never && never(proc);
}

// The newest or the oldest of `kept`, passing over the processes never picked. As root, a
// run that signals refuses to pick among the processes of more than one user: any user can
// start a process that wins a pick by its start (one forked early that runs the same program
// later, or a stream of short-lived ones), so only an owner pins what the pick signals.
Result<std::vector<std::shared_ptr<ProcInfo>>> Pick(const ScanContext& c,
                                                    std::vector<std::shared_ptr<ProcInfo>> kept,
                                                    StartPick pick) {
  std::vector<StartRecord> starts;
  std::vector<size_t> candidates;  // indexes into `kept`, in the order of `starts`
  for (size_t i = 0; i < kept.size(); ++i) {
    if (NeverPicked(c, TargetOf(*kept[i]))) continue;
    const std::optional<uint32_t> euid =
        kept[i]->UIDs ? std::optional<uint32_t>(kept[i]->UIDs->Effective.value) : std::nullopt;
    starts.push_back({kept[i]->PID, TargetOf(*kept[i]).start_ticks(), euid});
    candidates.push_back(i);
  }
  const std::string_view which = pick == StartPick::kNewest ? "newest" : "oldest";
  if (c.filter.signals && c.euid == 0) {
    if (const size_t owners = PickOwners(starts); owners > 1) {
      for (std::shared_ptr<ProcInfo>& pi : kept) Drop(pi);
      return Error("--" + std::string(which) + " would choose among processes of " +
                   std::to_string(owners) + " users: add -u, --uid or --ruid");
    }
  }
  const std::optional<size_t> picked = PickByStart(starts, pick);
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

// How many of the processes that the root rule alone left out the rest of the pass would
// keep: those in the tree and the review; of them, with a pick, only one that the pick
// would have chosen over every record kept.
size_t HeldAfterPass(const ScanContext& c, const std::vector<std::shared_ptr<ProcInfo>>& kept,
                     const std::vector<HeldRoot>& held, const std::unordered_set<int32_t>& tree) {
  const Selectors& sel = c.filter.selectors;
  std::vector<const HeldRoot*> passed;
  for (const HeldRoot& h : held) {
    if (sel.tree && tree.count(h.pid) == 0) continue;
    if (c.reviewed && c.reviewed->Find(h.pid, h.start) != ReviewedProcs::Match::kListed) continue;
    passed.push_back(&h);
  }
  if (!sel.pick || passed.empty()) return passed.size();
  std::vector<StartRecord> starts;
  for (const auto& pi : kept) {
    if (!NeverPicked(c, TargetOf(*pi))) starts.push_back({pi->PID, TargetOf(*pi).start_ticks()});
  }
  const size_t first_held = starts.size();
  for (const HeldRoot* h : passed) {
    if (!NeverPicked(c, ProcTarget{h->pid})) starts.push_back({h->pid, h->start_ticks});
  }
  const std::optional<size_t> picked = PickByStart(starts, *sel.pick);
  return picked && *picked >= first_held ? 1 : 0;
}

// What follows the pass for a scan with --tree, --newest or --oldest: the tree, then the
// review, then the pick, and the message for each record that stays. `held`, the processes
// that the root rule alone left out, are counted into `root_left_out` by the same steps.
Result<std::vector<std::shared_ptr<ProcInfo>>> FinishAfterPass(
    const ScanContext& c, std::vector<std::shared_ptr<ProcInfo>> procs,
    std::span<const PidParent> pairs, const std::vector<HeldRoot>& held, size_t& root_left_out) {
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
  root_left_out = held.empty() ? 0 : HeldAfterPass(c, kept, held, tree);
  if (sel.pick) {
    Result<std::vector<std::shared_ptr<ProcInfo>>> picked = Pick(c, std::move(kept), *sel.pick);
    if (!picked) return std::move(picked).error();
    kept = std::move(*picked);
  }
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

// The namespaces --ns compares with, into `ids`: those of the given process, the program's own
// (--ns 0), or the one of the namespace file. False when the given process does not exist.
bool ReferenceNamespaces(ProcSource& source, const std::vector<ListedProc>& handles,
                         const Selectors& sel, NamespaceIds& ids) {
  if (sel.ns_file) {
    for (size_t i = 0; i < kNamespaceKindCount; ++i) {
      if (sel.ns_kinds.Contains(static_cast<NamespaceKind>(i))) ids[i] = sel.ns_file->id;
    }
    return true;
  }
  if (*sel.ns == 0) {
    ids = ReadOwnNamespaces(source, sel.ns_kinds);
    return true;
  }
  return ReadReferenceNamespaces(source, handles, *sel.ns, sel.ns_kinds, ids);
}

// A run that signals by --ns must not select the run's own namespaces by accident: a PID
// whose process has ended passes to the next process started, most often one of the host's,
// and the host's namespaces hold every process. A reference that shares every namespace
// compared with the program itself, or one that cannot be told apart from them, is refused
// unless the operator asked for the program's own outright (--ns 0).
MaybeError RefuseOwnNamespaces(ProcSource& source, const Selectors& sel, const NamespaceIds& ref) {
  if (sel.ns_file == std::nullopt && *sel.ns == 0) return std::nullopt;
  const std::string given = sel.ns_file ? sel.ns_file->path : std::to_string(*sel.ns);
  switch (CompareNamespaces(ref, ReadOwnNamespaces(source, sel.ns_kinds), sel.ns_kinds)) {
    case NamespaceMatch::kDifferent:
      return std::nullopt;
    case NamespaceMatch::kShared:
      return Error("--ns " + given +
                   " shares every namespace it compares with Vantrel itself, so it would select "
                   "the run's own namespaces: a run that signals takes them only when asked as "
                   "--ns 0");
    case NamespaceMatch::kUnknown:
      break;
  }
  return Error("--ns " + given +
               ": its namespaces or Vantrel's own could not be read, so it cannot be told "
               "whether they are the run's own; a run that signals needs to tell them apart");
}

// The namespaces --ns compares with, into `ids`. False when the given process does not exist
// (no process is then selected); an error when a run that signals refuses the reference.
Result<bool> SetUpNamespaces(ProcSource& source, const std::vector<ListedProc>& handles,
                             const ScanFilter& filter, Logger& log, NamespaceIds& ids) {
  const Selectors& sel = filter.selectors;
  if (!ReferenceNamespaces(source, handles, sel, ids)) {
    log.Debug(
        "getFilteredProcs: PID %d whose namespaces are to be shared does not exist; no process "
        "is selected.",
        *sel.ns);
    return false;
  }
  if (filter.signals) {
    if (MaybeError refused = RefuseOwnNamespaces(source, sel, ids)) {
      log.Err("getFilteredProcs: %v", *refused);
      return std::move(*refused);
    }
  }
  return true;
}

// The words that name what --ns compares with, in the debug lines.
std::string NamespaceSource(const Selectors& sel) {
  if (sel.ns_file) return "the namespace file '" + sel.ns_file->path + "'";
  if (*sel.ns == 0) return "our own";
  return "those of PID " + std::to_string(*sel.ns);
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
  if (sel.ns && *sel.ns > 0) named.push_back(*sel.ns);
  return source.ListPids(named);
}

}  // namespace

ScanResult getFilteredProcs(const ScanFilter& filter, Logger& log, ProcSource& source,
                            const System& sys, const AccountDb& accounts,
                            const ReviewedProcs* reviewed) {
  log.Debug("getFilteredProcs: Getting all processes and filtering to specified parameters.");
  const Selectors& sel = filter.selectors;
  const bool selecting = AnySelectors(sel);
  SelectorScope scope{sel, log, log.debug_enabled(), std::nullopt, nullptr, {}};
  SilentLogger silent;
  SelectorScope quiet_scope{sel, silent, false, std::nullopt, nullptr, {}};
  ScanContext ctx{filter,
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
  ScanContext quiet{filter,        silent,   source, sys,      accounts,
                    ctx.ruid,      ctx.euid, false,  reviewed, selecting ? &quiet_scope : nullptr,
                    ctx.after_pass};
  if (filter.count_root_left_out && !filter.filters.ForceAllowRoot) ctx.quiet = &quiet;

  source.KeepFolders(filter.keep_folders);
  Result<std::vector<ListedProc>> listed = ListToRead(source, sel, reviewed, ctx.debug);
  if (!listed) {
    log.Err("getFilteredProcs: Received error fetching all processes: %v", listed.error());
    return ScanResult{std::nullopt, std::move(listed).error()};
  }
  const std::vector<ListedProc>& handles = *listed;
  const size_t numJobs = handles.size();
  log.Debug("getFilteredProcs: Fetched %d total processes.", numJobs);
  if (sel.cgroup || sel.unit) scope.hierarchy = quiet_scope.hierarchy = HostHierarchy(source, log);
  if (sel.terminal) scope.own_pts = quiet_scope.own_pts = source.OwnTerminalInstance();
  scope.root = quiet_scope.root = ctx.euid == 0;
  NamespaceIds ns_ref;
  if (sel.ns || sel.ns_file) {
    Result<bool> found = SetUpNamespaces(source, handles, filter, log, ns_ref);
    if (!found) return ScanResult{std::nullopt, std::move(found).error()};
    if (!*found) {
      log.Debug("getFilteredProcs: Fetched %d processes and filtered to %d processes.", numJobs, 0);
      return ScanResult{};
    }
    scope.ns_ref = quiet_scope.ns_ref = &ns_ref;
    scope.ns_source = quiet_scope.ns_source = NamespaceSource(sel);
  }
  // The workers' creation texts need the local zone. Loading it here, once, keeps the first
  // workers from loading it together: the C library serialises that behind a lock of its own
  // that the thread sanitizer cannot see.
  if (ctx.debug) (void)sys.LocalZone();

  // One slot per listed process, each written by the one worker of that process.
  std::vector<PidParent> pairs(sel.tree ? numJobs : 0);
  // Each kind in arrival order: the order their workers finished.
  FannedOut<HeldRoot> split =
      FanOutRecords<HeldRoot>(numJobs, [&](size_t i) -> std::optional<ScanItem> {
        return ScanOne(ctx, handles[i], sel.tree ? &pairs[i] : nullptr);
      });
  std::vector<std::shared_ptr<ProcInfo>>& procs = split.records;
  ScanResult result;
  result.root_left_out = split.side.size();
  if (ctx.after_pass) {
    Result<std::vector<std::shared_ptr<ProcInfo>>> finished =
        FinishAfterPass(ctx, std::move(procs), pairs, split.side, result.root_left_out);
    if (!finished) {
      log.Err("getFilteredProcs: %v", finished.error());
      return ScanResult{std::nullopt, std::move(finished).error()};
    }
    procs = std::move(*finished);
  }
  const size_t kept = procs.size();
  if (kept > 0) result.procs = std::move(procs);
  if (!split.errors.empty()) {
    result.err = split.errors.ToError();
    return result;
  }
  log.Debug("getFilteredProcs: Fetched %d processes and filtered to %d processes.", numJobs, kept);
  return result;
}

}  // namespace vantrel
