// The selection options resolved into the `Selectors` the scan compares (args/stage_records.h):
// account and group names to IDs, terminals to the names the scan's records carry, units
// with their suffix, 0 to the program's own process group and session, the state letters
// and namespace kinds to their sets, and each PID file read.
//
// Everything is read before the scan starts, so that a PID file that names nothing ends the
// run before anything is scanned or signalled.
//
// Thread-safety: reentrant; the sources are called on the caller's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "args/args.h"
#include "args/stage_records.h"
#include "common/logger.h"
#include "common/result.h"
#include "select/id_value.h"

namespace vantrel {

class AccountDb;
class System;

// What the resolution reads from outside the options.
struct SelectorSources {
  IdNameLookup user;   // an account name's UID
  IdNameLookup group;  // a group name's GID
  int32_t own_pgroup = 0;
  int32_t own_session = 0;
  // The process a PID file names, from its path as given.
  std::function<Result<PidfileEntry>(const std::string& path)> read_pidfile;
  // The namespace a namespace file is, from its path as given: its kind's name and the
  // namespace's inode number.
  std::function<Result<std::pair<std::string, uint64_t>>(const std::string& path)> read_ns_file;
};

// The selectors of the options as given; every one not given stays absent. A value that does
// not resolve (an account removed since the parse, a PID file without a PID) fails the whole.
Result<Selectors> ResolveSelectors(const SelectionOptions& given, const SelectorSources& sources);

// The account database's lookups: the UID of an account name, the GID of a group name.
IdNameLookup UserNames(const AccountDb& accounts);
IdNameLookup GroupNames(const AccountDb& accounts);

// The first bytes a PID file may have before its PID's line must have ended.
inline constexpr size_t kPidfileHeadLimit = 4096;

// Reads the PID file `path` (canonicalised as -o is: "~" expands, relative paths join the
// working directory) through the program's one policy for opening files: as root, links on
// the path are followed only when safe, and the file itself must not be a link. Only a
// regular file is read, and only its first line. As root, the file must also be one that no
// one but root, its owner and `sudo_uid` (the operator who started the run through sudo) can
// change, by the rule a reviewed report is held to (linux/safe_path.h: the owners of the
// file, of every folder on its path and of every link followed; who else may write to them,
// by mode or ACL; nothing on FUSE); otherwise the error names what is not and whose it is:
//   pidfile /home/alice/app.pid lies in the folder /home/alice, which belongs to UID 1000:
//   as root, name a PID file that no one but root, its owner and you through sudo can change
// A file whose owner is not root then names only that owner's processes (`owner_only`).
// Other errors read `pidfile "<path>": <why>`.
Result<PidfileEntry> ReadPidfile(const System& sys, const AccountDb& accounts,
                                 const std::string& path,
                                 std::optional<uint32_t> sudo_uid = std::nullopt);

// The sources of this host: `accounts`, the program's own process group and session, and
// ReadPidfile through `sys` (trusting `sudo_uid` as well), each PID file read logged (which
// file, whose, which PID).
SelectorSources HostSelectorSources(const System& sys, const AccountDb& accounts, Logger& log,
                                    std::optional<uint32_t> sudo_uid = std::nullopt);

// The scan's record for this run: ScanFilterOf(args) with the selectors resolved through
// HostSelectorSources. A failure is logged at error level and returned.
Result<ScanFilter> ScanFilterFor(const Args& args, const System& sys, const AccountDb& accounts,
                                 Logger& log, std::optional<uint32_t> sudo_uid = std::nullopt);

}  // namespace vantrel
