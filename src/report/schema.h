// The report's schema: each record kind of the report, field by field in the order every
// encoding writes them, with the field's key in JSON, XML, YAML and TOML and the kind of
// value that says how each encoding writes it. The four encoders write from these tables
// and the readers of a reviewed report find their keys in them, so each key of the report
// is spelt here and nowhere else.
//
// The tables are tuples known at compile time: an encoder's walk over a record unrolls into
// the code it would be if it were written out field by field, with nothing looked up while
// the report is written.
#pragma once

#include <cstdint>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "args/stage_records.h"
#include "survey/proc_info.h"

namespace vantrel::schema {

// How a value is written. An absent value is null in JSON and YAML and left out in XML and
// TOML, unless its kind says otherwise. In XML a value is an attribute of its record's
// element unless its kind says it is an element of its own; in TOML a pair of its record's
// table unless its kind says it is a table.
enum class Kind {
  kText,       // optional text
  kNote,       // optional text left out when absent, in every format
  kPid,        // a PID, always present
  kId,         // a user or group ID, always present
  kTime,       // optional point in time, as its RFC 3339 text
  kPort,       // optional port, left out when absent, in every format
  kDuration,   // optional duration: its nanoseconds in JSON and XML, its text in YAML and TOML
  kPattern,    // optional expression, as its source text
  kSwitch,     // a boolean, always written
  kSignal,     // optional signal, as its number
  kPidList,    // optional list of PIDs: [] in YAML when absent. XML: an element holding one
               // element per PID, written also when the list is absent
  kGroupList,  // list of group IDs. XML: an element holding one element per ID
  kIds,        // optional ID quadruple, a nested record. XML: an element holding one element
               // that carries the four IDs as attributes, left out when absent. TOML: a table
  kRecords,    // optional list of nested records. XML: an element holding one element per
               // record. TOML: an array of tables
  // The kinds below record an option as it was given: left out when absent, in every
  // format, so that a run without the option writes exactly what it wrote before.
  kGivenPid,      // optional PID
  kGivenPattern,  // optional expression, as its source text
  kGivenPids,     // optional list of PIDs. XML: an element holding one element per PID
  kGivenTexts,    // optional list of texts. XML: an element holding one element per text
  kGivenSwitch,   // a boolean, written only when true
};

// Whether a kind is an element of its own in XML, rather than an attribute.
constexpr bool IsXmlElement(Kind k) {
  return k == Kind::kPidList || k == Kind::kGroupList || k == Kind::kIds || k == Kind::kRecords ||
         k == Kind::kGivenPids || k == Kind::kGivenTexts;
}

// Whether a kind is a table of its own in TOML, rather than a pair.
constexpr bool IsTomlTable(Kind k) { return k == Kind::kIds || k == Kind::kRecords; }

// Whether an absent value of a kind is left out by every format (a switch of kGivenSwitch is
// absent when false).
constexpr bool IsLeftOutWhenAbsent(Kind k) {
  return k == Kind::kNote || k == Kind::kPort || k == Kind::kGivenPid || k == Kind::kGivenPattern ||
         k == Kind::kGivenPids || k == Kind::kGivenTexts || k == Kind::kGivenSwitch;
}

struct Keys {
  std::string_view json;
  std::string_view xml;  // the attribute, or the element of a kind that is one
  std::string_view yaml;
  std::string_view toml;
  // The XML element of each entry of a list, or of a nested record inside its element.
  std::string_view xml_entry = {};
};

template <Kind K>
struct KindTag {};

inline constexpr KindTag<Kind::kText> kText;
inline constexpr KindTag<Kind::kNote> kNote;
inline constexpr KindTag<Kind::kPid> kPid;
inline constexpr KindTag<Kind::kId> kId;
inline constexpr KindTag<Kind::kTime> kTime;
inline constexpr KindTag<Kind::kPort> kPort;
inline constexpr KindTag<Kind::kDuration> kDuration;
inline constexpr KindTag<Kind::kPattern> kPattern;
inline constexpr KindTag<Kind::kSwitch> kSwitch;
inline constexpr KindTag<Kind::kSignal> kSignal;
inline constexpr KindTag<Kind::kPidList> kPidList;
inline constexpr KindTag<Kind::kGroupList> kGroupList;
inline constexpr KindTag<Kind::kIds> kIds;
inline constexpr KindTag<Kind::kRecords> kRecords;
inline constexpr KindTag<Kind::kGivenPid> kGivenPid;
inline constexpr KindTag<Kind::kGivenPattern> kGivenPattern;
inline constexpr KindTag<Kind::kGivenPids> kGivenPids;
inline constexpr KindTag<Kind::kGivenTexts> kGivenTexts;
inline constexpr KindTag<Kind::kGivenSwitch> kGivenSwitch;

// One field of a record: its kind; its keys in JSON, XML, YAML and TOML, and for a list or a
// nested record the XML element of each entry; and where the record holds its value.
template <Kind K, class Record, class Value>
struct Field {
  static constexpr Kind kKind = K;

  constexpr Field(KindTag<K> /*kind*/, Keys k, Value Record::*m) : keys(k), member(m) {}

  // The value in `r`.
  constexpr const Value& Of(const Record& r) const { return r.*member; }

  Keys keys;
  Value Record::*member;
};

// A field whose value lies in a part of the record that the record refers to (`part`, never
// null) rather than holds: the report's filter section refers to the run's settings.
template <Kind K, class Record, class Part, class Value>
struct PartField {
  static constexpr Kind kKind = K;

  constexpr PartField(KindTag<K> /*kind*/, Keys k, const Part* Record::*p, Value Part::*m)
      : keys(k), part(p), member(m) {}

  constexpr const Value& Of(const Record& r) const { return (r.*part)->*member; }

  Keys keys;
  const Part* Record::*part;
  Value Part::*member;
};

// Calls `visit` with each field of `fields`, in order.
template <class Fields, class Visit>
constexpr void ForEachField(const Fields& fields, Visit&& visit) {
  std::apply([&visit](const auto&... field) { (visit(field), ...); }, fields);
}

// The kind of a field, from the field as a visit gets it.
template <class F>
constexpr Kind kKindOf = std::remove_cvref_t<F>::kKind;

// ---- The document's root ----
//
// The XML root element is named by Procs::XMLName (report/report.h).

inline constexpr Keys kFilterSection{"filter", "filter", "Filter Parameters", "FilterParams"};
inline constexpr Keys kProcessList{"processes", "processes", "Process Info", "Process", "process"};
// After a run with --wait, the PIDs still running. TOML has no plain pairs after its tables,
// so it writes them as the pair kRemainingPids of a table of their own.
inline constexpr Keys kRemainingList{"remaining", "remaining", "Remaining PIDs", "Remaining",
                                     "pid"};
inline constexpr std::string_view kRemainingPids = "PIDs";

// ---- The filter section ----

inline constexpr std::tuple kFilterFields{
    PartField{kPidList,
              {"excluded_procs", "excluded", "Excluded PIDs", "ExcludedPIDs", "pid"},
              &ReportHeader::filters,
              &Filters::ExcludePids},
    // "older_than" carries --min-age, and the "excl" keys carry the limiting expressions
    // (-n, -e, -c, -u): kept, because report files and their readers use them so.
    PartField{kDuration,
              {"older_than", "olderThan", "Older Than", "OlderThan"},
              &ReportHeader::filters,
              &Filters::MinAge},
    PartField{kDuration,
              {"younger_than", "youngerThan", "Younger Than", "YoungerThan"},
              &ReportHeader::filters,
              &Filters::MaxAge},
    PartField{kPattern,
              {"name_excl_re", "nameExcludeRe", "Exclude Name Regex", "ExcludeNameRegex"},
              &ReportHeader::filters,
              &Filters::FilterName},
    PartField{kPattern,
              {"name_incl_re", "nameIncludeRe", "Include Name Regex", "IncludeNameRegex"},
              &ReportHeader::filters,
              &Filters::NoFilterName},
    PartField{kPattern,
              {"bin_excl_re", "binExcludeRe", "Exclude Binary Regex", "ExcludeBinaryRegex"},
              &ReportHeader::filters,
              &Filters::FilterBin},
    PartField{kPattern,
              {"bin_incl_re", "binIncludeRe", "Include Binary Regex", "IncludeBinaryRegex"},
              &ReportHeader::filters,
              &Filters::NoFilterBin},
    PartField{kPattern,
              {"cmd_excl_re", "cmdExcludeRe", "Exclude Command Regex", "ExcludeCmdRegex"},
              &ReportHeader::filters,
              &Filters::FilterCmd},
    PartField{kPattern,
              {"cmd_incl_re", "cmdIncludeRe", "Include Command Regex", "IncludeCmdRegex"},
              &ReportHeader::filters,
              &Filters::NoFilterCmd},
    PartField{kPattern,
              {"usr_excl_re", "usrExcludeRe", "Exclude User Regex", "ExcludeUsrRegex"},
              &ReportHeader::filters,
              &Filters::FilterUsr},
    PartField{kPattern,
              {"usr_incl_re", "usrIncludeRe", "Include User Regex", "IncludeUsrRegex"},
              &ReportHeader::filters,
              &Filters::NoFilterUsr},
    PartField{kSwitch,
              {"allow_non_root", "allowNonRoot", "Allow Non-Root Management", "AllowNonRootMgmt"},
              &ReportHeader::filters,
              &Filters::ForceAllowNonRoot},
    PartField{kSwitch,
              {"include_root", "includeRoot", "Include Root Processes", "IncludeRoot"},
              &ReportHeader::filters,
              &Filters::ForceAllowRoot},
    PartField{kSwitch,
              {"include_conns", "includeConns", "Include Connections", "IncludeConnections"},
              &ReportHeader::filters,
              &Filters::IncludeConns},
    Field{kSignal, {"sig", "sig", "Signal", "Signal"}, &ReportHeader::Signal},
    // Written only when --reviewed was given, so that other runs write exactly what they did.
    Field{kNote,
          {"reviewed", "reviewed", "Reviewed Report", "ReviewedReport"},
          &ReportHeader::Reviewed},
    // The selection options, each written only when given, with the values as given (names
    // not resolved to IDs, 0 not resolved to the program's own group or session).
    PartField{kGivenPids,
              {"parent_pids", "parentPids", "Parent PIDs", "ParentPIDs", "pid"},
              &ReportHeader::given,
              &SelectionOptions::Parent},
    PartField{kGivenPids,
              {"tree_pids", "treePids", "Tree PIDs", "TreePIDs", "pid"},
              &ReportHeader::given,
              &SelectionOptions::Tree},
    PartField{kGivenPids,
              {"process_groups", "processGroups", "Process Groups", "ProcessGroups", "pgid"},
              &ReportHeader::given,
              &SelectionOptions::Pgroup},
    PartField{kGivenPids,
              {"sessions", "sessions", "Sessions", "Sessions", "sid"},
              &ReportHeader::given,
              &SelectionOptions::Session},
    PartField{kGivenTexts,
              {"terminals", "terminals", "Terminals", "Terminals", "terminal"},
              &ReportHeader::given,
              &SelectionOptions::Terminal},
    PartField{kGivenTexts,
              {"effective_uids", "effectiveUids", "Effective UIDs", "EffectiveUIDs", "uid"},
              &ReportHeader::given,
              &SelectionOptions::Uid},
    PartField{kGivenTexts,
              {"real_uids", "realUids", "Real UIDs", "RealUIDs", "uid"},
              &ReportHeader::given,
              &SelectionOptions::Ruid},
    PartField{kGivenTexts,
              {"real_gids", "realGids", "Real GIDs", "RealGIDs", "gid"},
              &ReportHeader::given,
              &SelectionOptions::Gid},
    PartField{kNote,
              {"run_states", "runStates", "Run States", "RunStates"},
              &ReportHeader::given,
              &SelectionOptions::State},
    PartField{kGivenPattern,
              {"cgroup_re", "cgroupRe", "Cgroup Regex", "CgroupRegex"},
              &ReportHeader::given,
              &SelectionOptions::Cgroup},
    PartField{kGivenTexts,
              {"units", "units", "Units", "Units", "unit"},
              &ReportHeader::given,
              &SelectionOptions::Unit},
    PartField{kGivenPid,
              {"ns_pid", "nsPid", "Namespace PID", "NamespacePID"},
              &ReportHeader::given,
              &SelectionOptions::Ns},
    PartField{kNote,
              {"ns_file", "nsFile", "Namespace File", "NamespaceFile"},
              &ReportHeader::given,
              &SelectionOptions::NsFile},
    PartField{kNote,
              {"ns_list", "nsList", "Namespace List", "NamespaceList"},
              &ReportHeader::given,
              &SelectionOptions::NsList},
    PartField{kGivenSwitch,
              {"newest", "newest", "Newest Only", "NewestOnly"},
              &ReportHeader::given,
              &SelectionOptions::Newest},
    PartField{kGivenSwitch,
              {"oldest", "oldest", "Oldest Only", "OldestOnly"},
              &ReportHeader::given,
              &SelectionOptions::Oldest},
    PartField{kGivenTexts,
              {"pid_files", "pidFiles", "PID Files", "PIDFiles", "file"},
              &ReportHeader::given,
              &SelectionOptions::Pidfile},
};

// ---- A process ----

inline constexpr std::tuple kUidFields{
    Field{kId, {"ruid", "ruid", "Real (RUID)", "RUID"}, &ProcUIDs::Real},
    Field{kId, {"euid", "euid", "Effective (EUID)", "EUID"}, &ProcUIDs::Effective},
    Field{kId, {"suid", "suid", "Set (SUID)", "SUID"}, &ProcUIDs::Set},
    Field{kId, {"fsuid", "fsuid", "Filesystem (FSUID)", "FSUID"}, &ProcUIDs::FsSet},
};

inline constexpr std::tuple kGidFields{
    Field{kId, {"rgid", "rgid", "Real (RGID)", "RGID"}, &ProcGIDs::Real},
    Field{kId, {"egid", "egid", "Effective (EGID)", "EGID"}, &ProcGIDs::Effective},
    Field{kId, {"sgid", "sgid", "Set (SGID)", "SGID"}, &ProcGIDs::Set},
    Field{kId, {"fsgid", "fsgid", "Filesystem (FSGID)", "FSGID"}, &ProcGIDs::FsSet},
};

inline constexpr std::tuple kConnectionFields{
    Field{kText, {"local_addr", "localAddr", "Local Address", "LocalAddr"}, &ProcConn::Local},
    Field{kPort, {"local_port", "localPort", "Local Port", "LocalPort"}, &ProcConn::LocalPort},
    Field{kText, {"remote_addr", "remoteAddr", "Remote Address", "RemoteAddr"}, &ProcConn::Remote},
    Field{kPort, {"remote_port", "remotePort", "Remote Port", "RemotePort"}, &ProcConn::RemotePort},
    Field{
        kText, {"conn_type", "connType", "Connection Type", "ConnType"}, &ProcConn::ConnectionType},
    Field{kText, {"status", "status", "Status", "Status"}, &ProcConn::Status},
};

// The two fields that the readers of a reviewed report take.
inline constexpr Field kPidField{kPid, {"pid", "pid", "Process ID (PID)", "PID"}, &ProcInfo::PID};
inline constexpr Field kStartField{
    kTime,
    {"start_time", "startTime", "Process Start/Creation Time", "ProcessStartTime"},
    &ProcInfo::Start};

inline constexpr std::tuple kProcessFields{
    Field{kText, {"cmd", "cmd", "Command Line", "CommandLine"}, &ProcInfo::Cmd},
    Field{kText, {"name", "name", "Process Name", "ProcessName"}, &ProcInfo::Name},
    Field{kText, {"bin", "bin", "Process Binary Executable", "ProcessBinary"}, &ProcInfo::Bin},
    kPidField,
    kStartField,
    Field{kIds, {"uids", "uids", "UIDs", "UIDs", "uid"}, &ProcInfo::UIDs},
    Field{kIds, {"gids", "gids", "GIDs", "GIDs", "gid"}, &ProcInfo::GIDs},
    Field{kGroupList,
          {"gid_perms", "gidPerms", "GID Access", "GIDAccess", "gid"},
          &ProcInfo::AssociatedGIDs},
    Field{kRecords,
          {"conns", "connections", "Connections", "Connections", "conn"},
          &ProcInfo::Connections},
};

// The fields of each record kind, found by the record's type.
constexpr const auto& FieldsOf(const ReportHeader& /*record*/) { return kFilterFields; }
constexpr const auto& FieldsOf(const ProcInfo& /*record*/) { return kProcessFields; }
constexpr const auto& FieldsOf(const ProcUIDs& /*record*/) { return kUidFields; }
constexpr const auto& FieldsOf(const ProcGIDs& /*record*/) { return kGidFields; }
constexpr const auto& FieldsOf(const ProcConn& /*record*/) { return kConnectionFields; }

}  // namespace vantrel::schema
