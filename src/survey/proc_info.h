// The record of one process, and of one of its connections.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/accounts.h"
#include "linux/proc_source.h"
#include "select/cgroup.h"
#include "select/namespaces.h"

namespace vantrel {

// A user ID, with its account lookup in the account database (/etc/passwd).
// Without an argument the lookups use AccountDb::Default().
struct UID {
  uint32_t value = 0;
  std::optional<Account> ToNative() const;
  std::optional<Account> ToNative(const AccountDb& db) const;
  std::optional<std::string> String() const;  // the account's user name
  std::optional<std::string> String(const AccountDb& db) const;
};

// A group ID, with its lookup in the group database (/etc/group).
struct GID {
  uint32_t value = 0;
  std::optional<Group> ToNative() const;
  std::optional<Group> ToNative(const AccountDb& db) const;
  std::optional<std::string> String() const;  // the group's name
  std::optional<std::string> String(const AccountDb& db) const;
};

struct ProcUIDs {
  UID Real, Effective, Set, FsSet;
};

struct ProcGIDs {
  GID Real, Effective, Set, FsSet;
};

struct ProcConn {
  std::optional<std::string> Local;
  std::optional<uint16_t> LocalPort;
  std::optional<std::string> Remote;
  std::optional<uint16_t> RemotePort;
  std::optional<std::string> ConnectionType;
  std::optional<std::string> Status;
  ConnectionStat connStat;  // the source's entry, kept for reference; never written out
};

struct ProcInfo {
  std::optional<std::string> Cmd;   // cmdline: arguments joined by blanks
  std::optional<std::string> Name;  // status "Name", or comm
  std::optional<std::string> Bin;   // the exe link
  // The process's one PID: its handle holds none, and TargetOf pairs the two for the control.
  int32_t PID = 0;
  std::optional<std::chrono::system_clock::time_point> Start;  // from stat field 22
  std::shared_ptr<ProcHandle> proc;
  std::optional<ProcUIDs> UIDs;          // status "Uid"
  std::optional<ProcGIDs> GIDs;          // status "Gid"
  std::vector<uint32_t> AssociatedGIDs;  // status "Groups"
  std::optional<std::vector<std::shared_ptr<ProcConn>>> Connections;

  // From stat, for the selectors (no report writes them), each absent when its field could
  // not be read.
  std::optional<int32_t> ppid;
  std::optional<int32_t> pgrp;
  std::optional<int32_t> session;
  std::optional<uint32_t> tty_nr;  // the controlling terminal's device number; 0 for none
  std::optional<char> state;       // the run state letter
  // The start ticks (stat field 22) are not here: the handle keeps them, read from the same
  // stat file, for the control and the pick alike (TargetOf(pi).start_ticks()).
  // Whether the command line read for Cmd or Name was cut at its bound (ProcReader::Cmdline).
  bool cmd_cut = false;
};

// The three outcomes of building a record: a record; nothing (the process ended while it was
// read); or an error.
struct ProcInfoResult {
  std::shared_ptr<ProcInfo> pi;
  MaybeError err;
};

// The record takes the listed entry's PID and handle. `reader`, when given, receives the
// reader the record was read through, so that a caller may read more of the same process
// later (ReadProcCgroup, ReadProcNamespaces) through the folder the record came from; it is
// left empty when no record was built.
ProcInfoResult newProcInfo(ProcSource& source, const ListedProc& rawProc, bool inclConns,
                           std::unique_ptr<ProcReader>* reader = nullptr);

// The process `pi` names, as the control takes it: its PID with its handle (none for a record
// without one, found again by its PID). Valid for as long as `pi` is.
inline ProcTarget TargetOf(const ProcInfo& pi) { return {pi.PID, pi.proc.get()}; }

// The items of a record, in the order in which newProcInfo reads them. When more than one
// item fails, the first of them in this order decides what becomes of the record.
enum class ProcItem : uint8_t {
  kUids,    // UIDs (status)
  kGids,    // GIDs (status)
  kGroups,  // AssociatedGIDs (status)
  kCmd,     // Cmd (cmdline)
  kName,    // Name (status; the command line too for a name of 15 bytes or more)
  kExe,     // Bin (the exe link)
  kStart,   // Start (stat)
  kStat,    // the stat fields for the selectors
  kConns,   // Connections (the fd folder and the socket tables)
};

// One record read item by item, so that a scan reads of each process only what its filters
// look at before they drop it, and the rest only for a process that they keep.
//
// Whatever the order in which the items are asked for, the outcome is the one newProcInfo
// gives for the same files: once an item fails (the process ended, or another error), the
// items before it in ProcItem order are read as well, and the first failure among them in
// that order counts, just as when the record is read whole. Only the items that are never
// asked for can no longer fail the record.
//
// Not thread-safe: it belongs to the one thread that builds the record.
class ProcRecordReads {
 public:
  // Opens the process's folder; no item is read yet. A folder that may not be opened leaves
  // every item absent, with nothing to read.
  ProcRecordReads(ProcSource& source, const ListedProc& rawProc);

  // Reads each of `items` that has not been read yet. False when the record has ended: an
  // item read so far failed (Finish then gives that outcome, reading nothing more).
  bool Read(std::initializer_list<ProcItem> items);

  // The record as far as it has been read.
  const ProcInfo& info() const { return *pi_; }

  // The reader of the process, for reads beyond the record (ReadProcCgroup,
  // ReadProcNamespaces); null when the folder may not be opened.
  ProcReader* reader() const { return reader_.get(); }

  // Reads, in ProcItem order, every item not read yet (the connections only with
  // `inclConns`) until one fails, and gives the three outcomes of newProcInfo.
  ProcInfoResult Finish(bool inclConns);

  // As Finish, reading only `items` beyond what has been read: for a record of which the
  // run needs no more (ProcInfo's other items stay as they are, absent when never read).
  ProcInfoResult FinishWith(std::initializer_list<ProcItem> items);

  std::unique_ptr<ProcReader> TakeReader() { return std::move(reader_); }

 private:
  static constexpr int kNoFailure = 1 << 8;
  static constexpr int kFolder = -1;  // the folder itself could not be opened

  void ReadOne(ProcItem item);
  // Reads the items that come before the failure in ProcItem order, which may fail first.
  void ReadBeforeFailure();
  // The three outcomes of newProcInfo for what has been read.
  ProcInfoResult Outcome() const;

  std::shared_ptr<ProcInfo> pi_;
  std::unique_ptr<ProcReader> reader_;
  uint32_t read_ = 0;  // one bit per ProcItem
  // The first failure in ProcItem order (kFolder for the folder), and whether it means that
  // the process ended (no record, no error) or failed the record (`failure_`).
  int failed_at_ = kNoFailure;
  bool ended_ = false;
  MaybeError failure_;
};

// Read only for a selector that asks, and not kept in the record, which every process of a
// scan holds: the process's path in the cgroup `hierarchy`, absent when the file cannot be
// read or names no path there; and its namespace links of the kinds in `kinds`, each absent
// when it cannot be read.
std::optional<std::string> ReadProcCgroup(ProcReader& reader, CgroupHierarchy hierarchy);
NamespaceIds ReadProcNamespaces(ProcReader& reader, NamespaceKinds kinds);

// The program's own namespace links of `kinds`, as `source` sees them; nothing where a link
// could not be read.
NamespaceIds ReadOwnNamespaces(ProcSource& source, NamespaceKinds kinds);

// Socket type numbers and their names. A number is found by its exact value only, so a
// type with flag bits added has no name.
struct ConnTypeRow {
  uint32_t number;
  std::string_view name;
};
inline constexpr std::array<ConnTypeRow, 9> connType = {{
    {1, "STREAM"},
    {2, "DGRAM"},
    {3, "RAW"},
    {4, "RDM"},
    {5, "SEQPACKET"},
    {6, "DCCP"},
    {10, "PACKET"},
    {0x800, "NONBLOCK"},
    {0x80000, "CLOEXEC"},
}};

// Converts one connection entry; nothing when the entry is rejected (status "NONE").
std::shared_ptr<ProcConn> newProcConn(const ConnectionStat& rawConn);

// Converts a process's entries; absent when there are none or every entry is rejected.
std::optional<std::vector<std::shared_ptr<ProcConn>>> connsToProcConns(
    const std::vector<ConnectionStat>& rawConns);

}  // namespace vantrel
