#include "survey/proc_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "support/account_db.h"
#include "support/fake_proc_source.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using testing::FakeProc;
using testing::FakeProcSource;

// Every item different from every other, so that a value stored in the wrong field shows.
FakeProc& Proc(FakeProcSource& src, int32_t pid) {
  // The connections are not set here, so a test that wants them in the record assigns them itself.
  // Tests call this helper more than once for the same PID and rely on the entry keeping the
  // changes made through earlier calls.
  FakeProc fresh;
  fresh.uids = std::array<uint32_t, 4>{1000, 1001, 1002, 1003};
  fresh.gids = std::array<uint32_t, 4>{2000, 2001, 2002, 2003};
  fresh.groups = std::vector<uint32_t>{4, 24};
  fresh.cmdline = std::string("sleep 1000");
  fresh.name = std::string("sleep");
  fresh.exe = std::string("/usr/bin/sleep");
  fresh.create_ms = int64_t{1700000123000};
  return src.At(pid, std::move(fresh));
}

// A valid entry that the converter accepts: family 2 makes it keep the ports, and type 1 has the
// name STREAM. Tests copy it and change only the fields they are about.
ConnectionStat Listen22() {
  ConnectionStat c;
  c.fd = 3;
  c.family = 2;
  c.type = 1;
  c.laddr = {"0.0.0.0", 22};
  c.raddr = {"0.0.0.0", 0};
  c.status = "LISTEN";
  c.pid = 42;
  return c;
}

std::string ErrText(const MaybeError& err) { return err ? err->text() : "no error"; }

// Which items a record holds, in step order.
std::vector<bool> Present(const ProcInfo& pi) {
  // The positions must match the order of the steps table in FailureMatrix, which clears one
  // position by step index. AssociatedGIDs is a plain vector without an absent state, so an empty
  // list counts as absent here; the fixture's groups are non-empty for that reason.
  return {pi.UIDs.has_value(),  pi.GIDs.has_value(),       !pi.AssociatedGIDs.empty(),
          pi.Cmd.has_value(),   pi.Name.has_value(),       pi.Bin.has_value(),
          pi.Start.has_value(), pi.Connections.has_value()};
}

TEST(NewProcInfo, BuildsTheRecord) {
  FakeProcSource src;
  FakeProc& p = Proc(src, 42);
  p.uids = std::array<uint32_t, 4>{0, 4294967294u, 2, 3};
  p.connections = std::vector<ConnectionStat>{Listen22()};
  const ListedProc listed{42, std::make_shared<ProcHandle>()};

  ProcInfoResult r = newProcInfo(src, listed, /*inclConns=*/true);
  ASSERT_FALSE(r.err);
  ASSERT_TRUE(r.pi);
  const ProcInfo& pi = *r.pi;
  EXPECT_EQ(pi.PID, 42);
  EXPECT_EQ(pi.proc, listed.handle);
  EXPECT_EQ(pi.UIDs->Real.value, 0u);
  EXPECT_EQ(pi.UIDs->Effective.value, 4294967294u);
  EXPECT_EQ(pi.UIDs->Set.value, 2u);
  EXPECT_EQ(pi.UIDs->FsSet.value, 3u);
  EXPECT_EQ(pi.GIDs->Real.value, 2000u);
  EXPECT_EQ(pi.GIDs->FsSet.value, 2003u);
  EXPECT_EQ(pi.AssociatedGIDs, (std::vector<uint32_t>{4, 24}));
  EXPECT_EQ(pi.Cmd, "sleep 1000");
  EXPECT_EQ(pi.Name, "sleep");
  EXPECT_EQ(pi.Bin, "/usr/bin/sleep");
  EXPECT_EQ(pi.Start, std::chrono::system_clock::time_point(std::chrono::seconds(1700000123)));
  ASSERT_TRUE(pi.Connections);
  ASSERT_EQ(pi.Connections->size(), 1u);
  EXPECT_EQ((*pi.Connections)[0]->Status, "LISTEN");

  // Without the flag the connections are never asked for.
  Proc(src, 42).connections = Error("must not be read");
  r = newProcInfo(src, listed, false);
  ASSERT_TRUE(r.pi);
  EXPECT_FALSE(r.err);
  EXPECT_FALSE(r.pi->Connections);
}

TEST(NewProcInfo, EmptyCommandLineStaysPresent) {
  FakeProcSource src;
  Proc(src, 2).cmdline = std::string();
  Proc(src, 2).exe = Error::FromErrno(ENOENT, "readlink /proc/2/exe");
  Proc(src, 2).groups = std::vector<uint32_t>{};
  const ListedProc h{2, std::make_shared<ProcHandle>()};
  ProcInfoResult r = newProcInfo(src, h, false);
  ASSERT_TRUE(r.pi);
  EXPECT_EQ(r.pi->Cmd, "");
  EXPECT_FALSE(r.pi->Bin);
  EXPECT_TRUE(r.pi->AssociatedGIDs.empty());
}

// Each step failing with each kind of error: permission leaves the item absent, "does not
// exist" drops the process, anything else is the error, except that an executable link that
// cannot be read, for whatever reason (too long a path, a loop, a process being taken apart),
// is absent.
TEST(NewProcInfo, FailureMatrix) {
  using Setter = std::function<void(FakeProc&, const Error&)>;
  const std::pair<const char*, Setter> steps[] = {
      {"uids", [](FakeProc& p, const Error& e) { p.uids = e; }},
      {"gids", [](FakeProc& p, const Error& e) { p.gids = e; }},
      {"groups", [](FakeProc& p, const Error& e) { p.groups = e; }},
      {"cmdline", [](FakeProc& p, const Error& e) { p.cmdline = e; }},
      {"name", [](FakeProc& p, const Error& e) { p.name = e; }},
      {"exe", [](FakeProc& p, const Error& e) { p.exe = e; }},
      {"create time", [](FakeProc& p, const Error& e) { p.create_ms = e; }},
      {"connections", [](FakeProc& p, const Error& e) { p.connections = e; }},
  };
  enum Want { kAbsent, kDrop, kError };
  const std::pair<Error, Want> errors[] = {
      {Error::FromErrno(EACCES, "x"), kAbsent},
      {Error::FromErrno(EPERM, "x"), kAbsent},
      {Error::FromErrno(ENOENT, "x"), kDrop},
      {Error::FromErrno(ESRCH, "x"), kDrop},  // a process that ended while it was read
      {Error::FromErrno(EIO, "read /proc/9/status"), kError},
      {Error("malformed /proc/9/status: bad Uid line"), kError},
      {Error::FromErrno(ENAMETOOLONG, "readlink /proc/9/exe"), kError},
      {Error::FromErrno(ELOOP, "readlink /proc/9/exe"), kError},
      {Error::FromErrno(EINVAL, "readlink /proc/9/exe"), kError},
  };
  for (size_t step = 0; step < std::size(steps); ++step) {
    for (const auto& [err, want_in] : errors) {
      SCOPED_TRACE(std::string(steps[step].first) + ": " + err.text());
      Want want = want_in;
      if (steps[step].first == std::string("exe")) want = kAbsent;

      FakeProcSource src;
      Proc(src, 9).connections = std::vector<ConnectionStat>{Listen22()};
      steps[step].second(Proc(src, 9), err);
      const ListedProc h{9, std::make_shared<ProcHandle>()};
      ProcInfoResult r = newProcInfo(src, h, true);
      switch (want) {
        case kAbsent: {
          ASSERT_TRUE(r.pi);
          EXPECT_FALSE(r.err);
          std::vector<bool> expect(8, true);
          expect[step] = false;
          EXPECT_EQ(Present(*r.pi), expect);
          break;
        }
        case kDrop:
          EXPECT_FALSE(r.pi);
          EXPECT_FALSE(r.err);
          break;
        case kError:
          EXPECT_FALSE(r.pi);
          ASSERT_TRUE(r.err);
          EXPECT_EQ(r.err->text(), err.text());
          break;
      }
    }
  }
}

TEST(NewProcInfo, OpenFailures) {
  FakeProcSource src;
  const ListedProc h{5, std::make_shared<ProcHandle>()};
  // Not in the source at all: it ended after the listing.
  ProcInfoResult r = newProcInfo(src, h, true);
  EXPECT_FALSE(r.pi);
  EXPECT_FALSE(r.err);

  Proc(src, 5).open_error = Error::FromErrno(EIO, "open /proc/5");
  r = newProcInfo(src, h, true);
  EXPECT_FALSE(r.pi);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text(), "open /proc/5: Input/output error");

  // A folder that may not be opened: every item is as if denied.
  Proc(src, 5).open_error = Error::FromErrno(EACCES, "open /proc/5");
  r = newProcInfo(src, h, true);
  ASSERT_TRUE(r.pi);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(Present(*r.pi), std::vector<bool>(8, false));
  EXPECT_EQ(r.pi->PID, 5);
}

// The items one by one, in any order, end a record just as newProcInfo does when it reads
// it whole: with one or two items failing (each ended or failed), the outcome and the error
// are the same whatever order the items are asked for in, and the record that is built
// holds the same values.
TEST(ProcRecordReads, AnyOrderEndsAsTheWholeRead) {
  using Setter = std::function<void(FakeProc&, const Error&)>;
  // In ProcItem order.
  const std::pair<ProcItem, Setter> items[] = {
      {ProcItem::kUids, [](FakeProc& p, const Error& e) { p.uids = e; }},
      {ProcItem::kGids, [](FakeProc& p, const Error& e) { p.gids = e; }},
      {ProcItem::kGroups, [](FakeProc& p, const Error& e) { p.groups = e; }},
      {ProcItem::kCmd, [](FakeProc& p, const Error& e) { p.cmdline = e; }},
      {ProcItem::kName, [](FakeProc& p, const Error& e) { p.name = e; }},
      {ProcItem::kExe, [](FakeProc& p, const Error& e) { p.exe = e; }},
      {ProcItem::kStart, [](FakeProc& p, const Error& e) { p.create_ms = e; }},
      {ProcItem::kStat, [](FakeProc& p, const Error& e) { p.stat = e; }},
      {ProcItem::kConns, [](FakeProc& p, const Error& e) { p.connections = e; }},
  };
  const Error kinds[] = {Error::FromErrno(ESRCH, "ended"), Error::FromErrno(EIO, "failed"),
                         Error::FromErrno(EACCES, "denied")};
  // The orders a scan asks in (status and stat, then the pattern filters' items), and others.
  using Order = std::vector<ProcItem>;
  const Order first = {ProcItem::kUids, ProcItem::kGids, ProcItem::kGroups, ProcItem::kStart,
                       ProcItem::kStat};
  std::vector<Order> orders = {first};
  for (ProcItem then : {ProcItem::kName, ProcItem::kExe, ProcItem::kCmd, ProcItem::kConns}) {
    Order o = first;
    o.push_back(then);
    orders.push_back(o);
  }
  Order backwards;
  for (auto it = std::rbegin(items); it != std::rend(items); ++it) backwards.push_back(it->first);
  orders.push_back(backwards);

  const size_t n = std::size(items);
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = a; b < n; ++b) {
      for (const Error& ea : kinds) {
        for (const Error& eb : kinds) {
          FakeProcSource src;
          FakeProc& p = Proc(src, 9);
          p.connections = std::vector<ConnectionStat>{Listen22()};
          // Each failing item says which one it is.
          items[a].second(p, Error::FromErrno(ea.sys_errno(), "item " + std::to_string(a)));
          if (b != a) {
            items[b].second(p, Error::FromErrno(eb.sys_errno(), "item " + std::to_string(b)));
          }
          const ListedProc h{9, std::make_shared<ProcHandle>()};
          const ProcInfoResult whole = newProcInfo(src, h, true);
          for (size_t o = 0; o < orders.size(); ++o) {
            SCOPED_TRACE("items " + std::to_string(a) + " (" + ea.text() + ") and " +
                         std::to_string(b) + " (" + eb.text() + "), order " + std::to_string(o));
            ProcRecordReads reads(src, h);
            bool whole_so_far = true;
            for (ProcItem item : orders[o]) whole_so_far = reads.Read({item}) && whole_so_far;
            const ProcInfoResult got = reads.Finish(true);
            EXPECT_EQ(ErrText(got.err), ErrText(whole.err));
            ASSERT_EQ(got.pi != nullptr, whole.pi != nullptr);
            // A record that is built never stopped a read; one that is not built may have
            // been stopped by an item never asked for, found by Finish.
            if (got.pi) {
              EXPECT_TRUE(whole_so_far);
              EXPECT_EQ(Present(*got.pi), Present(*whole.pi));
              EXPECT_EQ(got.pi->Cmd, whole.pi->Cmd);
              EXPECT_EQ(got.pi->Bin, whole.pi->Bin);
              EXPECT_EQ(got.pi->ppid, whole.pi->ppid);
            }
          }
        }
      }
    }
  }
}

// What is never asked for is never read: an item that would fail the record fails it only
// once it is read.
TEST(ProcRecordReads, ReadsOnlyWhatIsAskedFor) {
  FakeProcSource src;
  FakeProc& p = Proc(src, 4);
  p.cmdline = Error("cmdline read");
  p.exe = Error("exe read");
  p.connections = Error("connections read");
  const ListedProc h{4, std::make_shared<ProcHandle>()};

  ProcRecordReads reads(src, h);
  ASSERT_TRUE(reads.Read({ProcItem::kUids, ProcItem::kStart, ProcItem::kName}));
  EXPECT_EQ(reads.info().UIDs->Effective.value, 1001u);
  EXPECT_EQ(reads.info().Name, "sleep");
  EXPECT_TRUE(reads.info().Start);
  EXPECT_FALSE(reads.info().GIDs);  // not asked for
  EXPECT_NE(reads.reader(), nullptr);
  // The whole record reads the rest in order, and the command line comes first.
  const ProcInfoResult r = reads.Finish(true);
  EXPECT_FALSE(r.pi);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text(), "cmdline read");

  // Without the connections asked for, Finish never reads them.
  p.cmdline = std::string("sleep 1");
  p.exe = std::string("/bin/sleep");
  ProcRecordReads again(src, h);
  const ProcInfoResult built = again.Finish(false);
  ASSERT_TRUE(built.pi);
  EXPECT_FALSE(built.err);
  EXPECT_FALSE(built.pi->Connections);
  EXPECT_EQ(built.pi->Cmd, "sleep 1");
}

// Every creation time gives a record. The clock holds about 292 years either side of 1970;
// a time beyond becomes its last (or first) whole second, so that one corrupt stat file
// cannot end the run for every other process.
TEST(NewProcInfo, CreationTime) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  using Clock = std::chrono::system_clock;
  const Clock::time_point last(seconds(9223372036));  // 2262-04-11T23:47:16Z
  const Clock::time_point first(seconds(-9223372036));
  const std::pair<int64_t, Clock::time_point> cases[] = {
      {0, Clock::time_point()},
      {1500, Clock::time_point(milliseconds(1500))},
      {-1500, Clock::time_point(milliseconds(-1500))},
      {int64_t{4102444800} * 1000, Clock::time_point(seconds(4102444800))},
      {int64_t{9223372036} * 1000, last},
      {int64_t{9223372036854}, Clock::time_point(milliseconds(9223372036854))},
      {int64_t{9223372036855}, last},
      {int64_t{9223372037} * 1000, last},
      {INT64_MAX / 1000 * 1000, last},  // what the Linux source gives for any overflow
      {INT64_MAX, last},
      {int64_t{-9223372036854}, Clock::time_point(milliseconds(-9223372036854))},
      {int64_t{-9223372036855}, first},
      {INT64_MIN, first},
  };
  for (const auto& [ms, want] : cases) {
    SCOPED_TRACE(ms);
    FakeProcSource src;
    Proc(src, 7).create_ms = ms;
    const ListedProc h{7, std::make_shared<ProcHandle>()};
    ProcInfoResult r = newProcInfo(src, h, false);
    EXPECT_FALSE(r.err);
    ASSERT_TRUE(r.pi);
    EXPECT_EQ(r.pi->Start, want);
  }
}

TEST(NewProcConn, ConvertsEntries) {
  auto conn = newProcConn(Listen22());
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->Local, "0.0.0.0");
  EXPECT_EQ(conn->Remote, "0.0.0.0");
  EXPECT_EQ(conn->LocalPort, 22);
  EXPECT_EQ(conn->RemotePort, 0);
  EXPECT_EQ(conn->ConnectionType, "STREAM");
  EXPECT_EQ(conn->Status, "LISTEN");
  EXPECT_EQ(conn->connStat.fd, 3u);

  ConnectionStat c = Listen22();
  c.status = "NONE";
  EXPECT_FALSE(newProcConn(c));
  c.status = "none";  // only the exact text rejects
  EXPECT_TRUE(newProcConn(c));

  c = Listen22();
  c.type = 1 | 0x800;  // a flag bit makes the type unknown
  // An empty status is stored as a present empty string; only the exact text NONE has a special
  // meaning.
  c.status = "";
  c.laddr.port = 70000;  // ports keep their low 16 bits
  conn = newProcConn(c);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->ConnectionType, "");
  EXPECT_EQ(conn->Status, "");
  // 70000 - 65536 = 4464 is the port that remains.
  EXPECT_EQ(conn->LocalPort, 70000 & 0xFFFF);

  c = Listen22();
  // A Unix-domain entry: its ports stay absent although the numbers are 0, because only families 2
  // and 10 get ports. The empty addresses are left absent instead of becoming empty strings.
  c.family = 1;
  c.laddr = {"", 0};
  c.raddr = {"", 0};
  c.status = "CONNECTED";
  c.type = 5;
  conn = newProcConn(c);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->Local);
  EXPECT_FALSE(conn->Remote);
  EXPECT_FALSE(conn->LocalPort);
  EXPECT_FALSE(conn->RemotePort);
  EXPECT_EQ(conn->ConnectionType, "SEQPACKET");
}

TEST(NewProcConn, TypeNames) {
  // The last four have no row of their own. 0x801 combines two listed numbers, 0x800 and 1, and
  // still has no name because the lookup does not take flags apart.
  const std::pair<uint32_t, std::string> types[] = {
      {1, "STREAM"}, {2, "DGRAM"},   {3, "RAW"},          {4, "RDM"},           {5, "SEQPACKET"},
      {6, "DCCP"},   {10, "PACKET"}, {0x800, "NONBLOCK"}, {0x80000, "CLOEXEC"}, {0, ""},
      {7, ""},       {0x801, ""},    {0x80001, ""},
  };
  for (const auto& [type, name] : types) {
    SCOPED_TRACE(type);
    ConnectionStat c = Listen22();
    c.type = type;
    EXPECT_EQ(newProcConn(c)->ConnectionType, name);
  }
  // Fails when a row is added to connType, as a reminder to extend the list above.
  EXPECT_EQ(connType.size(), 9u);
}

TEST(ConnsToProcConns, KeepsEveryAcceptedEntryOnce) {
  EXPECT_FALSE(connsToProcConns({}));

  ConnectionStat none = Listen22();
  none.status = "NONE";
  EXPECT_FALSE(connsToProcConns({none, none}));  // all rejected: absent, not empty

  std::vector<ConnectionStat> in;
  // Every fifth entry is rejected: 100 of the 500 go and 400 must remain. The fd serves as each
  // entry's identity.
  for (uint32_t i = 0; i < 500; ++i) {
    ConnectionStat c = Listen22();
    c.fd = i;
    if (i % 5 == 0) c.status = "NONE";
    in.push_back(c);
  }
  auto out = connsToProcConns(in);
  ASSERT_TRUE(out);
  std::vector<uint32_t> fds;
  for (const auto& c : *out) fds.push_back(c->connStat.fd);
  // Sorting makes the comparison independent of the order in which the results arrive, while a
  // lost or doubled entry still shows as a difference.
  std::sort(fds.begin(), fds.end());
  std::vector<uint32_t> want;
  for (uint32_t i = 0; i < 500; ++i) {
    if (i % 5 != 0) want.push_back(i);
  }
  EXPECT_EQ(fds, want);
}

TEST(IdLookup, FindsAccountsAndGroupsByNumber) {
  testing::TestDir dir;
  dir.Write("passwd",
            "# comment\nroot:x:0:0:root:/root:/bin/bash\n"
            "svc:x:4294967294:65534::/nonexistent:/bin/false\n");
  dir.Write("group", "root:x:0:\nwheel:x:10:svc\n");
  constexpr uint32_t kNoEntry = 12345;  // an ID with no entry, so no fallback account applies
  AccountDb db = testing::MakeDb(dir, kNoEntry);
  EXPECT_EQ(UID{0}.String(db), "root");
  EXPECT_EQ(UID{4294967294u}.String(db), "svc");
  EXPECT_EQ(UID{4294967294u}.ToNative(db)->home, "/nonexistent");
  // No line in passwd has the number 1000; String passes the failed lookup on as an absent name
  // and does not fall back to the digits.
  EXPECT_FALSE(UID{1000}.ToNative(db));
  EXPECT_FALSE(UID{1000}.String(db));
  EXPECT_EQ(GID{10}.String(db), "wheel");
  EXPECT_EQ(GID{10}.ToNative(db)->gid, 10u);
  EXPECT_FALSE(GID{11}.String(db));

  // With neither passwd nor group in the directory, even ID 0 has no name: root is not built in,
  // and the lookup gives an absent value.
  const testing::TestDir empty;
  AccountDb missing = testing::MakeDb(empty, kNoEntry);
  EXPECT_FALSE(UID{0}.String(missing));
  EXPECT_FALSE(GID{0}.String(missing));
}

}  // namespace
}  // namespace vantrel
