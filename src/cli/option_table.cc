/*
 * Describes the command-line options as constant rows and proves at compile time the rules that
 * reading them relies on. A row ties its names and variable to a pointer to a member of `Args` and
 * a kind. The parser finds a row, runs its `check` on the text if it has one, then converts by
 * `kind` and writes through `field`. The static assertions walk the same rows, so a kind that
 * disagrees with its field stops the build. Rows that leave out the last members are application
 * options with no check and a lowest PID of 0.
 */
#include "cli/option_table.h"

#include <algorithm>
#include <array>

#include "select/cgroup.h"
#include "select/namespaces.h"
#include "select/run_state.h"
#include "select/terminal.h"

namespace vantrel {
namespace {

using K = ValueKind;
using G = OptionGroup;

// The checks of the selection options' texts: the parsers that resolve them later, so that
// what passes here resolves then.
template <class T>
MaybeError ErrorOf(const Result<T>& r) {
  // No value means success here, the reverse of the Result's own test. The parsed value is
  // dropped: a check only judges, and `Args` keeps the text as it was given, to be parsed again
  // when the selection is resolved.
  if (r) return std::nullopt;
  return r.error();
}
// The lookups go unused, but the parameter has to stay for the function to fit `ValueCheck`. It
// runs once for each --terminal value, so one bad value among several fails the parse before it is
// appended to the list.
MaybeError CheckTerminal(std::string_view text, const NameLookups&) {
  return ErrorOf(ParseTerminal(text));
}
// Serves both --uid and --ruid, which differ only in the field they fill. A name is looked up
// through `names.user`, which ParseArgs builds from the account database it was given, so the
// result depends on that database and not on the text alone.
MaybeError CheckUser(std::string_view text, const NameLookups& names) {
  return ErrorOf(ParseIdValue(text, IdKind::kUser, names.user));
}
// The ID kind and the lookup have to change together: `IdKind::kGroup` with `names.user` would
// look a group's name up among the users.
MaybeError CheckGroup(std::string_view text, const NameLookups& names) {
  return ErrorOf(ParseIdValue(text, IdKind::kGroup, names.group));
}
// Judges all the letters as one text. --state is a kText option, so a second --state replaces the
// first instead of adding to it; several states go into one value, as in DZ.
MaybeError CheckStates(std::string_view text, const NameLookups&) {
  return ErrorOf(ParseRunStates(text));
}
// A name without a suffix is stored as it was typed: "nginx" stays "nginx" in `Args::Unit`, since
// whatever the parser makes of it is discarded here. Code that reads the field has to parse it
// again before comparing it with a unit.
MaybeError CheckUnit(std::string_view text, const NameLookups&) {
  return ErrorOf(ParseUnitName(text));
}
// Looks at the list alone. Whether --ns was given too is decided in CheckCompanions, after the
// environment has been read, because the options may come in either order.
MaybeError CheckNamespaces(std::string_view text, const NameLookups&) {
  return ErrorOf(ParseNamespaceKinds(text));
}

// Static storage is needed, because a row's `choices` is a span that only points at these
// elements. Convert compares them exactly, so "JSON" is refused, and the error message lists them
// in this order.
constexpr std::array<std::string_view, 6> kFormats = {"json", "cjson", "xml",
                                                      "cxml", "yml",   "toml"};

// clang-format off
constexpr std::array<OptionRow, 51> kTable = {{
    {'v', "version", "", "Version", &Args::Version, K::kFlag, "true or false", "", {},
     "Print the version and exit."},
    {'V', "detail", "", "DetailVersion", &Args::DetailVersion, K::kFlag, "true or false", "", {},
     "Print detailed version info and exit."},
    {'d', "debug", "VANTREL_DEBUG", "DoDebug", &Args::DoDebug, K::kFlag, "true or false", "", {},
     "If specified, enable debug logging. This WILL log potentially sensitive information, so "
     "be careful."},
    {'f', "out-format", "VANTREL_FMT", "Fmt", &Args::Fmt, K::kChoice,
     "a report format", "", kFormats,
     "The output format of processes signaled (or would be signaled). If unspecified, don't "
     "print any process information."},
    {'o', "out", "", "OutFile", &Args::OutFile, K::kText, "a file path", "", {},
     "If specified and -f/--out-format is specified, write to this file instead of STDOUT."},
    {'\0', "out-mode", "", "OutFileMode", &Args::OutFileMode, K::kUint32,
     "an octal mode such as 0600", "0o0640", {},
     "The permissions octal mode if -f/--out-format and -o/--out are specified."},
    {'\0', "out-uid", "", "OutUid", &Args::OutUid, K::kUint64, "a UID", "", {},
     "The UID to set the -o/--out file to. Default is Vantrel's EUID. Ignored if not EUID "
     "0/root."},
    {'\0', "out-gid", "", "OutGid", &Args::OutGid, K::kUint64, "a GID", "", {},
     "The GID to set the -o/--out file to. Default is Vantrel's EGID. Ignored if not EUID "
     "0/root."},
    {'p', "pid", "", "ExcludePids", &Args::ExcludePids, K::kInt32List, "a PID", "", {},
     "If specified, this PID will be explicitly filtered out and the signal (if -s/--signal is "
     "specified) will not be sent to these. May be specified multiple times."},
    {'a', "min-age", "VANTREL_AGE_MIN", "MinAge", &Args::MinAge, K::kDuration,
     "a duration such as 90s", "", {},
     "If specified, the minimum age threshold for processes; only processes younger than this "
     "amount of time will be included. Takes a duration such as 90s, 1.5h or 2h45m (units ns, "
     "us, ms, s, m, h)."},
    {'A', "max-age", "VANTREL_AGE_MAX", "MaxAge", &Args::MaxAge, K::kDuration,
     "a duration such as 90s", "", {},
     "If specified, the maximum age threshold for processes; only processes older than this "
     "amount of time will be included. Takes a duration such as 90s, 1.5h or 2h45m (units ns, "
     "us, ms, s, m, h)."},
    {'n', "name-filter", "VANTREL_FLTR_NM", "FilterName", &Args::FilterName, K::kRegex,
     "a regular expression", "", {},
     "If specified, limit processes to this matching (regex) name. Note that a process name "
     "may *or may not* be the same as the process cmdline and/or process executable. See also "
     "-N/--no-name-filter."},
    {'N', "no-name-filter", "VANTREL_NFLTR_NM", "NoFilterName", &Args::NoFilterName, K::kRegex,
     "a regular expression", "", {},
     "The regex pattern to use to negate matches from -n/--name-filter."},
    {'e', "exe-filter", "VANTREL_FLTR_BIN", "FilterBin", &Args::FilterBin, K::kRegex,
     "a regular expression", "", {},
     "If specified, limit processes to this matching (regex) executable (/proc/<pid>/exe). See "
     "also -E/--no-exe-filter."},
    {'E', "no-exe-filter", "VANTREL_NFLTR_BIN", "NoFilterBin", &Args::NoFilterBin, K::kRegex,
     "a regular expression", "", {},
     "The regex pattern to use to negate matches from -e/--exe-filter."},
    {'c', "cmd-filter", "VANTREL_FLTR_CMD", "FilterCmd", &Args::FilterCmd, K::kRegex,
     "a regular expression", "", {},
     "If specified, limit processes to this matching (regex) cmdline (/proc/<pid>/cmdline). "
     "See also -C/--no-cmd-filter."},
    {'C', "no-cmd-filter", "VANTREL_NFLTR_CMD", "NoFilterCmd", &Args::NoFilterCmd, K::kRegex,
     "a regular expression", "", {},
     "The regex pattern to use to negate matches from -c/--cmd-filter."},
    {'u', "user-filter", "VANTREL_FLTR_USR", "FilterUsr", &Args::FilterUsr, K::kRegex,
     "a regular expression", "", {},
     "If specified, limit processes to this matching (regex) user/owner (EUID, not "
     "RUID/SUID). Processes owned by root (EUID 0) are never signaled (unless "
     "-R/--force-allow-root). See also -U/--no-user-filter."},
    {'U', "no-user-filter", "VANTREL_NFLTR_USR", "NoFilterUsr", &Args::NoFilterUsr, K::kRegex,
     "a regular expression", "", {},
     "The regex pattern to use to negate matches from -u/--user-filter."},
    {'r', "force-allow-nonroot", "VANTREL_FRC_NONROOT", "ForceAllowNonRoot",
     &Args::ForceAllowNonRoot, K::kFlag, "true or false", "", {},
     "Normally, if invoking user is not EUID 0/root, the filtered processes will be limited to "
     "only the current user. This option suppresses that behavior at the cost of some "
     "processes not being able to be fully populated or managed via -s/--signal."},
    {'R', "force-allow-root", "VANTREL_FRC_ROOT", "ForceAllowRoot", &Args::ForceAllowRoot,
     K::kFlag, "true or false", "", {},
     "If specified, above restrictions on -u/--user-filter not matching root processes will "
     "be lifted. THIS IS DANGEROUS. BE SURE YOU KNOW WHAT YOU ARE DOING."},
    {'\0', "conns", "VANTREL_CONNS", "IncludeConns", &Args::IncludeConns, K::kFlag,
     "true or false", "", {}, "Include network/socket connections for each process."},
    {'s', "signal", "VANTREL_SIG", "Signal", &Args::Signal, K::kSignal,
     "a signal name or number", "", {},
     "If specified, send this signal. Can be either the integer (e.g. 15) or the symbolic "
     "Name (e.g. 'TERM', 'SIGTERM'). If you're stopping processes, you likely want SIGTERM. "
     "THIS OPTION CAN BE DANGEROUS AND CAN LEAD TO DATA LOSS OR SYSTEM ERRORS. BE SURE YOU "
     "KNOW WHAT YOU ARE DOING."},
    {'\0', "parent", "", "Parent", &Args::Parent, K::kPidList, "a PID", "", {},
     "Select only processes whose parent is this PID. May be specified multiple times.",
     G::kSelection},
    {'\0', "tree", "", "Tree", &Args::Tree, K::kPidList, "a PID", "", {},
     "Select only this process and its descendants at the time of the scan. May be specified "
     "multiple times.", G::kSelection, nullptr, 1},
    {'\0', "pgroup", "", "Pgroup", &Args::Pgroup, K::kPidList, "a process group ID", "", {},
     "Select only processes in this process group; 0 is Vantrel's own. May be specified "
     "multiple times.", G::kSelection},
    {'\0', "session", "", "Session", &Args::Session, K::kPidList, "a session ID", "", {},
     "Select only processes in this session; 0 is Vantrel's own. May be specified multiple "
     "times.", G::kSelection},
    {'\0', "terminal", "", "Terminal", &Args::Terminal, K::kTextList,
     "a terminal such as pts/3", "", {},
     "Select only processes whose controlling terminal is this one: pts/N, ttyN, ttySN or "
     "MAJOR:MINOR. May be specified multiple times.", G::kSelection, CheckTerminal},
    {'\0', "uid", "", "Uid", &Args::Uid, K::kTextList, "a user ID or name", "", {},
     "Select only processes with this effective UID: a number or a user name. May be "
     "specified multiple times.", G::kSelection, CheckUser},
    {'\0', "ruid", "", "Ruid", &Args::Ruid, K::kTextList, "a user ID or name", "", {},
     "Select only processes with this real UID: a number or a user name. May be specified "
     "multiple times.", G::kSelection, CheckUser},
    {'\0', "gid", "", "Gid", &Args::Gid, K::kTextList, "a group ID or name", "", {},
     "Select only processes with this real GID: a number or a group name. May be specified "
     "multiple times.", G::kSelection, CheckGroup},
    {'\0', "state", "", "State", &Args::State, K::kText, "run state letters such as DZ", "",
     {},
     "Select only processes in one of these run states, given as letters (R, S, D, Z, T, t, "
     "W, X, x, K, P, I), e.g. DZ.", G::kSelection, CheckStates},
    {'\0', "cgroup", "", "Cgroup", &Args::Cgroup, K::kRegex, "a regular expression", "", {},
     "Select only processes whose cgroup path matches this (regex) pattern.", G::kSelection},
    {'\0', "unit", "", "Unit", &Args::Unit, K::kTextList, "a unit name such as nginx.service",
     "", {},
     "Select only processes of this systemd unit, by exact name; a name without .service, "
     ".scope or .socket means .service. May be specified multiple times.", G::kSelection,
     CheckUnit},
    {'\0', "ns", "", "Ns", &Args::Ns, K::kPidOrNsFile,
     "a PID or a namespace file such as /run/netns/NAME", "", {},
     "Select only processes that share namespaces with this PID (0: Vantrel's own), or the "
     "one namespace of this file (a path, such as /run/netns/NAME), which a reused PID cannot "
     "change. See also --nslist.",
     G::kSelection},
    {'\0', "nslist", "", "NsList", &Args::NsList, K::kText, "namespace names such as net,pid",
     "", {},
     "The namespaces --ns compares, comma-separated: pid, mnt, net, ipc, uts, user, cgroup. "
     "All of them if not specified. Requires --ns.", G::kSelection, CheckNamespaces},
    {'\0', "newest", "", "Newest", &Args::Newest, K::kFlag, "true or false", "", {},
     "Keep only the newest of the selected processes (by start time, then PID).",
     G::kSelection},
    {'\0', "oldest", "", "Oldest", &Args::Oldest, K::kFlag, "true or false", "", {},
     "Keep only the oldest of the selected processes (by start time, then PID).",
     G::kSelection},
    {'\0', "pidfile", "", "Pidfile", &Args::Pidfile, K::kTextList, "a file path", "", {},
     "Select only the process whose PID is written in this file. As root, a file that "
     "belongs to another user selects only that user's processes. May be specified multiple "
     "times.", G::kSelection},
    {'\0', "all", "", "All", &Args::All, K::kFlag, "true or false", "", {},
     "With no filter and no selector, select every process the other rules allow: a signal "
     "run needs one of them or this.", G::kSelection},
    {'\0', "require-match", "VANTREL_REQUIRE_MATCH", "RequireMatch", &Args::RequireMatch,
     K::kFlag, "true or false", "", {},
     "Exit with status 1 if no process was selected other than Vantrel itself and its "
     "ancestors.", G::kSelection},
    {'\0', "list", "", "List", &Args::List, K::kFlag, "true or false", "", {},
     "Print the selected processes on standard output as a table, one line each in PID order: "
     "PID, PPID, USER, STATE, AGE, NAME and COMMAND. On a terminal the command is cut to its "
     "width.", G::kDisplay},
    {'\0', "no-headers", "", "NoHeaders", &Args::NoHeaders, K::kFlag, "true or false", "", {},
     "Leave the header line out of --list. Requires --list.", G::kDisplay},
    {'\0', "count", "", "Count", &Args::Count, K::kFlag, "true or false", "", {},
     "Print the number of selected processes on standard output.", G::kDisplay},
    {'\0', "pids", "", "Pids", &Args::Pids, K::kFlag, "true or false", "", {},
     "Print the PIDs of the selected processes on standard output, one a line in PID order, "
     "as $(...) takes them.", G::kDisplay},
    {'\0', "delimiter", "", "Delimiter", &Args::Delimiter, K::kText, "a text such as ,", "", {},
     "Write this text between the PIDs of --pids instead of a line feed (e.g. ',' for ps -p). "
     "Requires --pids.", G::kDisplay},
    {'\0', "echo", "", "Echo", &Args::Echo, K::kFlag, "true or false", "", {},
     "Print a line on standard output for each process the signal reached (e.g. 'TERM 4242 "
     "sleep'); with --wait also for each escalation and each process that remains. A refused "
     "delivery gets its line on standard error. Requires -s/--signal.", G::kDisplay},
    {'\0', "wait", "VANTREL_WAIT", "Wait", &Args::Wait, K::kPositiveDuration,
     "a positive duration such as 30s", "", {},
     "After the signal, wait up to this long for every signaled process to end; without "
     "-s/--signal, wait for the selected processes and signal nothing. Takes a positive "
     "duration such as 30s, 1.5m or 2m30s (units ns, us, ms, s, m, h).", G::kFollowUp},
    {'\0', "escalate", "VANTREL_ESCALATE", "Escalate", &Args::Escalate, K::kSendableSignal,
     "a signal name or number", "", {},
     "Send this signal to the processes still running when --wait ends, then wait as long "
     "again (or as --escalate-wait says). Same forms as -s/--signal (e.g. 'KILL'). Requires "
     "-s/--signal and --wait.", G::kFollowUp},
    {'\0', "escalate-wait", "VANTREL_ESCALATE_WAIT", "EscalateWait", &Args::EscalateWait,
     K::kPositiveDuration, "a positive duration such as 30s", "", {},
     "How long to wait after the --escalate signal; as long as --wait if not specified. "
     "Requires --escalate. Takes a positive duration such as 5s.", G::kFollowUp},
    {'\0', "reviewed", "VANTREL_REVIEWED", "Reviewed", &Args::Reviewed, K::kText,
     "the path of a report", "", {},
     "Act only on processes listed in this report, written earlier by Vantrel in any format: "
     "a process passes only when its PID and its start time both match a listed one. A file "
     "that is no such report ends the run before anything is signaled.", G::kFollowUp},
}};
// clang-format on

constexpr OptionRow kHelp = {'h',      "help", "", "", std::monostate{},
                             K::kFlag, "",     "", {}, "Show this help message"};

// Each kind must name a field of the matching type, so a slip in the table fails the build
// instead of a conversion writing the wrong field.
constexpr bool FieldFitsKind(const OptionRow& o) {
  // Convert picks a `std::get` by kind, and that throws std::bad_variant_access when the variant
  // holds another type. Each case therefore has to name the same member type as the matching case
  // in Convert or AssignPid; change them together.
  switch (o.kind) {
    // A flag is a plain bool, so "not given" and "false" look the same in `Args`. Choices are
    // ruled out because a flag's text, which can come only from the environment, is read as a
    // boolean and never compared with them.
    case K::kFlag:
      return std::holds_alternative<bool Args::*>(o.field) && o.choices.empty();
    // Has the same field type as kText, so the choices are what tells the two apart. With none,
    // Convert would refuse every value.
    case K::kChoice:
      return std::holds_alternative<std::optional<std::string> Args::*>(o.field) &&
             o.choices.size() >= 2;
    // Convert stores a kText value without looking at `choices`, so a list given here would have
    // no effect; the row would have to be a kChoice.
    case K::kText:
      return std::holds_alternative<std::optional<std::string> Args::*>(o.field) &&
             o.choices.empty();
    // The one number that is not optional, so the field cannot show that it was left out. The
    // --out-mode row therefore carries a default text: "0o0640" is 6*64 + 4*8 = 416, assigned when
    // neither the command line nor a variable gives a value.
    case K::kUint32:
      return std::holds_alternative<uint32_t Args::*>(o.field);
    // Optional, so that an explicit 0, which is root's ID, stays distinct from an option that was
    // not given.
    case K::kUint64:
      return std::holds_alternative<std::optional<uint64_t> Args::*>(o.field);
    // Both append to the same type of list, so a mix-up of these two kinds passes this test. They
    // differ in range: kInt32List takes any signed 32-bit number, while kPidList refuses what lies
    // below `lowest_pid` or above `kMaxPid`.
    case K::kInt32List:
    case K::kPidList:
      return std::holds_alternative<std::optional<std::vector<int32_t>> Args::*>(o.field);
    // Covers only the field for the PID. A kPidOrNsFile value with a "/" goes to `Args::NsFile`,
    // which AssignPid names directly, and setting either one clears the other.
    case K::kPid:
    case K::kPidOrNsFile:
      return std::holds_alternative<std::optional<int32_t> Args::*>(o.field);
    // The list is created with its first value, so an absent list means the option was not given,
    // and one that is present has at least one element.
    case K::kTextList:
      return std::holds_alternative<std::optional<std::vector<std::string>> Args::*>(o.field);
    // The type is shared and the range is not: a duration of zero is stored for --min-age but
    // refused for --wait, where Convert requires a count above 0.
    case K::kDuration:
    case K::kPositiveDuration:
      return std::holds_alternative<std::optional<Duration> Args::*>(o.field);
    case K::kRegex:
      return std::holds_alternative<std::optional<RegexArg> Args::*>(o.field);
    // The types cannot show the difference here either: Convert refuses 0 and numbers above
    // HighestSignalNumber() for kSendableSignal, and leaves kSignal to what `SigArg` accepts.
    case K::kSignal:
    case K::kSendableSignal:
      return std::holds_alternative<std::optional<SigArg> Args::*>(o.field);
  }
  // Reached by a kind that has no case above. A new ValueKind thus fails the build as soon as a
  // row uses it, until its field type is added here.
  return false;
}
// Also guards the array's stated size. With fewer rows than the size says, the rest would be empty
// rows of kind kFlag with no field, which fail this test; with more, the initializer does not
// compile. The help row is left out because it has no field and would fail.
static_assert(std::ranges::all_of(kTable, FieldFitsKind));
// Flags need a value name too, since their variables are converted like other values:
// VANTREL_DEBUG=maybe is reported with "(expected true or false)".
static_assert(std::ranges::none_of(kTable,
                                   [](const OptionRow& o) { return o.value_name.empty(); }));
// Only texts are checked for their form, and a PID is at least 0 or at least 1.
static_assert(std::ranges::all_of(kTable, [](const OptionRow& o) {
  // Assign runs a check whatever the kind is, so this is what confines checks to texts; other
  // kinds find their errors while converting. Only --tree raises the lowest PID: `--tree 0` is out
  // of range, while `--pgroup 0` is accepted. Rows that take no PID pass with the default 0.
  return (o.check == nullptr || o.kind == K::kText || o.kind == K::kTextList) &&
         (o.lowest_pid == 0 || o.lowest_pid == 1);
}));
// The help screen shows each group in one piece.
static_assert(std::ranges::is_sorted(kTable, {}, &OptionRow::group));

}  // namespace

// The span views static storage, so rows keep their addresses for the whole run. The parser
// depends on that: it gets a row's index by subtracting `data()` from the row's address, which
// works for a reference into the table but not for a copy of a row.
std::span<const OptionRow> OptionTable() { return kTable; }

// Callers recognize this row by its address, so it has to be returned by reference. It lies
// outside the table and has no index there; the parser handles it before it marks an option as
// given or writes to a field. Lookups try it first, so a table row named 'h' or "help" would not
// be found.
const OptionRow& HelpOption() { return kHelp; }

// Gives error messages one spelling for an option, however the user typed it: a bad value after -f
// is reported for "-f, --out-format". The help row works too and gives "-h, --help".
std::string DisplayName(const OptionRow& opt) {
  std::string name;
  // Without this test the null character would be appended like any other, since a std::string can
  // hold it, and would end up inside the messages.
  if (opt.short_name != '\0') {
    name += '-';
    name += opt.short_name;
    name += ", ";
  }
  name += "--";
  name += opt.long_name;
  return name;
}

// The views returned point at string literals, so callers may keep them. A new group needs a case
// here, or it gets an empty heading.
std::string_view GroupHeading(OptionGroup group) {
  switch (group) {
    case G::kApplication:
      return "Application Options";
    case G::kSelection:
      return "Selection Options";
    case G::kDisplay:
      return "Display Options";
    case G::kFollowUp:
      return "Follow-up Options";
  }
  // Keeps a value outside the enumeration from running off the end of the function, which would be
  // undefined behavior.
  return "";
}

}  // namespace vantrel
