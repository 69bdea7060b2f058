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
// longer than the system's limit gives ENAMETOOLONG, one whose memory is being taken apart
// as it exits EINVAL. Whatever keeps the link from being read leaves it absent, as when it
// may not be read: were any of it an error, any user could end every run. A process that
// ended is found out by the items that come after.
Verdict JudgeExe(const Error&) { return Verdict::kContinue; }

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

// What reading one item did to the record when it did not simply fill the item in (or
// leave it absent): the failure with its verdict.
struct ItemFailure {
  Verdict verdict;
  Error err;
};

Verdict JudgeItem(const Error& err) { return Judge(err); }

// Puts what `got` holds into the record with `apply`, or judges its error with `judge`.
template <class T, class Apply>
std::optional<ItemFailure> Take(Result<T> got, Apply apply, Verdict (*judge)(const Error&)) {
  if (got) {
    apply(std::move(*got));
    return std::nullopt;
  }
  const Verdict v = judge(got.error());
  if (v == Verdict::kContinue) return std::nullopt;
  return ItemFailure{v, std::move(got).error()};
}

void SetStatFields(ProcInfo& pi, const ProcStat& st) {
  pi.ppid = st.ppid;
  pi.pgrp = st.pgrp;
  pi.session = st.session;
  pi.tty_nr = st.tty_nr;
  pi.state = st.state;
}

std::optional<ItemFailure> ReadItem(ProcReader& reader, ProcInfo& pi, ProcItem item) {
  switch (item) {
    case ProcItem::kUids:
      return Take(
          reader.Uids(),
          [&](auto u) {
            pi.UIDs = ProcUIDs{{u[0]}, {u[1]}, {u[2]}, {u[3]}};
          },
          JudgeItem);
    case ProcItem::kGids:
      return Take(
          reader.Gids(),
          [&](auto g) {
            pi.GIDs = ProcGIDs{{g[0]}, {g[1]}, {g[2]}, {g[3]}};
          },
          JudgeItem);
    case ProcItem::kGroups:
      // On failure the list that came with the error (an empty one) stays.
      return Take(
          reader.Groups(), [&](auto groups) { pi.AssociatedGIDs = std::move(groups); }, JudgeItem);
    case ProcItem::kCmd:
      return Take(
          reader.Cmdline(),
          [&](auto cmd) {
            pi.Cmd = std::move(cmd);
            pi.cmd_cut = reader.CmdlineCut();
          },
          JudgeItem);
    case ProcItem::kName:
      return Take(
          reader.Name(),
          [&](auto name) {
            pi.Name = std::move(name);
            pi.cmd_cut = pi.cmd_cut || reader.CmdlineCut();
          },
          JudgeItem);
    case ProcItem::kExe:
      return Take(
          reader.Exe(), [&](auto bin) { pi.Bin = std::move(bin); }, JudgeExe);
    case ProcItem::kStart:
      return Take(
          reader.CreateTimeMs(), [&](int64_t ms) { pi.Start = StartTime(ms); }, JudgeItem);
    case ProcItem::kStat:
      return Take(
          reader.Stat(), [&](const ProcStat& st) { SetStatFields(pi, st); }, JudgeItem);
    case ProcItem::kConns:
      // Permission denied comes with no entries, so Connections stays absent.
      return Take(
          reader.Connections(),
          [&](const std::vector<ConnectionStat>& conns) {
            pi.Connections = connsToProcConns(conns);
          },
          JudgeItem);
  }
  return std::nullopt;
}

constexpr int kItemCount = static_cast<int>(ProcItem::kConns) + 1;

uint32_t Bit(ProcItem item) { return uint32_t{1} << static_cast<int>(item); }

}  // namespace

ProcRecordReads::ProcRecordReads(ProcSource& source, const ListedProc& rawProc)
    : pi_(std::make_shared<ProcInfo>()) {
  pi_->PID = rawProc.pid;
  pi_->proc = rawProc.handle;
  auto opened = source.Open(rawProc.pid, *rawProc.handle);
  if (opened) {
    reader_ = std::move(*opened);
    return;
  }
  // A process whose folder may not be opened has no item that may be read.
  const Verdict v = Judge(opened.error());
  if (v == Verdict::kContinue) {
    read_ = ~uint32_t{0};
    return;
  }
  failed_at_ = kFolder;
  ended_ = v == Verdict::kDrop;
  if (!ended_) failure_ = std::move(opened).error();
}

void ProcRecordReads::ReadOne(ProcItem item) {
  // Past the first failure nothing can change the outcome.
  if ((read_ & Bit(item)) || static_cast<int>(item) > failed_at_) return;
  read_ |= Bit(item);
  std::optional<ItemFailure> failed = ReadItem(*reader_, *pi_, item);
  if (!failed) return;
  failed_at_ = static_cast<int>(item);
  ended_ = failed->verdict == Verdict::kDrop;
  failure_.reset();
  if (!ended_) failure_ = std::move(failed->err);
}

void ProcRecordReads::ReadBeforeFailure() {
  // Each read may fail in turn, earlier still, which ends the loop sooner.
  for (int i = 0; i < failed_at_ && i < kItemCount; ++i) ReadOne(static_cast<ProcItem>(i));
}

bool ProcRecordReads::Read(std::initializer_list<ProcItem> items) {
  for (ProcItem item : items) ReadOne(item);
  if (failed_at_ == kNoFailure) return true;
  ReadBeforeFailure();
  return false;
}

ProcInfoResult ProcRecordReads::Finish(bool inclConns) {
  for (int i = 0; i < kItemCount && failed_at_ == kNoFailure; ++i) {
    const auto item = static_cast<ProcItem>(i);
    if (item != ProcItem::kConns || inclConns) ReadOne(item);
  }
  return Outcome();
}

ProcInfoResult ProcRecordReads::FinishWith(std::initializer_list<ProcItem> items) {
  Read(items);
  return Outcome();
}

ProcInfoResult ProcRecordReads::Outcome() const {
  if (failed_at_ == kNoFailure) return {pi_, std::nullopt};
  if (ended_) return {};
  return {nullptr, *failure_};
}

ProcInfoResult newProcInfo(ProcSource& source, const ListedProc& rawProc, bool inclConns,
                           std::unique_ptr<ProcReader>* reader) {
  ProcRecordReads reads(source, rawProc);
  ProcInfoResult built = reads.Finish(inclConns);
  if (built.pi && reader) *reader = reads.TakeReader();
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

namespace {

// The link of each kind in `kinds`, from `link` (a kind's name in, its text out).
template <class F>
NamespaceIds ReadNamespaces(NamespaceKinds kinds, F link) {
  NamespaceIds ids;
  for (size_t i = 0; i < kNamespaceKindCount; ++i) {
    const auto kind = static_cast<NamespaceKind>(i);
    if (!kinds.Contains(kind)) continue;
    Result<std::string> text = link(NamespaceKindName(kind));
    if (text) ids[i] = std::move(*text);
  }
  return ids;
}

}  // namespace

NamespaceIds ReadProcNamespaces(ProcReader& reader, NamespaceKinds kinds) {
  return ReadNamespaces(kinds, [&reader](std::string_view k) { return reader.NamespaceLink(k); });
}

NamespaceIds ReadOwnNamespaces(ProcSource& source, NamespaceKinds kinds) {
  return ReadNamespaces(kinds,
                        [&source](std::string_view k) { return source.OwnNamespaceLink(k); });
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
