// Args: everything the program was told, from its command line and environment.
//
// Filled once by the option parser (cli/options.h) and read-only afterwards; every stage
// takes it by const reference. An absent optional means the option was given neither on
// the command line nor in its environment variable, which is not the same as a present
// empty value (an absent PID list is not an empty one).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "args/regex_arg.h"
#include "args/sig_arg.h"
#include "common/duration.h"

namespace vantrel {

// The filters: the criteria every process is held to, each absent (or off) when not given.
// The scan applies them (ScanFilter) and the report's filter section shows them
// (ReportHeader), both from this one record, which Args holds.
struct Filters {
  std::optional<std::vector<int32_t>> ExcludePids;
  std::optional<Duration> MinAge;
  std::optional<Duration> MaxAge;
  std::optional<RegexArg> FilterName;
  std::optional<RegexArg> NoFilterName;
  std::optional<RegexArg> FilterBin;
  std::optional<RegexArg> NoFilterBin;
  std::optional<RegexArg> FilterCmd;
  std::optional<RegexArg> NoFilterCmd;
  std::optional<RegexArg> FilterUsr;
  std::optional<RegexArg> NoFilterUsr;
  bool ForceAllowNonRoot = false;
  bool ForceAllowRoot = false;
  bool IncludeConns = false;
};

// The selection options, as given: absent when not given; a list holds every occurrence in
// the order given. A run that sets none of them selects exactly as one without them. The
// report records them as given (ReportHeader); the scan compares them once resolved
// (Selectors, args/stage_records.h).
struct SelectionOptions {
  std::optional<std::vector<int32_t>> Parent;        // parent PIDs
  std::optional<std::vector<int32_t>> Tree;          // roots of process trees
  std::optional<std::vector<int32_t>> Pgroup;        // process group IDs; 0 is the program's own
  std::optional<std::vector<int32_t>> Session;       // session IDs; 0 is the program's own
  std::optional<std::vector<std::string>> Terminal;  // pts/N, ttyN, ttySN or MAJOR:MINOR
  std::optional<std::vector<std::string>> Uid;       // effective UIDs: numbers or account names
  std::optional<std::vector<std::string>> Ruid;      // real UIDs: numbers or account names
  std::optional<std::vector<std::string>> Gid;       // real GIDs: numbers or group names
  std::optional<std::string> State;                  // run state letters
  std::optional<RegexArg> Cgroup;                    // on the process's cgroup path
  std::optional<std::vector<std::string>> Unit;      // unit names
  std::optional<int32_t> Ns;                         // the process whose namespaces to share
  std::optional<std::string> NsFile;                 // or the namespace file (--ns with a /)
  std::optional<std::string> NsList;                 // the namespace kinds; only with Ns
  bool Newest = false;
  bool Oldest = false;
  std::optional<std::vector<std::string>> Pidfile;  // paths of PID files
};

// The two records above are bases, so that every field keeps its one name on Args
// (args.FilterName, args.Parent) while a stage refers to the record it needs.
struct Args : Filters, SelectionOptions {
  bool Version = false;
  bool DetailVersion = false;
  bool DoDebug = false;
  std::optional<std::string> Fmt;  // one of json, cjson, xml, cxml, yml, toml
  std::optional<std::string> OutFile;
  uint32_t OutFileMode = 0;  // the parse stores the default, octal 640
  std::optional<uint64_t> OutUid;
  std::optional<uint64_t> OutGid;
  std::optional<SigArg> Signal;
  // Every process the other rules allow, said outright: a signal run with no filter and no
  // selector is refused without it.
  bool All = false;
  // Status 1 when nothing but the program and its ancestors was selected.
  bool RequireMatch = false;
  // The display options, for a person watching: each writes to standard output, which a
  // report then may not use. A run that sets none of them writes to standard output exactly
  // what it did before. (The wait's progress on a terminal comes with Wait, not with these.)
  bool List = false;                     // the selection as a table
  bool NoHeaders = false;                // the table without its header line; only with List
  bool Count = false;                    // the number of processes selected
  bool Pids = false;                     // the PIDs selected, for a shell's $(...)
  std::optional<std::string> Delimiter;  // between the PIDs instead of a line feed; only with Pids
  bool Echo = false;                     // a line per process signalled; only with Signal
  // The follow-up options. A run that sets none of them behaves exactly as one without them.
  // With Wait and standard error on a terminal, the wait shows its progress there.
  std::optional<Duration> Wait;          // positive; without Signal the run only waits
  std::optional<SigArg> Escalate;        // only with Wait and Signal
  std::optional<Duration> EscalateWait;  // positive; only with Escalate; default: Wait
  std::optional<std::string> Reviewed;   // the path of an earlier report, as given
};

}  // namespace vantrel
