// The scan: every process on the host, built into a record and run through the filters.
//
// `getFilteredProcs` lists the processes of `source`, builds one `ProcInfo` per process
// concurrently and keeps those that pass, in this order, the PID exclusions, the ownership
// rule for a caller that is not root (`filterUid`), the exclusion of root-owned processes
// (`filterRoot`), the age window (`filterAge`) and the four pattern pairs (`filterRegex`) on
// the name, the executable, the command line and the effective user's account name, then
// the selection options (ScanFilter::selectors, see scan/selectors.h), and last, when a
// reviewed report is given, the review: a process passes only when the report lists its PID
// with its creation time. The first filter that excludes a process ends its evaluation. As
// root, the root rule spares what a selector names exactly (SelectorsNameExactly: root's own PID
// file, --unit). A scan that counts what the root rule alone left out
// (ScanFilter::count_root_left_out) goes on with each such process through the other
// filters, quietly, since the rule's debug line is all the log says of it.
// --tree is decided once every record is built, from the parents of all of them; --newest
// and --oldest keep one of what passed everything else, the review included.
//
// Each process is read as its filters need it (ProcRecordReads). With the debug log, which
// tells of each process the first filter above that drops it: the status and stat files
// first, which answer every filter but the pattern pairs and every selector; the name, the
// executable link and the command line when their pattern pair is given; and the rest,
// connections included, for a process that passes, so that every record returned is
// complete. Without it, which filter drops a process makes no difference, so the filters run
// cheapest first and each process is read only until one decides it: the name from the stat
// file (the command line only for a name cut at 15 bytes that could match once lengthened),
// the command line for its pattern, the executable link for its pattern, the age from the
// stat file, and the status file, the dearest to read, last, for the ID rules and the user
// pattern; a process that passes is read whole where the run's outputs show it
// (ScanFilter::whole_records), and otherwise no further than its stat file: its PID, start
// and handle. A process is decided on what was read of it: an item that is not read can
// neither fail the scan nor drop the process as ended. A run that
// selects by PID file or acts on a reviewed report, and writes no debug log (which tells of
// every process) and needs no --tree (every parent), lists only the processes those name.
//
// Errors: a failed listing is returned unchanged, with no records. A record that could not be
// built does not stop the scan: its error joins an aggregate (texts joined by "\n") that is
// returned together with the records that passed. The list is absent, not empty, when no
// record passed. Records and errors are in the order their workers finished.
//
// The four filters are pure: each returns true when the process is to be excluded.
//
// Thread-safety: `getFilteredProcs` reads `filter`, `sys` and `accounts` from many threads at
// once and writes only through `log`, which must be safe for concurrent use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "args/stage_records.h"
#include "common/duration.h"
#include "common/error.h"
#include "common/logger.h"
#include "linux/accounts.h"
#include "linux/proc_source.h"
#include "linux/system.h"
#include "scan/reviewed.h"
#include "survey/proc_info.h"

namespace vantrel {

struct ScanResult {
  std::optional<std::vector<std::shared_ptr<ProcInfo>>> procs;
  MaybeError err;
  // With ScanFilter::count_root_left_out: how many processes the root rule alone left out,
  // that every other filter and selector (the review, the tree and the pick included) would
  // have selected. 0 otherwise.
  size_t root_left_out = 0;
};

// `reviewed`, when given, holds the processes of the reviewed report (--reviewed).
ScanResult getFilteredProcs(const ScanFilter& filter, Logger& log, ProcSource& source,
                            const System& sys, const AccountDb& accounts,
                            const ReviewedProcs* reviewed = nullptr);

// The ownership rule for a caller that is not root: keep a process whose real or effective
// UID equals the caller's real or effective UID; exclude it otherwise, and when its UIDs are
// unknown.
bool filterUid(uint32_t ruid, uint32_t euid, const std::optional<ProcUIDs>& procUids);

// The root rule: a process counts as root's when its UIDs are unknown, when its effective
// UID is 0, or when `user_name` (the account name of its effective UID, absent when unknown)
// is "root" exactly, whatever that account's UID. True means root's, to be left alone unless
// root's processes are allowed.
bool filterRoot(const std::optional<ProcUIDs>& procUids,
                const std::optional<std::string>& user_name);

// The age window: with a minimum, keep only processes strictly younger than it; with a
// maximum, only processes strictly older. Without either, keep everything; with either, a
// process whose creation time is unknown is excluded. The age is `now` minus `val`,
// saturated to the range of a nanosecond count.
bool filterAge(const std::optional<Duration>& filterMin, const std::optional<Duration>& filterMax,
               const std::optional<std::chrono::system_clock::time_point>& val,
               std::chrono::system_clock::time_point now);

// A pattern and its negation: without the include pattern, keep. Otherwise exclude when the
// value is unknown or the include pattern finds no match in it, or when the negating
// pattern, if given, also finds one.
bool filterRegex(const std::optional<RegexArg>& inclFilter,
                 const std::optional<RegexArg>& negFilter, const std::optional<std::string>& val);

}  // namespace vantrel
