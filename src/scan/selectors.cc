/*
 * Checks whether one process record passes the given selection options, and collects the PIDs of
 * process trees once every parent pair is known. `PassSelectors` runs the checks in a fixed order
 * and stops at the first that fails, so a dropped process is logged for one reason only. An option
 * that is not given passes; a given one drops a process whose value is unknown, except that a run
 * that is not root's keeps a pseudo-terminal it cannot place. The cgroup file, namespace links and
 * terminal instance are read through the caller's `ProcReader`; all else comes from the record and
 * the shared `SelectorScope`.
 */
#include "scan/selectors.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "select/pidfile.h"
#include "select/terminal.h"

namespace vantrel {
namespace {

// Stands for a value that could not be determined, while `kNone` stands for one that was read but
// names nothing, such as a cgroup path without a unit.
constexpr std::string_view kUnknown = "(?)";
constexpr std::string_view kNone = "(none)";

template <class T>
bool Contains(const std::vector<T>& values, const T& v) {
  return std::find(values.begin(), values.end(), v) != values.end();
}

// A selector of numbers: without it, keep; otherwise the value must be known and one of them.
template <class T>
bool OneOf(const std::optional<std::vector<T>>& wanted, const std::optional<T>& value) {
  // A list that is given but empty keeps nothing.
  return !wanted || (value && Contains(*wanted, *value));
}

template <class T>
std::string NumberText(const std::optional<T>& v) {
  return v ? std::to_string(*v) : std::string(kUnknown);
}

// One selector of a number drawn from the record.
struct NumberSelector {
  std::optional<std::vector<int32_t>> Selectors::*wanted;
  std::optional<int32_t> ProcInfo::*value;
  std::string_view what;  // the value's words in the debug message
};

// The order of the rows decides the logged reason: a process that fails both parent and session is
// reported for its parent PID.
constexpr NumberSelector kFamilySelectors[] = {
    {&Selectors::parent, &ProcInfo::ppid, "parent PID"},
    {&Selectors::pgroup, &ProcInfo::pgrp, "process group"},
    {&Selectors::session, &ProcInfo::session, "session"},
};

std::optional<uint32_t> EffectiveUid(const ProcInfo& pi) {
  return pi.UIDs ? std::optional<uint32_t>(pi.UIDs->Effective.value) : std::nullopt;
}
std::optional<uint32_t> RealUid(const ProcInfo& pi) {
  return pi.UIDs ? std::optional<uint32_t>(pi.UIDs->Real.value) : std::nullopt;
}
std::optional<uint32_t> RealGid(const ProcInfo& pi) {
  return pi.GIDs ? std::optional<uint32_t>(pi.GIDs->Real.value) : std::nullopt;
}

// One selector of an account's ID.
struct IdSelector {
  std::optional<std::vector<uint32_t>> Selectors::*wanted;
  // A function rather than a member pointer, since the ID lies inside the record's optional `UIDs`
  // or `GIDs`.
  std::optional<uint32_t> (*value)(const ProcInfo&);
  std::string_view what;
};

constexpr IdSelector kIdSelectors[] = {
    {&Selectors::uid, &EffectiveUid, "effective UID"},
    {&Selectors::ruid, &RealUid, "real UID"},
    {&Selectors::gid, &RealGid, "real GID"},
};

// Does not test `s.debug` itself: callers do so first, to avoid building `shown` for nothing.
void Dropped(const SelectorScope& s, int32_t pid, std::string_view what, std::string_view shown) {
  s.log.Debug(
      "getFilteredProcs: Filtering PID %d; %s %s is not selected (or could not be "
      "determined).",
      pid, what, shown);
}

// A pseudo-terminal's name means the terminal of the devpts instance the program sees: a
// user's own instance, mounted in a user and mount namespace of hers, numbers its terminals
// as the host's does. Where the instance cannot be told, root's run leaves the process out;
// anyone else's cannot signal another user's process whatever it selects.
bool PassPseudoTerminal(const SelectorScope& s, const ProcInfo& pi, ProcReader* reader,
                        const std::string& name) {
  // `tty_nr` is known to be set here, because `PassTerminal` derived `name` from it.
  const std::optional<uint32_t> index = PseudoTerminalIndex(*pi.tty_nr);
  // A terminal without an index, such as tty2, belongs to no devpts instance, so its name settles
  // the match.
  if (!index) return true;
  // This error stays in place when nothing can be looked up; its text is logged only if `own_pts`
  // is set, as the message below has its own words for the other case.
  Result<uint64_t> instance = Error::FromErrno(ENOENT, "no reader");
  if (reader && s.own_pts) instance = reader->TerminalInstance(*index);
  // `instance` holds a value only if the lookup ran, which required `own_pts`, so both may be
  // dereferenced.
  if (instance && *instance == *s.own_pts) return true;
  // An instance known to be another one drops the process for every user, not just for root.
  if (instance) {
    s.log.Debug(
        "getFilteredProcs: Filtering PID %d; terminal '%s' belongs to another devpts instance "
        "than ours.",
        pi.PID, name);
    return false;
  }
  if (!s.root) return true;
  s.log.Debug(
      "getFilteredProcs: Filtering PID %d; terminal '%s' cannot be told to belong to our devpts "
      "instance: %v",
      pi.PID, name, s.own_pts ? instance.error() : Error("we see no devpts instance"));
  return false;
}

bool PassTerminal(const SelectorScope& s, const ProcInfo& pi, ProcReader* reader) {
  if (!s.sel.terminal) return true;
  const std::optional<std::string> name = pi.tty_nr ? TerminalName(*pi.tty_nr) : std::nullopt;
  if (name && Contains(*s.sel.terminal, *name)) return PassPseudoTerminal(s, pi, reader, *name);
  if (s.debug) {
    // A `tty_nr` of 0 shows as '(none)', a missing one as '(?)'.
    const std::string_view shown = name ? std::string_view(*name) : pi.tty_nr ? kNone : kUnknown;
    Dropped(s, pi.PID, "terminal", "'" + std::string(shown) + "'");
  }
  return false;
}

bool PassState(const SelectorScope& s, const ProcInfo& pi) {
  if (!s.sel.state || (pi.state && s.sel.state->Contains(*pi.state))) return true;
  if (s.debug) {
    Dropped(s, pi.PID, "run state",
            "'" + (pi.state ? std::string(1, *pi.state) : std::string(kUnknown)) + "'");
  }
  return false;
}

// Nothing is kept between calls, so `SelectorsNameExactly` and `PassCgroup` each ask the reader
// for the path.
std::optional<std::string> CgroupOf(const SelectorScope& s, ProcReader* reader) {
  if (!reader || !s.hierarchy) return std::nullopt;
  return ReadProcCgroup(*reader, *s.hierarchy);
}

bool PassCgroup(const SelectorScope& s, const ProcInfo& pi, ProcReader* reader) {
  if (!s.sel.cgroup && !s.sel.unit) return true;
  // One read serves both the path pattern and the unit.
  const std::optional<std::string> cgroup = CgroupOf(s, reader);
  if (s.sel.cgroup && !(cgroup && s.sel.cgroup->Matches(*cgroup))) {
    s.log.Debug(
        "getFilteredProcs: Filtering PID %d; cgroup path '%s' does not match filter or could "
        "not be determined.",
        pi.PID, cgroup ? std::string_view(*cgroup) : kUnknown);
    return false;
  }
  if (!s.sel.unit) return true;
  // `unit` is a view, so the path in `cgroup` is kept alive beside it.
  const std::optional<std::string_view> unit =
      cgroup ? CgroupUnit(*cgroup) : std::optional<std::string_view>();
  if (unit && Contains(*s.sel.unit, std::string(*unit))) return true;
  if (s.debug) {
    const std::string_view shown = unit ? *unit : cgroup ? kNone : kUnknown;
    Dropped(s, pi.PID, "unit", "'" + std::string(shown) + "'");
  }
  return false;
}

bool PassNamespaces(const SelectorScope& s, const ProcInfo& pi, ProcReader* reader) {
  if (!s.ns_ref) return true;
  // Without a reader the IDs stay empty and the comparison finds them unknown.
  const NamespaceIds ids = reader ? ReadProcNamespaces(*reader, s.sel.ns_kinds) : NamespaceIds{};
  switch (CompareNamespaces(*s.ns_ref, ids, s.sel.ns_kinds)) {
    case NamespaceMatch::kShared:
      return true;
    case NamespaceMatch::kDifferent:
      s.log.Debug("getFilteredProcs: Filtering PID %d; namespaces differ from %s.", pi.PID,
                  s.ns_source);
      return false;
    // Unknown is not taken for shared: the process is dropped below, with a message of its own.
    case NamespaceMatch::kUnknown:
      break;
  }
  s.log.Debug(
      "getFilteredProcs: Filtering PID %d; namespaces could not be read to compare with %s.",
      pi.PID, s.ns_source);
  return false;
}

bool PassPidfile(const SelectorScope& s, const ProcInfo& pi) {
  if (!s.sel.pidfile) return true;
  // The first entry that names the PID but may not select it, kept for the message. The loop goes
  // on past it, since a later file may still select the process: PID 300 is refused to a file of
  // UID 1000, then accepted from one of UID 998.
  const PidfileEntry* refused = nullptr;
  for (const PidfileEntry& e : *s.sel.pidfile) {
    if (e.pid != pi.PID) continue;
    // An entry without `owner_only` may name anyone's process, so the UIDs are not looked at.
    if (!e.owner_only) return true;
    // A process whose UIDs are unknown may be anyone's: it is not the owner's.
    if (pi.UIDs && PidfileMayName(*e.owner_only, pi.UIDs->Real.value, pi.UIDs->Set.value)) {
      return true;
    }
    if (!refused) refused = &e;
  }
  if (!refused) {
    s.log.Debug("getFilteredProcs: Filtering PID %d; PID is not named by a selected PID file.",
                pi.PID);
  } else {
    s.log.Debug(
        "getFilteredProcs: Filtering PID %d; PID file '%s' belongs to UID %d and may only select "
        "that user's processes.",
        pi.PID, refused->path, *refused->owner_only);
  }
  return false;
}

}  // namespace

// Either a PID file or the unit is enough. The PID files come first because they need no read of
// the cgroup file.
bool SelectorsNameExactly(const SelectorScope& s, const ProcInfo& pi, ProcReader* reader) {
  if (s.sel.pidfile) {
    for (const PidfileEntry& e : *s.sel.pidfile) {
      if (e.pid == pi.PID && !e.owner_only) return true;
    }
  }
  if (!s.sel.unit) return false;
  const std::optional<std::string> cgroup = CgroupOf(s, reader);
  const std::optional<std::string_view> unit =
      cgroup ? CgroupUnit(*cgroup) : std::optional<std::string_view>();
  return unit && Contains(*s.sel.unit, std::string(*unit));
}

bool SelectorsAfterPass(const Selectors& sel) { return sel.tree || sel.pick; }

// A new selector has to be added here as well. `ns_kinds` and `never_picked` are left out, as they
// only qualify other selectors.
bool AnySelectors(const Selectors& sel) {
  return sel.parent || sel.tree || sel.pgroup || sel.session || sel.terminal || sel.uid ||
         sel.ruid || sel.gid || sel.state || sel.cgroup || sel.unit || sel.ns || sel.ns_file ||
         sel.pick || sel.pidfile;
}

bool PassSelectors(const SelectorScope& s, const ProcInfo& pi, ProcReader* reader) {
  for (const NumberSelector& n : kFamilySelectors) {
    if (OneOf(s.sel.*n.wanted, pi.*n.value)) continue;
    if (s.debug) Dropped(s, pi.PID, n.what, NumberText(pi.*n.value));
    return false;
  }
  if (!PassTerminal(s, pi, reader)) return false;
  for (const IdSelector& id : kIdSelectors) {
    // Skips working out an ID that no option asks about.
    if (!(s.sel.*id.wanted)) continue;
    const std::optional<uint32_t> value = id.value(pi);
    if (OneOf(s.sel.*id.wanted, value)) continue;
    if (s.debug) Dropped(s, pi.PID, id.what, NumberText(value));
    return false;
  }
  // Short-circuiting matters here: the cgroup file and the namespace links are read only for
  // processes that passed everything before them.
  return PassState(s, pi) && PassCgroup(s, pi, reader) && PassNamespaces(s, pi, reader) &&
         PassPidfile(s, pi);
}

// Returns the union of the trees, so nested or repeated roots do no harm. With 11 under 10, 12
// under 11 and 14 under 13, the roots 10 and 13 give 10 to 14; a root that is not listed adds
// nothing.
std::unordered_set<int32_t> TreeMembers(std::span<const PidParent> pairs,
                                        std::span<const int32_t> roots) {
  std::vector<PidParent> listed;
  listed.reserve(pairs.size());
  for (const PidParent& p : pairs) {
    if (p.pid != 0) listed.push_back(p);
  }
  std::unordered_set<int32_t> members;
  for (int32_t root : roots) {
    std::unordered_set<int32_t> tree = ProcessTree(listed, root);
    members.insert(tree.begin(), tree.end());
  }
  return members;
}

}  // namespace vantrel
