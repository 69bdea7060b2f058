#include "survey/proc_info.h"

#include <cerrno>

#include "common/fanout.h"

namespace vantrel {

std::optional<Account> UID::ToNative() const { return ToNative(AccountDb::Default()); }

std::optional<Account> UID::ToNative(const AccountDb& db) const { return db.LookupUid(value); }

std::optional<std::string> UID::String() const { return String(AccountDb::Default()); }

std::optional<std::string> UID::String(const AccountDb& db) const {
  auto usr = ToNative(db);
  if (!usr) return std::nullopt;
  return usr->name;
}

std::optional<Group> GID::ToNative() const { return ToNative(AccountDb::Default()); }

std::optional<Group> GID::ToNative(const AccountDb& db) const { return db.LookupGid(value); }

std::optional<std::string> GID::String() const { return String(AccountDb::Default()); }

std::optional<std::string> GID::String(const AccountDb& db) const {
  auto grp = ToNative(db);
  if (!grp) return std::nullopt;
  return grp->name;
}

namespace {

// What a failed item means for the record: permission denied leaves the item absent;
// "does not exist" means the process ended, except where the item may simply be missing.
enum class Verdict { kContinue, kDrop, kFail };

Verdict Judge(const Error& err, bool missing_is_end = true) {
  if (err.IsPermission()) return Verdict::kContinue;
  if (err.IsNotExist()) return missing_is_end ? Verdict::kDrop : Verdict::kContinue;
  return Verdict::kFail;
}

// The executable link may be missing (kernel threads have none, and are alive all the
// same), and its owner may make it unreadable: a process run from a folder whose path is
// longer than the system's limit gives ENAMETOOLONG. Such a link is absent, as when it may
// not be read; were it an error, any user could end every run.
Verdict JudgeExe(const Error& err) {
  if (err.sys_errno() == ENAMETOOLONG || err.sys_errno() == ELOOP) return Verdict::kContinue;
  return Judge(err, false);
}

ProcInfoResult Stop(Verdict v, const Error& err) {
  if (v == Verdict::kDrop) return {};
  return {nullptr, err};
}

// The creation time of `ms` milliseconds since the epoch. The clock holds about 292 years
// either side of 1970; a time beyond (only a corrupt or made-up stat file gives one) becomes
// the clock's last (or first) whole second, which still reads as far in the future (or past)
// to the age filter and in every report.
std::chrono::system_clock::time_point StartTime(int64_t ms) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using Clock = std::chrono::system_clock;
  static constexpr int64_t kMaxMs = duration_cast<milliseconds>(Clock::duration::max()).count();
  static constexpr int64_t kMinMs = duration_cast<milliseconds>(Clock::duration::min()).count();
  if (ms > kMaxMs) return Clock::time_point(duration_cast<seconds>(Clock::duration::max()));
  if (ms < kMinMs) return Clock::time_point(duration_cast<seconds>(Clock::duration::min()));
  return Clock::time_point(duration_cast<Clock::duration>(milliseconds(ms)));
}

// The items of a record, read through `reader` into `pi`.
ProcInfoResult ReadRecord(ProcReader& reader, const std::shared_ptr<ProcInfo>& pi, bool inclConns) {
  if (auto uids = reader.Uids()) {
    const auto& u = *uids;
    pi->UIDs = ProcUIDs{{u[0]}, {u[1]}, {u[2]}, {u[3]}};
  } else if (Verdict v = Judge(uids.error()); v != Verdict::kContinue) {
    return Stop(v, uids.error());
  }

  if (auto gids = reader.Gids()) {
    const auto& g = *gids;
    pi->GIDs = ProcGIDs{{g[0]}, {g[1]}, {g[2]}, {g[3]}};
  } else if (Verdict v = Judge(gids.error()); v != Verdict::kContinue) {
    return Stop(v, gids.error());
  }

  if (auto groups = reader.Groups()) {
    pi->AssociatedGIDs = std::move(*groups);
  } else if (Verdict v = Judge(groups.error()); v != Verdict::kContinue) {
    return Stop(v, groups.error());
  }

  if (auto cmd = reader.Cmdline()) {
    pi->Cmd = std::move(*cmd);
  } else if (Verdict v = Judge(cmd.error()); v != Verdict::kContinue) {
    return Stop(v, cmd.error());
  }

  if (auto name = reader.Name()) {
    pi->Name = std::move(*name);
  } else if (Verdict v = Judge(name.error()); v != Verdict::kContinue) {
    return Stop(v, name.error());
  }

  if (auto bin = reader.Exe()) {
    pi->Bin = std::move(*bin);
  } else if (Verdict v = JudgeExe(bin.error()); v != Verdict::kContinue) {
    return Stop(v, bin.error());
  }

  if (auto ms = reader.CreateTimeMs()) {
    pi->Start = StartTime(*ms);
  } else if (Verdict v = Judge(ms.error()); v != Verdict::kContinue) {
    return Stop(v, ms.error());
  }

  if (auto st = reader.Stat()) {
    pi->ppid = st->ppid;
    pi->pgrp = st->pgrp;
    pi->session = st->session;
    pi->tty_nr = st->tty_nr;
    pi->state = st->state;
    pi->start_ticks = st->start_ticks;
  } else if (Verdict v = Judge(st.error()); v != Verdict::kContinue) {
    return Stop(v, st.error());
  }

  if (inclConns) {
    if (auto conns = reader.Connections()) {
      pi->Connections = connsToProcConns(*conns);
    } else if (Verdict v = Judge(conns.error()); v != Verdict::kContinue) {
      return Stop(v, conns.error());
    }
    // Permission denied comes with no entries, so Connections stays absent.
  }
  return {pi, std::nullopt};
}

}  // namespace

ProcInfoResult newProcInfo(ProcSource& source, const ListedProc& rawProc, bool inclConns,
                           std::unique_ptr<ProcReader>* reader) {
  auto pi = std::make_shared<ProcInfo>();
  pi->PID = rawProc.pid;
  pi->proc = rawProc.handle;

  auto opened = source.Open(rawProc.pid, *rawProc.handle);
  if (!opened) {
    // A process whose folder may not be opened has no item that may be read.
    Verdict v = Judge(opened.error());
    if (v == Verdict::kContinue) return {pi, std::nullopt};
    return Stop(v, opened.error());
  }
  ProcInfoResult built = ReadRecord(**opened, pi, inclConns);
  if (built.pi && reader) *reader = std::move(*opened);
  return built;
}

std::optional<std::string> ReadProcCgroup(ProcReader& reader, CgroupHierarchy hierarchy) {
  // Whatever keeps the file from being read (the process ended, a link in its place) leaves
  // the path unknown, and the selector that asked drops the process.
  Result<std::string> text = reader.CgroupFile();
  if (!text) return std::nullopt;
  std::optional<std::string_view> path = CgroupPath(*text, hierarchy);
  if (!path) return std::nullopt;
  return std::string(*path);
}

NamespaceIds ReadProcNamespaces(ProcReader& reader, NamespaceKinds kinds) {
  NamespaceIds ids;
  for (size_t i = 0; i < kNamespaceKindCount; ++i) {
    const auto kind = static_cast<NamespaceKind>(i);
    if (!kinds.Contains(kind)) continue;
    Result<std::string> link = reader.NamespaceLink(NamespaceKindName(kind));
    if (link) ids[i] = std::move(*link);
  }
  return ids;
}

std::shared_ptr<ProcConn> newProcConn(const ConnectionStat& rawConn) {
  auto conn = std::make_shared<ProcConn>();
  conn->connStat = rawConn;
  const ConnectionStat& c = conn->connStat;
  if (c.status == "NONE") return nullptr;

  conn->ConnectionType = std::string();
  for (const ConnTypeRow& row : connType) {
    if (row.number == c.type) {
      conn->ConnectionType = std::string(row.name);
      break;
    }
  }
  if (!c.laddr.ip.empty()) conn->Local = c.laddr.ip;
  if (!c.raddr.ip.empty()) conn->Remote = c.raddr.ip;
  if (c.family == 2 || c.family == 10) {
    conn->LocalPort = static_cast<uint16_t>(c.laddr.port & 0xFFFF);
    conn->RemotePort = static_cast<uint16_t>(c.raddr.port & 0xFFFF);
  }
  conn->Status = c.status;
  return conn;
}

std::optional<std::vector<std::shared_ptr<ProcConn>>> connsToProcConns(
    const std::vector<ConnectionStat>& rawConns) {
  if (rawConns.empty()) return std::nullopt;
  auto conns = FanOut<std::shared_ptr<ProcConn>>(
      rawConns.size(), [&](size_t i) -> std::optional<std::shared_ptr<ProcConn>> {
        auto conn = newProcConn(rawConns[i]);
        if (!conn) return std::nullopt;
        return conn;
      });
  if (conns.empty()) return std::nullopt;
  return conns;
}

}  // namespace vantrel
