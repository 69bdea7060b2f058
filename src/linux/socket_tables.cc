/*
 * Builds an index by inode from the kernel's socket tables and joins one process's descriptors to
 * it to list that process's connections. A read parses the tables into one row list, which the
 * constructor sorts, rids of doubtful rows and then leaves unchanged, so threads can share the
 * snapshot through a const pointer. Two sort orders matter: by inode, then reading order, for
 * lookup, and by reading order alone for what is reported.
 */
#include "linux/socket_tables.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "linux/proc_files.h"

namespace vantrel::procfs {

namespace {

// Per table, the first lines that are no rows get a debug line each; the rest one in all, so
// that a user who fills a table with such lines cannot flood the log.
constexpr size_t kSkippedLinesLogged = 20;

void LogSkipped(Logger* log, const std::vector<SkippedLine>& skipped, const std::string& path) {
  if (!log || skipped.empty()) return;
  for (size_t i = 0; i < skipped.size() && i < kSkippedLinesLogged; ++i) {
    log->Debug("readSocketTables: Skipping line %d of %s: %s.", skipped[i].line, path,
               skipped[i].reason);
  }
  // With 25 skipped lines, 20 are logged one by one and this line reports the other 5.
  if (skipped.size() > kSkippedLinesLogged) {
    log->Debug("readSocketTables: Skipping %d more lines of %s that are not rows.",
               skipped.size() - kSkippedLinesLogged, path);
  }
}

}  // namespace

SocketSnapshot::SocketSnapshot(std::vector<SocketRow> rows) : rows_(std::move(rows)) {
  // std::sort is not stable, so `order` breaks ties and keeps rows of one inode in reading order.
  std::sort(rows_.begin(), rows_.end(), [](const SocketRow& a, const SocketRow& b) {
    return a.inode != b.inode ? a.inode < b.inode : a.order < b.order;
  });
  std::vector<SocketRow> kept;
  kept.reserve(rows_.size());
  // Each pass handles one run [lo, hi) of equal inodes, which the sort has made adjacent.
  for (size_t lo = 0; lo < rows_.size();) {
    size_t hi = lo + 1;
    bool any_in_name = rows_[lo].in_name;
    while (hi < rows_.size() && rows_[hi].inode == rows_[lo].inode) {
      any_in_name = any_in_name || rows_[hi].in_name;
      ++hi;
    }
    // Where only rows that may be name text claim an inode, nothing tells the real one
    // from a copy, so none of them is kept.
    const bool shared = hi - lo > 1;
    for (size_t i = lo; i < hi; ++i) {
      // If inode 7 has one plain row and one `in_name` row, the plain one is kept and the other
      // dropped. Two plain rows both stay, and so does a lone `in_name` row, since nothing
      // contests its inode.
      auto& to = shared && any_in_name && rows_[i].in_name ? dropped_ : kept;
      to.push_back(std::move(rows_[i]));
    }
    lo = hi;
  }
  // `kept` was filled in sorted order, so `rows_` stays sorted as the binary search in RowsOf
  // requires.
  rows_ = std::move(kept);
  std::sort(dropped_.begin(), dropped_.end(),
            [](const SocketRow& a, const SocketRow& b) { return a.order < b.order; });
}

Result<std::shared_ptr<const SocketSnapshot>> SocketSnapshot::Read(int proc_dirfd,
                                                                   std::string_view proc_path,
                                                                   ReadBuffer& buf, Logger* log) {
  static constexpr SocketTable kTables[] = {SocketTable::kTcp, SocketTable::kTcp6,
                                            SocketTable::kUdp, SocketTable::kUdp6,
                                            SocketTable::kUnix};
  const std::string net_path = std::string(proc_path) + "/net/";
  std::vector<SocketRow> rows;
  std::vector<SkippedLine> skipped;
  for (SocketTable table : kTables) {
    std::string name = "net/";
    name.append(SocketTableName(table));
    auto text = ReadFileAt(proc_dirfd, name.c_str(), proc_path, buf);
    if (!text) {
      // A host without IPv6 has no tcp6 and udp6.
      struct stat st;
      const bool v6 = table == SocketTable::kTcp6 || table == SocketTable::kUdp6;
      // The stat tells an absent table from one that exists but could not be read; the latter
      // still fails the whole read.
      if (v6 && ::fstatat(proc_dirfd, name.c_str(), &st, 0) != 0) continue;
      return std::move(text).error();
    }
    // The list is reused, so without this the previous table's lines would be logged again under
    // this table's path.
    skipped.clear();
    if (table == SocketTable::kUnix) {
      ParseUnixTable(*text, rows, &skipped);
    } else {
      ParseInetTable(*text, table, rows, &skipped);
    }
    LogSkipped(log, skipped, net_path + std::string(SocketTableName(table)));
  }
  auto snapshot = std::make_shared<const SocketSnapshot>(std::move(rows));
  if (log) {
    for (const SocketRow& r : snapshot->dropped()) {
      log->Debug(
          "readSocketTables: Skipping line %d of %sunix: another row has its inode %d, and this "
          "line may be text of a socket name.",
          r.line, net_path, r.inode);
    }
  }
  return std::shared_ptr<const SocketSnapshot>(std::move(snapshot));
}

std::span<const SocketRow> SocketSnapshot::RowsOf(uint64_t inode) const {
  // An inode without rows gives an empty span. The span points into `rows_`, so it must not
  // outlive the snapshot.
  auto lo = std::lower_bound(rows_.begin(), rows_.end(), inode,
                             [](const SocketRow& r, uint64_t v) { return r.inode < v; });
  auto hi = lo;
  while (hi != rows_.end() && hi->inode == inode) ++hi;
  return std::span<const SocketRow>(lo, hi);
}

std::vector<ConnectionStat> ConnectionsOf(const SocketSnapshot& snapshot, const SocketFds& fds,
                                          int32_t pid, const std::vector<int32_t>& uids) {
  // The first descriptor listed for each inode.
  std::unordered_map<uint64_t, uint32_t> first_fd;
  first_fd.reserve(fds.size());
  // emplace leaves an existing entry alone: (50, 3) followed by (50, 7) keeps descriptor 3.
  for (const auto& [inode, fd] : fds) first_fd.emplace(inode, fd);

  std::vector<std::pair<const SocketRow*, uint32_t>> owned;
  for (const auto& [inode, fd] : first_fd) {
    for (const SocketRow& row : snapshot.RowsOf(inode)) owned.emplace_back(&row, fd);
  }
  // The hash map yields inodes in no fixed order; sorting restores reading order and so also
  // decides which of several equal entries counts as the first below.
  std::sort(owned.begin(), owned.end(),
            [](const auto& a, const auto& b) { return a.first->order < b.first->order; });

  std::vector<ConnectionStat> out;
  std::unordered_set<std::string> seen;
  for (const auto& [row, fd] : owned) {
    ConnectionStat c;
    c.fd = fd;
    c.family = row->family;
    c.type = row->type;
    // Families 2 and 10 carry binary addresses to format; any other row has only a path, which
    // becomes the local address while the remote one stays empty.
    if (row->family == 2) {
      c.laddr.ip = FormatIPv4(row->laddr.data());
      c.raddr.ip = FormatIPv4(row->raddr.data());
    } else if (row->family == 10) {
      c.laddr.ip = FormatIPv6(row->laddr);
      c.raddr.ip = FormatIPv6(row->raddr);
    } else {
      c.laddr.ip = row->path;
    }
    c.laddr.port = row->lport;
    c.raddr.port = row->rport;
    c.status = std::string(RowStatus(row->state));
    c.uids = uids;
    c.pid = pid;

    // Each text is written with its length, so no two different entries share a key.
    std::string key = std::to_string(c.type) + ':' + std::to_string(c.laddr.port) + ':' +
                      std::to_string(c.raddr.port);
    // The texts "ab", "c" give "2:ab:1:c" and "a", "bc" give "1:a:2:bc". The descriptor is not in
    // the key, so sockets differing only there merge into one entry.
    for (const std::string* part : {&c.laddr.ip, &c.raddr.ip, &c.status}) {
      key.push_back(':');
      key.append(std::to_string(part->size())).push_back(':');
      key.append(*part);
    }
    if (seen.insert(std::move(key)).second) out.push_back(std::move(c));
  }
  return out;
}

Result<std::shared_ptr<const SocketSnapshot>> NetNsCache::Get(const Key& key, const Reader& read) {
  std::shared_ptr<Entry> entry;
  {
    // `mu_` covers only the map lookup, so a slow read of one namespace does not hold up callers
    // of another.
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    entry = slot;
  }
  // Held while `read` runs, so `read` must not call Get for the same key. A caller that waited
  // here finds the finished snapshot, or, after a failure, null, and then runs its own `read`.
  std::lock_guard<std::mutex> lock(entry->mu);
  if (entry->snapshot) return entry->snapshot;
  auto snapshot = read();
  if (snapshot) entry->snapshot = *snapshot;
  return snapshot;
}

}  // namespace vantrel::procfs
