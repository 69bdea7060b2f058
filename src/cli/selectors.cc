/*
 * Turns the parsed selection options into the `Selectors` that a scan compares, ending at the
 * first value that does not resolve. ResolveSelectors works against a SelectorSources, a set of
 * lookups, readers and the program's own IDs, so it runs equally on fixed tables.
 * HostSelectorSources fills that set for the real host, with ReadPidfile behind one of its
 * readers, and ScanFilterFor joins the two and adds the remaining filters. The lookups and readers
 * hold references to the account database, the system and the logger, which must therefore outlive
 * them.
 */
#include "cli/selectors.h"

#include <optional>
#include <utility>
#include <vector>

#include "common/quote.h"
#include "linux/accounts.h"
#include "linux/canonical_path.h"
#include "linux/file_head.h"
#include "linux/host.h"
#include "linux/namespace_file.h"
#include "linux/system.h"
#include "select/cgroup.h"
#include "select/namespaces.h"
#include "select/pidfile.h"
#include "select/run_state.h"
#include "select/terminal.h"

namespace vantrel {
namespace {

// How every error of a PID file's read begins.
constexpr std::string_view kPidfileWord = "pidfile";

// Each value of `given` through `resolve`, in order; the first failure names its option.
template <class In, class Out, class F>
MaybeError ResolveEach(std::string_view option, const std::optional<std::vector<In>>& given,
                       std::optional<std::vector<Out>>& out, F resolve) {
  if (!given) return std::nullopt;
  // Set before the loop, so an option given without values becomes an empty list and not an absent
  // one. After a failure `out` keeps the values resolved so far; the callers then discard the
  // whole `Selectors`.
  out.emplace();
  for (const In& value : *given) {
    Result<Out> r = resolve(value);
    if (!r) return r.error().WithContext("flag `--" + std::string(option) + "'");
    out->push_back(std::move(*r));
  }
  return std::nullopt;
}

// 0 is the program's own.
std::optional<std::vector<int32_t>> OwnForZero(const std::optional<std::vector<int32_t>>& given,
                                               int32_t own) {
  if (!given) return std::nullopt;
  // Works on a copy, so the options stay as given: with `own` 4242, {0, 7} becomes {4242, 7}.
  std::vector<int32_t> ids = *given;
  for (int32_t& id : ids) {
    if (id == 0) id = own;
  }
  return ids;
}

// A text that the run's own parsers resolve into one value.
template <class T>
Result<std::optional<T>> ResolveOne(std::string_view option,
                                    const std::optional<std::string>& given,
                                    Result<T> (*parse)(std::string_view)) {
  // Two layers keep two cases apart: an empty optional inside a successful Result means not given,
  // a failed Result means given but unreadable.
  if (!given) return std::optional<T>();
  Result<T> r = parse(*given);
  if (!r) return r.error().WithContext("flag `--" + std::string(option) + "'");
  return std::optional<T>(std::move(*r));
}

// What needs nothing but the options themselves.
MaybeError ResolvePlain(const SelectionOptions& args, Selectors& s) {
  // A parent of 0 is copied as it stands, not replaced as for process groups and sessions: there
  // it stands for having no parent.
  s.parent = args.Parent;
  s.tree = args.Tree;
  s.cgroup = args.Cgroup;
  s.ns = args.Ns;
  // `pick` holds a single choice, so without this check --oldest would silently overwrite
  // --newest.
  if (args.Newest && args.Oldest) {
    return Error("flags `--newest' and `--oldest' exclude each other");
  }
  if (args.Newest) s.pick = StartPick::kNewest;
  if (args.Oldest) s.pick = StartPick::kOldest;
  if (MaybeError e = ResolveEach("terminal", args.Terminal, s.terminal,
                                 [](const std::string& t) { return ParseTerminal(t); })) {
    return e;
  }
  if (MaybeError e = ResolveEach("unit", args.Unit, s.unit,
                                 [](const std::string& u) { return ParseUnitName(u); })) {
    return e;
  }
  Result<std::optional<RunStates>> states = ResolveOne("state", args.State, ParseRunStates);
  if (!states) return states.error();
  s.state = *states;
  Result<std::optional<NamespaceKinds>> kinds =
      ResolveOne("nslist", args.NsList, ParseNamespaceKinds);
  if (!kinds) return kinds.error();
  // Without --nslist every kind is compared. A namespace file, resolved later, replaces this set.
  s.ns_kinds = kinds->value_or(NamespaceKinds::All());
  return std::nullopt;
}

}  // namespace

Result<Selectors> ResolveSelectors(const SelectionOptions& args, const SelectorSources& sources) {
  Selectors s;
  // Comes first for two reasons: contradictory options fail before any account lookup or file
  // read, and the kinds set here must not overwrite those a namespace file sets below.
  if (MaybeError e = ResolvePlain(args, s)) return *e;
  s.pgroup = OwnForZero(args.Pgroup, sources.own_pgroup);
  s.session = OwnForZero(args.Session, sources.own_session);
  // The kind and the lookup must belong together, since one name may be both a user and a group
  // with different IDs. The lookup is held by reference, which is enough because `sources`
  // outlives each use in this function.
  auto ids = [](IdKind kind, const IdNameLookup& lookup) {
    return [kind, &lookup](const std::string& text) { return ParseIdValue(text, kind, lookup); };
  };
  if (MaybeError e = ResolveEach("uid", args.Uid, s.uid, ids(IdKind::kUser, sources.user))) {
    return *e;
  }
  if (MaybeError e = ResolveEach("ruid", args.Ruid, s.ruid, ids(IdKind::kUser, sources.user))) {
    return *e;
  }
  if (MaybeError e = ResolveEach("gid", args.Gid, s.gid, ids(IdKind::kGroup, sources.group))) {
    return *e;
  }
  if (args.NsFile) {
    Result<std::pair<std::string, uint64_t>> ns = sources.read_ns_file(*args.NsFile);
    if (!ns) return std::move(ns).error().WithContext("flag `--ns'");
    // The file's kind goes through the parser of --nslist, so both options accept the same kinds.
    // Its error is replaced by one that names the file.
    Result<NamespaceKinds> kind = ParseNamespaceKinds(ns->first);
    if (!kind) {
      return Error("flag `--ns': namespace file " + QuoteText(*args.NsFile) + " is a " + ns->first +
                   " namespace, which --ns does not compare");
    }
    s.ns_kinds = *kind;
    // Written the way the kernel names a namespace in /proc/<pid>/ns links: kind "net" and inode
    // 4026531992 give "net:[4026531992]".
    s.ns_file = NamespaceFileRef{*args.NsFile, ns->first + ":[" + std::to_string(ns->second) + "]"};
  }
  // PID files come last, so a bad value in another option ends the run before one is opened. Their
  // errors go out without the option's name, as ReadPidfile's already name the file.
  if (args.Pidfile) {
    s.pidfile.emplace();
    for (const std::string& path : *args.Pidfile) {
      Result<PidfileEntry> entry = sources.read_pidfile(path);
      if (!entry) return std::move(entry).error();
      s.pidfile->push_back(std::move(*entry));
    }
  }
  return s;
}

IdNameLookup UserNames(const AccountDb& accounts) {
  return [&accounts](std::string_view name) -> std::optional<uint32_t> {
    if (std::optional<Account> a = accounts.LookupName(name)) return a->uid;
    return std::nullopt;
  };
}

IdNameLookup GroupNames(const AccountDb& accounts) {
  return [&accounts](std::string_view name) -> std::optional<uint32_t> {
    if (std::optional<Group> g = accounts.LookupGroupName(name)) return g->gid;
    return std::nullopt;
  };
}

Result<PidfileEntry> ReadPidfile(const System& sys, const AccountDb& accounts,
                                 const std::string& path, std::optional<uint32_t> sudo_uid) {
  // The kind defaults to kOther; failures of the path or the read pass their own kind on, so
  // callers can still tell a refused permission.
  auto fail = [&path](std::string_view why, ErrorKind kind = ErrorKind::kOther) {
    return Error("pidfile " + QuoteText(path) + ": " + std::string(why), kind);
  };
  Result<std::string> canonical = CanonicalizePath(path, accounts);
  if (!canonical) return fail(canonical.error().text(), canonical.error().kind());
  // As root, the file decides what root signals: no one but root, the file's owner (whose
  // processes alone it may then name) and the operator may be able to change it.
  PathTrust trust;
  // Without a sudo operator this falls back to root's own UID, which adds nobody to those trusted.
  trust.uid = sudo_uid.value_or(0);
  trust.owner_trusted = true;
  trust.private_group = [&accounts](uint32_t uid, uint32_t gid) {
    return accounts.IsPrivateGroup(uid, gid);
  };
  // The check after the read recognises a trust error by this first word, so both must use the
  // same constant.
  trust.subject = kPidfileWord;
  trust.advice =
      "as root, name a PID file that no one but root, its owner and you through sudo can change";
  Result<FileHead> head = ReadFileHead(sys, *canonical, kPidfileHeadLimit, &trust);
  if (!head) {
    // A file that root must not trust is named in a message of its own.
    if (head.error().text().starts_with(std::string(kPidfileWord) + " ")) return head.error();
    return fail(head.error().text(), head.error().kind());
  }
  // Must precede the parse: in a first line cut after "1" and 4095 blanks, the digit would pass
  // for the PID although the rest of the line was never seen. "7", 4094 blanks and a line feed
  // make exactly 4096 bytes and still fit.
  if (head->cut) {
    return fail("no PID: the first line is longer than " + std::to_string(kPidfileHeadLimit) +
                " bytes");
  }
  Result<int32_t> pid = ParsePidfile(head->text);
  if (!pid) {
    // The parser's own "pidfile: " would only repeat the start of this message.
    std::string_view why = pid.error().text();
    // 9 is the length of "pidfile: " and must change with it. `why` only views the error's text,
    // which `pid` keeps alive until `fail` has copied it.
    if (why.starts_with("pidfile: ")) why.remove_prefix(9);
    return fail(why);
  }
  PidfileEntry entry{path, *pid, std::nullopt};
  // A user who can write the file must not point root at anyone else's process.
  if (sys.Geteuid() == 0 && head->owner != 0) entry.owner_only = head->owner;
  return entry;
}

SelectorSources HostSelectorSources(const System& sys, const AccountDb& accounts, Logger& log,
                                    std::optional<uint32_t> sudo_uid) {
  SelectorSources s;
  s.user = UserNames(accounts);
  s.group = GroupNames(accounts);
  s.own_pgroup = OwnProcessGroup();
  s.own_session = OwnSession();
  s.read_ns_file =
      [&accounts](const std::string& path) -> Result<std::pair<std::string, uint64_t>> {
    Result<std::string> canonical = CanonicalizePath(path, accounts);
    if (!canonical) {
      return Error("namespace file " + QuoteText(path) + ": " + canonical.error().text());
    }
    Result<NamespaceFileId> id = ReadNamespaceFile(*canonical);
    if (!id) return std::move(id).error();
    // The kind is copied into a string of its own, so the result does not depend on `id`, which
    // ends here.
    return std::make_pair(std::string(id->kind), id->inode);
  };
  s.read_pidfile = [&sys, &accounts, &log,
                    sudo_uid](const std::string& path) -> Result<PidfileEntry> {
    Result<PidfileEntry> entry = ReadPidfile(sys, accounts, path, sudo_uid);
    // Only successful reads are logged here; a failure is returned, and ScanFilterFor logs it
    // once.
    if (entry && entry->owner_only) {
      log.Info(
          "main: Pidfile '%s' names PID %d; owned by UID %d, it selects only that UID's "
          "processes.",
          path, entry->pid, *entry->owner_only);
    } else if (entry) {
      log.Info("main: Pidfile '%s' names PID %d.", path, entry->pid);
    }
    return entry;
  };
  return s;
}

Result<ScanFilter> ScanFilterFor(const Args& args, const System& sys, const AccountDb& accounts,
                                 Logger& log, std::optional<uint32_t> sudo_uid) {
  // The sources are a temporary that lives until ResolveSelectors returns, long enough for the
  // references taken to its lookups.
  Result<Selectors> selectors =
      ResolveSelectors(args, HostSelectorSources(sys, accounts, log, sudo_uid));
  if (!selectors) {
    log.Err("main: Received error resolving the selection options: %v", selectors.error());
    return std::move(selectors).error();
  }
  ScanFilter filter = ScanFilterOf(args);
  filter.selectors = std::move(*selectors);
  return filter;
}

}  // namespace vantrel
