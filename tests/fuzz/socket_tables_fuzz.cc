// The socket tables and the lookup of one process's connections in them.
//
// Input: a list of the process's socket descriptors (inode and descriptor number), then
// the texts of the tables tcp, tcp6, udp, udp6 and unix (see fuzz_input.h for how texts
// are cut).
//
// Checks, besides never crashing: every line is a row, a skipped line or text of a name, never
// two of these; no inode keeps a row that may be name text beside another row; every
// connection found belongs to one of the process's inodes and carries a descriptor listed for
// it; no two entries are equal and no owned row that was kept is lost; addresses are in their
// canonical text form; the conversion to report records keeps exactly the entries whose status
// is not "NONE".
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_input.h"
#include "linux/socket_tables.h"
#include "survey/proc_info.h"

namespace {

using namespace vantrel::procfs;

// The text of an address: it reads back to the same bytes, and IPv6 texts are the C
// library's canonical form, except for an IPv4-mapped address (dotted, as its IPv4
// address) and the library's own dotted form of an IPv4-compatible address.
void CheckAddress(const std::string& text, uint32_t family) {
  if (family == 1) return;
  unsigned char buf[16];
  if (family == 2 || text.find(':') == std::string::npos) {
    FUZZ_CHECK(inet_pton(AF_INET, text.c_str(), buf) == 1, text);
    return;
  }
  FUZZ_CHECK(inet_pton(AF_INET6, text.c_str(), buf) == 1, text);
  bool compat = buf[12] != 0 || buf[13] != 0;
  for (int i = 0; i < 12 && compat; ++i) compat = buf[i] == 0;
  if (compat) return;
  char ref[INET6_ADDRSTRLEN];
  FUZZ_CHECK(inet_ntop(AF_INET6, buf, ref, sizeof ref) != nullptr, text);
  FUZZ_CHECK(text == ref, text + " is not " + ref);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vantrel::fuzz::Input in(data, size);
  SocketFds fds;
  const size_t nfds = in.Byte() % 16;
  for (size_t i = 0; i < nfds; ++i) {
    const uint64_t inode = in.Byte() % 8 == 0 ? in.Number<uint64_t>() : in.Byte() % 32;
    fds.emplace_back(inode, in.Byte());
  }
  std::vector<SocketRow> rows;
  // Every line after the header is a row, a skipped line or (Unix) text of a name: no line
  // is both, and each table's lines come in order.
  auto check_lines = [&](size_t before, const std::vector<SkippedLine>& skipped) {
    std::set<uint32_t> lines;
    for (size_t i = before; i < rows.size(); ++i) {
      FUZZ_CHECK(rows[i].line > 1 && lines.insert(rows[i].line).second, "one row per line");
      FUZZ_CHECK(i == before || rows[i].line > rows[i - 1].line, "rows in order");
    }
    for (const SkippedLine& l : skipped) {
      FUZZ_CHECK(l.line > 1 && lines.insert(l.line).second, "a skipped line is no row");
      FUZZ_CHECK(!l.reason.empty(), "a reason");
    }
  };
  for (SocketTable t :
       {SocketTable::kTcp, SocketTable::kTcp6, SocketTable::kUdp, SocketTable::kUdp6}) {
    const size_t before = rows.size();
    std::vector<SkippedLine> skipped;
    ParseInetTable(in.Text(), t, rows, &skipped);
    check_lines(before, skipped);
    for (size_t i = before; i < rows.size(); ++i) {
      const bool v6 = t == SocketTable::kTcp6 || t == SocketTable::kUdp6;
      FUZZ_CHECK(rows[i].family == (v6 ? 10u : 2u), "family of its table");
      FUZZ_CHECK(!rows[i].in_name, "inet tables hold no names");
    }
  }
  {
    const size_t before = rows.size();
    std::vector<SkippedLine> skipped;
    ParseUnixTable(in.Text(), rows, &skipped);
    check_lines(before, skipped);
  }
  for (size_t i = 0; i < rows.size(); ++i) rows[i].order = static_cast<uint32_t>(i);

  std::map<uint64_t, uint32_t> first_fd;
  for (const auto& [inode, fd] : fds) first_fd.emplace(inode, fd);

  const SocketSnapshot snapshot(rows);
  // No inode keeps a row that may be name text beside another row.
  std::set<uint64_t> inodes;
  for (const SocketRow& r : rows) inodes.insert(r.inode);
  size_t kept_rows = 0;
  for (uint64_t inode : inodes) {
    const auto group = snapshot.RowsOf(inode);
    kept_rows += group.size();
    for (const SocketRow& k : group) {
      FUZZ_CHECK(group.size() == 1 || !k.in_name, "a row in a name beside another of its inode");
    }
  }
  size_t dropped_owned = 0;
  for (const SocketRow& r : snapshot.dropped()) dropped_owned += first_fd.count(r.inode);
  FUZZ_CHECK(kept_rows + snapshot.dropped().size() == rows.size(), "every row kept or dropped");
  const std::vector<int32_t> uids = {1000, 1000, 1000, 1000};
  const auto conns = ConnectionsOf(snapshot, fds, 4242, uids);

  using Key = std::tuple<uint32_t, std::string, uint32_t, std::string, uint32_t, std::string>;
  std::set<Key> seen;
  size_t kept = 0;
  for (const auto& c : conns) {
    FUZZ_CHECK(c.pid == 4242 && c.uids == uids, "owner");
    bool found = false;
    for (const auto& [inode, fd] : first_fd) found = found || fd == c.fd;
    FUZZ_CHECK(found, "descriptor of the process");
    FUZZ_CHECK(
        seen.emplace(c.type, c.laddr.ip, c.laddr.port, c.raddr.ip, c.raddr.port, c.status).second,
        "listed once: " + c.laddr.ip);
    CheckAddress(c.laddr.ip, c.family);
    CheckAddress(c.raddr.ip, c.family);
    if (c.status != "NONE") ++kept;
  }
  // Expected number of distinct entries: every owned row, less duplicates.
  size_t owned = 0;
  for (const SocketRow& r : rows) owned += first_fd.count(r.inode);
  owned -= dropped_owned;
  FUZZ_CHECK(conns.size() <= owned, "no entry made up");
  FUZZ_CHECK(owned == 0 || !conns.empty(), "an owned row is never lost");

  const auto records = vantrel::connsToProcConns(conns);
  FUZZ_CHECK(records.has_value() == (kept > 0), "absent exactly when nothing is kept");
  if (records) {
    FUZZ_CHECK(records->size() == kept, "one record per kept entry");
    for (const auto& r : *records) {
      FUZZ_CHECK(r->Status && *r->Status != "NONE", "status");
      FUZZ_CHECK(r->ConnectionType.has_value(), "type always present");
      FUZZ_CHECK(r->LocalPort.has_value() == (r->connStat.family == 2 || r->connStat.family == 10),
                 "ports exactly for inet");
    }
  }
  return 0;
}
