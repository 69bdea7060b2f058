// What each stage reads of the run's settings: the scan a filter record, the report a
// header record, both made from Args by the driver, after the parse.
//
// Both refer to the records Args holds (Filters, SelectionOptions) rather than copy them,
// so that the fields keep their one name and their one value; a stage that takes one of
// these records cannot come to depend on an option it has no business with. They refer into
// the Args they were made of, which must outlive them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"
#include "linux/proc_source.h"
#include "select/namespaces.h"
#include "select/run_state.h"
#include "select/start_order.h"

namespace vantrel {

// A process named by a PID file.
struct PidfileEntry {
  std::string path;  // as given
  int32_t pid = 0;
  // Set when the file may only name a process of its owner (a root run reading a file that
  // belongs to another user): that owner's UID. The process passes when its real or saved
  // UID is this one.
  std::optional<uint32_t> owner_only;
};

// A namespace file of --ns: the path as given, and the namespace it is, as the links in a
// process's "ns" folder read ("net:[4026531840]").
struct NamespaceFileRef {
  std::string path;
  std::string id;
};

// The selection options in the form the scan compares them: account names resolved to IDs,
// terminals to the names TerminalName gives, units with their suffix, 0 to the program's own
// process group and session, PID files read. Absent means not given; a process passes a
// given selector when it matches any of its values, and must pass every given selector.
struct Selectors {
  std::optional<std::vector<int32_t>> parent;
  std::optional<std::vector<int32_t>> tree;
  std::optional<std::vector<int32_t>> pgroup;
  std::optional<std::vector<int32_t>> session;
  std::optional<std::vector<std::string>> terminal;
  std::optional<std::vector<uint32_t>> uid;
  std::optional<std::vector<uint32_t>> ruid;
  std::optional<std::vector<uint32_t>> gid;
  std::optional<RunStates> state;
  std::optional<RegexArg> cgroup;
  std::optional<std::vector<std::string>> unit;
  std::optional<int32_t> ns;  // 0: the program's own namespaces
  // --ns with a namespace file instead of a PID; ns_kinds is then its one kind.
  std::optional<NamespaceFileRef> ns_file;
  NamespaceKinds ns_kinds = NamespaceKinds::All();
  std::optional<StartPick> pick;  // --newest or --oldest
  // What the pick passes over: the processes no run signals (the program itself and its
  // ancestors), by the rule the signal stage spares them with. A command-line pattern easily
  // matches them, and the program is always the newest process: picking it would leave
  // nothing to act on. Unset: the pick passes over nothing.
  std::function<bool(const ProcTarget&)> never_picked;
  std::optional<std::vector<PidfileEntry>> pidfile;
};

// What the scan takes.
struct ScanFilter {
  const Filters& filters;  // the Args the record was made of
  Selectors selectors;
  // A run that signals or waits reads the records through process folders that it keeps
  // open, so that the signal reaches, and the wait follows, the very process that was read.
  bool keep_folders = false;
  // Whether the scan counts the processes that the root rule alone left out (those that
  // passed every other filter and selector), for a run that tells of them
  // (TellsOfRootLeftOut). Counting reads more of root's processes than the rule needs, so
  // only such a run does.
  bool count_root_left_out = false;
  // Whether the run signals what it selects: as root, a newest or oldest pick among the
  // processes of more than one user is then refused.
  bool signals = false;
  // Whether the run's outputs show the processes they select, so that each selected record
  // is read whole (OutputsShowRecords); otherwise only as far as what identifies it.
  bool whole_records = true;
};

// Whether a run tells the person or the script that asked, when root's processes were left
// out that would otherwise have been selected: a run that shows the selection (--list,
// --count, --echo) or makes its status depend on it (--require-match). Every option that
// shows the selection joins here.
bool TellsOfRootLeftOut(const Args& args);

// Whether anything the run writes shows the selected processes beyond their PIDs and their
// number: a report, the list, the echo lines, and the wait, whose messages name the
// processes that remain. A run that only counts or signals them needs no more of each than
// what identifies it (its PID, start and handle: the stat file), and the scan reads no more.
// An output that shows more of a record belongs here.
bool OutputsShowRecords(const Args& args);

// What the report writes besides the records: its filter section, in the order of
// schema::kFilterFields.
struct ReportHeader {
  const Filters* filters = nullptr;         // always set
  const SelectionOptions* given = nullptr;  // always set; each written only when given
  std::optional<SigArg> Signal;
  std::optional<std::string> Reviewed;  // written only when given
};

ScanFilter ScanFilterOf(const Args& args);
ReportHeader ReportHeaderOf(const Args& args);
// The records refer into the Args they are made of: one made of a temporary would outlive it.
ScanFilter ScanFilterOf(const Args&& args) = delete;
ReportHeader ReportHeaderOf(const Args&& args) = delete;

}  // namespace vantrel
