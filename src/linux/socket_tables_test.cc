// The socket tables: their parsers, the snapshot of one network namespace, and the
// connections of processes in fixture trees read through the Linux source. Socket names are
// anyone's to choose, so nothing in a table may end a run or give one process's socket to
// another.
#include "linux/socket_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/fanout.h"
#include "linux/linux_proc_source.h"
#include "support/recording_logger.h"
#include "support/survey_proc_tree.h"
#include "survey/proc_info.h"

using namespace std::string_literals;
using namespace std::string_view_literals;

namespace vantrel {
namespace {

using namespace procfs;
using testing::FixtureProc;
using testing::InetRow;
using testing::InetTable;
using testing::ProcTree;
using testing::RecordingLogger;
using testing::UnixTable;

// ---- Parsers ----

TEST(SocketTableParse, AddressTexts) {
  struct Case {
    std::string_view hex;
    bool v6;
    std::string_view want;
    uint16_t port;
  };
  const Case cases[] = {
      {"0100007F:0016", false, "127.0.0.1", 22},
      {"00000000:0000", false, "0.0.0.0", 0},
      {"0101A8C0:ffff", false, "192.168.1.1", 65535},
      {"00000000000000000000000000000000:0016", true, "::", 22},
      {"00000000000000000000000001000000:1F90", true, "::1", 8080},
      {"0000000000000000FFFF00000100007F:0050", true, "127.0.0.1", 80},  // IPv4-mapped
      {"B80D0120000000000000000001000000:0001", true, "2001:db8::1", 1},
      {"B80D0120000000000000010000000000:0001", true, "2001:db8:0:0:1::", 1},
      // A run of two zero groups is shortened, one zero group never; of two equal runs the
      // first is.
      {"B80D0120000000000100010001000100:0001", true, "2001:db8::1:1:1:1", 1},
      {"B80D0120000001000100000000000000:0001", true, "2001:db8:1::1:0:0", 1},
      {"B80D0120000001000100010001000100:0001", true, "2001:db8:1:0:1:1:1:1", 1},
      {"000080FE00000000FFFEFF0201A0AB12:0001", true, "fe80::2ff:feff:12ab:a001", 1},
      // ::ffff:0:0/96 is mapped; the old IPv4-compatible ::a.b.c.d is not.
      {"00000000000000000000000004030201:0001", true, "::102:304", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    auto ep = ParseHexEndpoint(c.hex, c.v6);
    ASSERT_TRUE(ep);
    EXPECT_EQ(c.v6 ? FormatIPv6(ep->addr) : FormatIPv4(ep->addr.data()), c.want);
    EXPECT_EQ(ep->port, c.port);
  }
  for (std::string_view bad :
       {"0100007F"sv, "0100007F:"sv, "0100007F:10000"sv, "0100007F:0016:1"sv, "100007F:0016"sv,
        "0100007G:0016"sv, "0100007F0:0016"sv, ":0016"sv, "0100007F:-1"sv}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseHexEndpoint(bad, false));
  }
  EXPECT_FALSE(ParseHexEndpoint("0100007F:0016", true));  // IPv6 needs 16 bytes
}

constexpr std::string_view kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// The state field of a TCP row is read as the kernel's two-digit code, as text.
TEST(SocketTableParse, TcpStates) {
  const std::pair<std::string_view, std::string_view> states[] = {
      {"01", "ESTABLISHED"},
      {"02", "SYN_SENT"},
      {"03", "SYN_RECV"},
      {"04", "FIN_WAIT1"},
      {"05", "FIN_WAIT2"},
      {"06", "TIME_WAIT"},
      {"07", "CLOSE"},
      {"08", "CLOSE_WAIT"},
      {"09", "LAST_ACK"},
      {"0A", "LISTEN"},
      {"0B", "CLOSING"},
      {"0C", ""},
      {"00", ""},
      {"0a", ""},
      {"A", ""},
      {"10", ""},
  };
  for (const auto& [code, name] : states) {
    SCOPED_TRACE(code);
    const std::string tcp = std::string(kTcpHeader) + "   0: 0100007F:A000 0100007F:0016 " +
                            std::string(code) + " 0 0 0 0 0 101\n";
    std::vector<SocketRow> rows;
    ParseInetTable(tcp, SocketTable::kTcp, rows);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(RowStatus(rows[0].state), name);
  }
}

TEST(SocketTableParse, InetTables) {
  std::string tcp(kTcpHeader);
  tcp +=
      "   0: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0 "
      "       0 101 1 0000000000000000 100 0 0 10 0\n";
  tcp +=
      "   1: 0100007F:A000 0100007F:0016 01 00000000:00000000 00:00000000 00000000  1000 "
      "       0 102 1\n";
  tcp += "   2: 0100007F:A000 zz:0016 01 0 0 0 0 0 103\n";      // bad address: skipped
  tcp += "   3: 0100007F:A000 0100007F:0016 01 0 0 0 0 0\n";    // nine fields: skipped
  tcp += "   4: 0100007F:A000 0100007F:0016 0F 0 0 0 0 0 x\n";  // bad inode: skipped
  tcp += "   5: 0100007F:A001 0100007F:0017 0F 0 0 0 0 0 105";  // no final newline
  std::vector<SocketRow> rows;
  std::vector<SkippedLine> skipped;
  ParseInetTable(tcp, SocketTable::kTcp, rows, &skipped);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(skipped, (std::vector<SkippedLine>{
                         {4, "remote address is not hex digits and a hex port"},
                         {5, "fewer than ten fields"},
                         {6, "inode is not a number"},
                     }));
  EXPECT_EQ(rows[2].line, 7u);
  EXPECT_EQ(rows[0].inode, 101u);
  EXPECT_EQ(rows[0].lport, 22);
  EXPECT_EQ(RowStatus(rows[0].state), "LISTEN");
  EXPECT_EQ(rows[1].inode, 102u);
  EXPECT_EQ(FormatIPv4(rows[1].raddr.data()), "127.0.0.1");
  EXPECT_EQ(rows[2].inode, 105u);
  EXPECT_EQ(RowStatus(rows[2].state), "");
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].order, i);
    EXPECT_EQ(rows[i].family, 2u);
    EXPECT_EQ(rows[i].type, 1u);
  }

  std::string udp6(kTcpHeader);
  udp6 +=
      "  0: 00000000000000000000000001000000:0035 00000000000000000000000000000000:0000 07 "
      "0 0 0 0 0 201 2\n";
  ParseInetTable(udp6, SocketTable::kUdp6, rows);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[3].order, 3u);
  EXPECT_EQ(rows[3].family, 10u);
  EXPECT_EQ(rows[3].type, 2u);
  EXPECT_EQ(RowStatus(rows[3].state), "NONE");  // UDP rows have no state
  EXPECT_EQ(FormatIPv6(rows[3].laddr), "::1");

  // A header only, or nothing at all.
  ParseInetTable(kTcpHeader, SocketTable::kTcp, rows);
  ParseInetTable("", SocketTable::kTcp, rows);
  EXPECT_EQ(rows.size(), 4u);
}

constexpr std::string_view kUnixHeader =
    "Num       RefCount Protocol Flags    Type St Inode Path\n";

std::string UnixRow(std::string_view type, std::string_view inode, std::string_view name = {}) {
  std::string row = "0000000000000000: 00000002 00000000 00010000 " + std::string(type) + " 01 " +
                    std::string(inode);
  if (!name.empty()) row += " " + std::string(name);
  return row;
}

// A name runs to the end of its line and may hold any byte. A line feed in it is told from
// the end of a row by what follows: text that is no row continues the name; text that looks
// like a row is kept as one, marked as lying where a name reaches; lines that are no rows and
// lie beyond every name are skipped, with their numbers and why. Nothing fails the table.
TEST(SocketTableParse, UnixTables) {
  std::string text(kUnixHeader);
  text += "garbage\n";                                                                // line 2
  text += UnixRow("00x1", "300", "/s") + "\n";                                        // 3
  text += UnixRow("0001", "3x0") + "\n";                                              // 4
  text += UnixRow("0001", "301", "/run/a.sock") + "\n";                               // 5
  text += UnixRow("0002", "302") + "\n";                                              // 6
  text += UnixRow("0005", "303", "@name with  blanks\t") + "\n";                      // 7
  text += UnixRow("0001", "304", "@two\nlines") + "\n";                               // 8, 9
  text += UnixRow("0001", "305", "@x\n" + UnixRow("0001", "301", "@forged")) + "\n";  // 10, 11
  text += UnixRow("0001", "306", "@y\n" + UnixRow("00x1", "5", "/a")) + "\n";         // 12, 13
  text += UnixRow("0001", "307", "/no/final/newline");                                // 14

  std::vector<SocketRow> rows;
  std::vector<SkippedLine> skipped;
  ParseUnixTable(text, rows, &skipped);
  EXPECT_EQ(skipped, (std::vector<SkippedLine>{
                         {2, "fewer than seven fields"},
                         {3, "socket type is not a number"},
                         {4, "inode is not a number"},
                     }));
  struct Want {
    uint64_t inode;
    uint32_t type, line;
    std::string path;
  };
  const Want want[] = {
      {301, 1, 5, "/run/a.sock"},
      {302, 2, 6, ""},
      {303, 5, 7, "@name with  blanks\t"},
      {304, 1, 8, "@two\nlines"},
      {305, 1, 10, "@x"},
      {301, 1, 11, "@forged"},
      {306, 1, 12, "@y\n" + UnixRow("00x1", "5", "/a")},
      {307, 1, 14, "/no/final/newline"},
  };
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].inode, want[i].inode);
    EXPECT_EQ(rows[i].type, want[i].type);
    EXPECT_EQ(rows[i].line, want[i].line);
    EXPECT_EQ(rows[i].path, want[i].path);
    EXPECT_EQ(rows[i].order, i);
    EXPECT_EQ(rows[i].family, 1u);
    EXPECT_EQ(RowStatus(rows[i].state), "NONE");
  }
  // Where a name reaches, a row may be text of that name: the forged one, but also the real
  // row right after a short name, which is why such rows are kept unless another row claims
  // their inode.
  EXPECT_FALSE(rows[0].in_name);
  EXPECT_TRUE(rows[1].in_name);
  EXPECT_TRUE(rows[5].in_name);

  // A name holds at most kMaxUnixName bytes: text that is no row continues it up to there,
  // and is skipped one byte beyond.
  for (size_t extra : {0u, 1u}) {
    SCOPED_TRACE(extra);
    const std::string more(kMaxUnixName - 3 + extra, 'x');  // "@a", a line feed, then this
    text = std::string(kUnixHeader) + UnixRow("0001", "401", "@a") + "\n" + more;
    rows.clear();
    skipped.clear();
    ParseUnixTable(text, rows, &skipped);
    ASSERT_EQ(rows.size(), 1u);
    if (extra == 0) {
      EXPECT_EQ(rows[0].path, "@a\n" + more);
      EXPECT_TRUE(skipped.empty());
    } else {
      EXPECT_EQ(rows[0].path, "@a");
      EXPECT_EQ(skipped, (std::vector<SkippedLine>{{3, "fewer than seven fields"}}));
    }
  }
}

// ---- The snapshot of one namespace ----

SocketRow Row(uint64_t inode, uint32_t family, bool in_name) {
  SocketRow r;
  r.inode = inode;
  r.family = family;
  r.in_name = in_name;
  return r;
}

// Every socket has one row in all the tables: where a row that may be name text shares its
// inode with another, it is dropped; where only such rows share it, all of them are.
TEST(SocketSnapshot, RowsThatMayBeNameTextNeverShareAnInode) {
  std::vector<SocketRow> rows = {
      Row(501, 2, false),                      // a TCP socket
      Row(501, 1, true),                       // and a Unix row in a name that claims it
      Row(502, 1, false), Row(502, 1, true),   // a Unix socket and its copy in a name
      Row(503, 1, true),  Row(503, 1, true),   // two claims, neither above doubt
      Row(504, 1, true),                       // alone: kept
      Row(505, 2, false), Row(505, 2, false),  // a row read twice: both stay
  };
  for (size_t i = 0; i < rows.size(); ++i) rows[i].order = static_cast<uint32_t>(i);
  const SocketSnapshot snapshot(rows);
  auto orders = [](std::span<const SocketRow> rs) {
    std::vector<uint32_t> out;
    for (const SocketRow& r : rs) out.push_back(r.order);
    return out;
  };
  EXPECT_EQ(orders(snapshot.RowsOf(501)), std::vector<uint32_t>{0});
  EXPECT_EQ(orders(snapshot.RowsOf(502)), std::vector<uint32_t>{2});
  EXPECT_EQ(orders(snapshot.RowsOf(503)), std::vector<uint32_t>{});
  EXPECT_EQ(orders(snapshot.RowsOf(504)), std::vector<uint32_t>{6});
  EXPECT_EQ(orders(snapshot.RowsOf(505)), (std::vector<uint32_t>{7, 8}));
  EXPECT_EQ(orders(snapshot.dropped()), (std::vector<uint32_t>{1, 3, 4, 5}));
}

// ---- Connections read through the Linux source ----

constexpr const char* kAny4 = "00000000:0000";

struct WantConn {
  std::optional<std::string> local;
  std::optional<uint16_t> lport;
  std::optional<std::string> remote;
  std::optional<uint16_t> rport;
  std::string type, status;
  bool operator==(const WantConn&) const = default;
};

std::ostream& operator<<(std::ostream& os, const WantConn& c) {
  return os << c.type << " " << c.local.value_or("-") << ":" << (c.lport ? *c.lport : -1) << " -> "
            << c.remote.value_or("-") << ":" << (c.rport ? *c.rport : -1) << " " << c.status;
}

std::vector<WantConn> Conns(const ProcInfo& pi) {
  std::vector<WantConn> out;
  if (!pi.Connections) return out;
  for (const auto& c : *pi.Connections) {
    out.push_back(
        {c->Local, c->LocalPort, c->Remote, c->RemotePort, *c->ConnectionType, *c->Status});
  }
  std::sort(out.begin(), out.end(), [](const WantConn& a, const WantConn& b) {
    return std::tie(a.local, a.lport, a.remote, a.rport, a.status) <
           std::tie(b.local, b.lport, b.remote, b.rport, b.status);
  });
  return out;
}

class FixtureConns : public ::testing::Test {
 protected:
  LinuxProcSource Source(Logger* log = nullptr) {
    LinuxProcSourceOptions o;
    o.root = tree_.root();
    o.check_liveness = false;
    o.container_markers = {};
    o.log = log;
    return LinuxProcSource(o);
  }

  ProcInfoResult Record(LinuxProcSource& src, int32_t pid, bool conns = true) {
    listed_ = {pid, std::make_shared<ProcHandle>()};
    return newProcInfo(src, listed_, conns);
  }

  // A process whose descriptors 3, 4, ... are the given socket inodes.
  void AddProcessWithSockets(int32_t pid, const std::vector<uint64_t>& inodes) {
    FixtureProc p;
    p.pid = pid;
    tree_.AddProcess(p);
    const std::string fd = std::to_string(pid) + "/fd/";
    uint32_t n = 3;
    for (uint64_t inode : inodes) {
      tree_.Symlink(fd + std::to_string(n++), "socket:[" + std::to_string(inode) + "]");
    }
    tree_.Symlink(fd + std::to_string(n++), "/dev/null");
    tree_.Symlink(fd + std::to_string(n++), "pipe:[5]");
    tree_.Symlink(fd + "x", "socket:[101]");  // not a descriptor number
  }

  void WriteTables(int32_t pid, const std::vector<std::string>& tcp,
                   const std::vector<std::string>& tcp6, const std::vector<std::string>& udp,
                   const std::vector<std::string>& unix_rows) {
    const std::string net = std::to_string(pid) + "/net/";
    tree_.WriteFile(net + "tcp", InetTable(tcp));
    tree_.WriteFile(net + "tcp6", InetTable(tcp6));
    tree_.WriteFile(net + "udp", InetTable(udp));
    tree_.WriteFile(net + "udp6", InetTable({}));
    tree_.WriteFile(net + "unix", UnixTable(unix_rows));
  }

  ProcTree tree_;
  ListedProc listed_;
};

TEST_F(FixtureConns, TcpConnectionsOverIPv4AndIPv6) {
  AddProcessWithSockets(10, {101, 102, 103, 104, 105, 106, 107, 108, 109});
  WriteTables(10,
              {InetRow("00000000:0016", kAny4, "0A", 101),             // LISTEN 0.0.0.0:22
               InetRow("0100007F:A000", "0100007F:0016", "01", 102),   // established
               InetRow("0100007F:A001", "0100007F:0016", "0F", 103),   // state outside the table
               InetRow("0100007F:A000", "0100007F:0016", "01", 104),   // same as 102: listed once
               InetRow("0100007F:A002", "0100007F:0016", "01", 999)},  // another process's
              {InetRow("00000000000000000000000000000000:0050",
                       "00000000000000000000000000000000:0000", "0A", 105),
               InetRow("0000000000000000FFFF00000100007F:0050",
                       "0000000000000000FFFF00000200007F:B000", "01", 106),
               InetRow("B80D0120000000000000000001000000:0050",
                       "B80D0120000000000000000002000000:B001", "08", 107)},
              {InetRow("0100007F:0035", kAny4, "07", 108)},  // UDP: rejected
              {"0001 01 109 /run/x.sock"});                  // Unix: rejected
  tree_.Symlink("10/ns/net", tree_.Path("netns-a"));
  tree_.WriteFile("netns-a", "");
  LinuxProcSource src = Source();
  ProcInfoResult r = Record(src, 10, true);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  const std::vector<WantConn> want = {
      {"0.0.0.0", 22, "0.0.0.0", 0, "STREAM", "LISTEN"},
      {"127.0.0.1", 80, "127.0.0.2", 45056, "STREAM", "ESTABLISHED"},  // IPv4-mapped
      {"127.0.0.1", 40960, "127.0.0.1", 22, "STREAM", "ESTABLISHED"},
      {"127.0.0.1", 40961, "127.0.0.1", 22, "STREAM", ""},
      {"2001:db8::1", 80, "2001:db8::2", 45057, "STREAM", "CLOSE_WAIT"},
      {"::", 80, "::", 0, "STREAM", "LISTEN"},
  };
  EXPECT_EQ(Conns(*r.pi), want);
  for (const auto& c : *r.pi->Connections) {
    EXPECT_EQ(c->connStat.pid, 10);
    EXPECT_GE(c->connStat.fd, 3u);
    EXPECT_EQ(c->connStat.uids, (std::vector<int32_t>{1000, 1000, 1000, 1000}));
  }
}

TEST_F(FixtureConns, OnlyUdpAndUnixSocketsGiveNoConnections) {
  AddProcessWithSockets(11, {108, 109});
  WriteTables(11, {}, {}, {InetRow("0100007F:0035", kAny4, "07", 108)},
              {"0001 01 109 /run/x.sock"});
  tree_.Remove("11/net/tcp6");  // a host without IPv6
  tree_.Remove("11/net/udp6");
  LinuxProcSource src = Source();
  ProcInfoResult r = Record(src, 11, true);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  EXPECT_FALSE(r.pi->Connections);
}

TEST_F(FixtureConns, TableFailures) {
  // A missing IPv4 table is a failure of the request, classified like any other.
  AddProcessWithSockets(12, {101});
  WriteTables(12, {InetRow(kAny4, kAny4, "0A", 101)}, {}, {}, {});
  tree_.Remove("12/net/tcp");
  // A Unix table that cannot be read is an error.
  AddProcessWithSockets(13, {101});
  WriteTables(13, {InetRow(kAny4, kAny4, "0A", 101)}, {}, {}, {});
  tree_.Remove("13/net/unix");
  std::filesystem::create_directories(tree_.Path("13/net/unix"));
  // Without sockets the tables are never read.
  FixtureProc p;
  p.pid = 14;
  tree_.AddProcess(p);
  // An fd folder that cannot be read shows no sockets, and nothing fails.
  p.pid = 15;
  tree_.AddProcess(p);
  tree_.Remove("15/fd");
  tree_.WriteFile("15/fd", "not a folder");

  LinuxProcSource src = Source();
  ProcInfoResult r = Record(src, 12, true);
  EXPECT_FALSE(r.pi);
  EXPECT_FALSE(r.err);

  r = Record(src, 13, true);
  EXPECT_FALSE(r.pi);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text(), "read " + tree_.root() + "/13/net/unix: Is a directory");

  for (int32_t pid : {14, 15}) {
    r = Record(src, pid, true);
    ASSERT_TRUE(r.pi) << pid;
    EXPECT_FALSE(r.pi->Connections);
  }
}

// Processes of one network namespace share one reading of the tables; a failed reading is
// not kept, and processes whose namespace is unknown read their own.
TEST_F(FixtureConns, TablesAreReadOncePerNamespace) {
  tree_.WriteFile("netns-a", "");
  tree_.WriteFile("netns-b", "");
  const std::string listen = InetRow("00000000:0016", kAny4, "0A", 101);
  const std::string conn = InetRow("0100007F:A000", "0100007F:0016", "01", 102);
  // 20 is the first of namespace a and fails; 21 reads it then; 22 shares 21's reading
  // (its own tables, which it never reads, say otherwise).
  for (int32_t pid : {20, 21, 22}) {
    AddProcessWithSockets(pid, {101, 102});
    tree_.Symlink(std::to_string(pid) + "/ns/net", tree_.Path("netns-a"));
  }
  WriteTables(20, {listen}, {}, {}, {});
  tree_.Remove("20/net/unix");
  std::filesystem::create_directories(tree_.Path("20/net/unix"));
  WriteTables(21, {listen}, {}, {}, {});
  WriteTables(22, {conn}, {}, {}, {});
  // 23 is alone in namespace b; 24 has no namespace link.
  AddProcessWithSockets(23, {101, 102});
  tree_.Symlink("23/ns/net", tree_.Path("netns-b"));
  WriteTables(23, {conn}, {}, {}, {});
  AddProcessWithSockets(24, {101, 102});
  WriteTables(24, {conn}, {}, {}, {});

  LinuxProcSource src = Source();
  ASSERT_TRUE(src.List().ok());
  const WantConn want_listen{"0.0.0.0", 22, "0.0.0.0", 0, "STREAM", "LISTEN"};
  const WantConn want_conn{"127.0.0.1", 40960, "127.0.0.1", 22, "STREAM", "ESTABLISHED"};

  ProcInfoResult r = Record(src, 20, true);
  ASSERT_TRUE(r.err);
  for (int32_t pid : {21, 22}) {
    r = Record(src, pid, true);
    ASSERT_TRUE(r.pi) << pid;
    EXPECT_EQ(Conns(*r.pi), std::vector<WantConn>{want_listen}) << pid;
  }
  for (int32_t pid : {23, 24}) {
    r = Record(src, pid, true);
    ASSERT_TRUE(r.pi) << pid;
    EXPECT_EQ(Conns(*r.pi), std::vector<WantConn>{want_conn}) << pid;
  }

  // A new listing starts a new reading.
  ASSERT_TRUE(src.List().ok());
  r = Record(src, 22, true);
  ASSERT_TRUE(r.pi);
  EXPECT_EQ(Conns(*r.pi), std::vector<WantConn>{want_conn});
}

// Many records of one namespace built at once, as the scan does.
TEST_F(FixtureConns, ConcurrentRecordsOfOneNamespace) {
  tree_.WriteFile("netns-a", "");
  const std::string listen = InetRow("00000000:0016", kAny4, "0A", 101);
  const std::string conn = InetRow("0100007F:A000", "0100007F:0016", "01", 102);
  std::vector<ListedProc> handles;
  for (int32_t pid = 100; pid < 140; ++pid) {
    AddProcessWithSockets(pid, {pid % 2 ? 101u : 102u});
    WriteTables(pid, {listen, conn}, {}, {}, {});
    tree_.Symlink(std::to_string(pid) + "/ns/net", tree_.Path("netns-a"));
    handles.push_back({pid, std::make_shared<ProcHandle>()});
  }
  LinuxProcSource src = Source();
  auto records = FanOut<std::shared_ptr<ProcInfo>>(
      handles.size(), [&](size_t i) -> std::optional<std::shared_ptr<ProcInfo>> {
        ProcInfoResult r = newProcInfo(src, handles[i], true);
        if (!r.pi) return std::nullopt;
        return r.pi;
      });
  ASSERT_EQ(records.size(), handles.size());
  const WantConn want_listen{"0.0.0.0", 22, "0.0.0.0", 0, "STREAM", "LISTEN"};
  const WantConn want_conn{"127.0.0.1", 40960, "127.0.0.1", 22, "STREAM", "ESTABLISHED"};
  for (const auto& pi : records) {
    SCOPED_TRACE(pi->PID);
    EXPECT_EQ(Conns(*pi), std::vector<WantConn>{pi->PID % 2 ? want_listen : want_conn});
    EXPECT_TRUE(pi->proc->start_ticks);
  }
}

// A user's socket names must not end the run, nor give another process a socket it does not
// have: an abstract name holding a line feed and a made-up row with a type that is not a
// number (which once made every --conns run fail), and one holding a row that claims the
// inode of another process's TCP socket.
TEST_F(FixtureConns, SocketNamesCannotFailTheTableOrForgeAConnection) {
  AddProcessWithSockets(30, {101, 109});  // its listener, and a Unix socket
  AddProcessWithSockets(31, {110, 111});  // the user's two named sockets
  const std::vector<std::string> unix_rows = {
      "0001 01 109",
      "0001 01 110 @x\n" + UnixRow("00x1", "109", "@broken"),
      "0001 01 111 @y\n" + UnixRow("0001", "101", "@forged"),
  };
  for (int32_t pid : {30, 31}) {
    WriteTables(pid, {InetRow("00000000:0016", kAny4, "0A", 101)}, {}, {}, unix_rows);
  }
  RecordingLogger log;
  LinuxProcSource src = Source(&log);

  // Each entry: family, descriptor, local address.
  using Entry = std::tuple<uint32_t, uint32_t, std::string>;
  auto entries = [&](int32_t pid) {
    ProcHandle h;
    auto reader = src.Open(pid, h);
    EXPECT_TRUE(reader.ok());
    std::vector<Entry> out;
    if (!reader.ok()) return out;
    auto conns = (*reader)->Connections();
    EXPECT_TRUE(conns.ok()) << conns.error().text();
    if (!conns.ok()) return out;
    for (const ConnectionStat& c : *conns) out.emplace_back(c.family, c.fd, c.laddr.ip);
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(entries(30), (std::vector<Entry>{{1, 4, ""}, {2, 3, "0.0.0.0"}}));
  EXPECT_EQ(entries(31),
            (std::vector<Entry>{{1, 3, "@x\n" + UnixRow("00x1", "109", "@broken")}, {1, 4, "@y"}}));

  ProcInfoResult r = Record(src, 30);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  EXPECT_EQ(Conns(*r.pi),
            (std::vector<WantConn>{{"0.0.0.0", 22, "0.0.0.0", 0, "STREAM", "LISTEN"}}));
  const std::string unix_path = tree_.root() + "/30/net/unix";
  EXPECT_TRUE(log.Contains(LogLevel::kDebug,
                           "readSocketTables: Skipping line 6 of " + unix_path +
                               ": another row has its inode 101, and this line may be text of a "
                               "socket name."))
      << log.messages(LogLevel::kDebug).size();
}

// Lines that are no rows are skipped with one debug line each, up to twenty per table; the
// rest are counted in one line.
TEST_F(FixtureConns, SkippedLinesAreToldAtDebugLevel) {
  AddProcessWithSockets(32, {101});
  std::vector<std::string> tcp = {InetRow("00000000:0016", kAny4, "0A", 101)};
  for (int i = 0; i < 25; ++i) tcp.push_back("short row " + std::to_string(i));
  WriteTables(32, tcp, {}, {}, {});
  tree_.WriteFile("32/net/unix", std::string(kUnixHeader) + "0000: 2 0 0 0x01 01 5 /a\n");
  RecordingLogger log;
  LinuxProcSource src = Source(&log);
  ProcInfoResult r = Record(src, 32);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  EXPECT_EQ(Conns(*r.pi),
            (std::vector<WantConn>{{"0.0.0.0", 22, "0.0.0.0", 0, "STREAM", "LISTEN"}}));

  const std::string net = tree_.root() + "/32/net/";
  std::vector<std::string> want;
  for (int line = 3; line < 23; ++line) {
    want.push_back("readSocketTables: Skipping line " + std::to_string(line) + " of " + net +
                   "tcp: fewer than ten fields.");
  }
  want.push_back("readSocketTables: Skipping 5 more lines of " + net + "tcp that are not rows.");
  want.push_back("readSocketTables: Skipping line 2 of " + net +
                 "unix: socket type is not a number.");
  EXPECT_EQ(log.messages(LogLevel::kDebug), want);
}

}  // namespace
}  // namespace vantrel
