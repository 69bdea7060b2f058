// The selection options applied by the scan, over fixture trees in the layout of the process
// file system read by the Linux source.
#include "scan/selectors.h"

#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "linux/linux_proc_source.h"
#include "linux/pty_instance.h"
#include "scan/scan.h"
#include "support/fake_proc_source.h"
#include "support/fake_system.h"
#include "support/recording_logger.h"
#include "support/survey_proc_tree.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using testing::FixtureProc;
using testing::ProcTree;

// No entry has UID 5555, the value of kNoAccount, so selectors given that number must work without
// a name.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000::/home/alice:/bin/sh\n"
    "redis:x:998:998::/var/lib/redis:/usr/sbin/nologin\n";

// Linux device numbers as the stat file gives them: the major number from bit 8 up, the minor in
// the low byte. Major 136 is the first of the pseudo-terminals, so (136 << 8) | 1 is 34817.
constexpr int32_t kPts1 = (136 << 8) | 1;  // pts/1
// Major 4 holds the virtual consoles: (4 << 8) | 2 is 1026.
constexpr int32_t kTty2 = (4 << 8) | 2;    // tty2
constexpr uint32_t kNoAccount = 5555;      // a UID and GID no account has

// One value for the whole set; the first entry is the real ID, the second the effective one.
std::array<uint32_t, 4> Ids(uint32_t id) { return {id, id, id, id}; }

RegexArg Re(const char* text) {
  RegexArg r;
  EXPECT_EQ(r.UnmarshalFlag(text), std::nullopt) << text;
  return r;
}

// "0::" begins the line of the unified hierarchy in a process's cgroup file. Lines of the older
// hierarchies have a nonzero number and name their controllers.
std::string Cgroup(std::string_view path) { return "0::" + std::string(path) + "\n"; }

// The devpts instance the program sees, as a mountinfo line writes a device ("0:24"); a
// device no instance has where none is mounted at /dev/pts.
std::string OwnPtsDevice() {
  const std::optional<uint64_t> dev = OwnPtyInstance("/dev/pts");
  if (!dev) return "4095:1048575";
  return std::to_string(major(*dev)) + ":" + std::to_string(minor(*dev));
}

// A process that holds its controlling terminal open on descriptor 0 (through a link whose text
// is `path`), a file of the mount of the fixture's own file system, which its mountinfo shows
// as a mount of `fstype` with the device `device`.
void OnTerminal(FixtureProc& p, const std::string& path, const std::string& device,
                const std::string& fstype = "devpts") {
  const auto tty = static_cast<uint32_t>(p.tty_nr);
  p.fd0 = path;
  p.fd0_device = makedev((tty >> 8) & 0xfff, (tty & 0xff) | ((tty >> 12) & 0xfff00));
  p.fdinfo0 = "pos:\t0\nflags:\t0100002\nmnt_id:\t29\nino:\t4\n";
  p.mountinfo = "1 0 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n@MNT@ 1 " + device +
                " / /dev/pts rw,nosuid,noexec shared:4 - " + fstype + " " + fstype +
                " rw,mode=620,ptmxmode=000\n";
}

// A small process table: an init, a service, a user's login session on pts/1 with a job of
// two processes (one a zombie), a service of its own user, a stopped process of a UID that no
// account has on tty2, and one whose real and effective UIDs differ.
struct Table {
  static std::vector<FixtureProc> Procs() {
    auto proc = [](int32_t pid, const char* name, uint32_t uid, int32_t ppid, int32_t pgrp,
                   int32_t session, int32_t tty, char state, std::string_view cgroup) {
      FixtureProc p;
      p.pid = pid;
      p.name = name;
      p.uids = p.gids = Ids(uid);
      p.ppid = ppid;
      p.pgrp = pgrp;
      p.session = session;
      p.tty_nr = tty;
      p.state = state;
      p.cgroup = Cgroup(cgroup);
      p.start_ticks = static_cast<uint64_t>(pid) * 10;
      return p;
    };
    std::vector<FixtureProc> out = {
        proc(1, "init", 0, 0, 1, 1, 0, 'S', "/init.scope"),
        proc(100, "sshd", 0, 1, 100, 100, 0, 'S', "/system.slice/ssh.service"),
        proc(200, "bash", 1000, 100, 200, 200, kPts1, 'S',
             "/user.slice/user-1000.slice/session-3.scope"),
        proc(201, "worker", 1000, 200, 201, 200, kPts1, 'R',
             "/user.slice/user-1000.slice/session-3.scope"),
        proc(202, "worker", 1000, 200, 201, 200, 0, 'Z',
             "/user.slice/user-1000.slice/session-3.scope"),
        proc(300, "redis-server", 998, 1, 300, 300, 0, 'S', "/system.slice/redis-server.service"),
        proc(400, "stray", kNoAccount, 1, 400, 400, kTty2, 'T', "/system.slice/stray.service"),
        proc(500, "helper", 0, 1, 500, 500, 0, 'D',
             "/user.slice/user-1000.slice/user@1000.service/app.slice/nginx.service"),
    };
    out.back().uids = {0, 1000, 0, 1000};  // real root, effective alice
    OnTerminal(out[2], "/dev/pts/1", OwnPtsDevice());
    OnTerminal(out[3], "/dev/pts/1", OwnPtsDevice());
    return out;
  }
};

class SelectorScan : public ::testing::Test {
 protected:
  SelectorScan()
      : accounts_(AccountDbOptions{files_.Write("passwd", kPasswd), "/nonexistent", 0, {}, {}}) {
    filters.ForceAllowRoot = true;
    tree.WriteFile("self/cgroup", "0::/user.slice/user-0.slice/session-1.scope\n");
  }

  // Called by the tests that want the table; the others add a few processes of their own, so the
  // constructor leaves the tree without any.
  void AddTable() {
    for (const FixtureProc& p : Table::Procs()) tree.AddProcess(p);
  }

  // The sorted PIDs the scan selects; a scan that fails any record fails the test.
  std::vector<int32_t> Scan(bool debug = true) {
    ScanResult r = ScanWithErrors(debug);
    EXPECT_EQ(r.err, std::nullopt) << r.err->text();
    return Sorted(r);
  }

  ScanResult ScanWithErrors(bool debug = true) {
    LinuxProcSourceOptions o;
    o.root = tree.root();
    o.check_liveness = false;
    o.container_markers = {};
    LinuxProcSource source(o);
    log = std::make_unique<testing::RecordingLogger>(debug);
    return getFilteredProcs(filter, *log, source, sys_, accounts_, review_list);
  }

  static std::vector<int32_t> Sorted(const ScanResult& r) {
    std::vector<int32_t> pids;
    if (r.procs) {
      for (const auto& pi : *r.procs) pids.push_back(pi->PID);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  // The debug lines of the last scan that drop `pid` or add it.
  std::vector<std::string> LinesAbout(int32_t pid) const {
    // The ';' keeps PID 1 apart from PID 100. It also passes over a line that ends in "those of
    // PID 50.", which is about another process.
    const std::string key = "PID " + std::to_string(pid) + ";";
    const std::string added = "Adding PID " + std::to_string(pid) + " ";
    std::vector<std::string> out;
    for (const std::string& m : log->messages(LogLevel::kDebug)) {
      if (m.find(key) != std::string::npos || m.find(added) != std::string::npos) {
        out.push_back(m);
      }
    }
    return out;
  }

  // Compares the whole line. It is for messages that LinesAbout does not find, because no ';'
  // follows their PID.
  bool Logged(const std::string& line) const {
    const auto msgs = log->messages(LogLevel::kDebug);
    return std::find(msgs.begin(), msgs.end(), line) != msgs.end();
  }

  testing::TestDir files_;
  AccountDb accounts_;
  testing::FakeSystem sys_;
  ProcTree tree;
  Filters filters;
  ScanFilter filter{filters};
  std::unique_ptr<testing::RecordingLogger> log;
  const ReviewedProcs* review_list = nullptr;  // --reviewed
};

// Every PID of Table in ascending order, as Scan returns them; a process added there must be added
// here.
const std::vector<int32_t> kAll = {1, 100, 200, 201, 202, 300, 400, 500};

// One scan per selector over the same table, with the kept PIDs and, for most cases, the one line
// about a process that is dropped. Giving several values widens a selector, while giving several
// selectors narrows the result.
TEST_F(SelectorScan, EachSelectorKeepsWhatMatchesAnyOfItsValues) {
  AddTable();
  struct Case {
    const char* name;
    std::function<void(Selectors&)> set;
    std::vector<int32_t> want;
    // One process the selector drops, and its line.
    int32_t dropped;
    std::string line;
  };
  const std::string kPrefix = "getFilteredProcs: Filtering PID ";
  const std::vector<Case> cases = {
      {"none", [](Selectors&) {}, kAll, 0, ""},
      {"parent",
       [](Selectors& s) { s.parent = {{200}}; },
       {201, 202},
       100,
       kPrefix + "100; parent PID 1 is not selected (or could not be determined)."},
      {"parents",
       [](Selectors& s) {
         // The parent of 200 is 100, and 201 and 202 have 200, so each of the three matches one of
         // the two values. Only the direct parent counts here, not the whole line of ancestors.
         s.parent = {{100, 200}};
       },
       {200, 201, 202},
       0,
       ""},
      {"parent 0: what the kernel starts", [](Selectors& s) { s.parent = {{0}}; }, {1}, 0, ""},
      {"process group",
       [](Selectors& s) { s.pgroup = {{201}}; },
       {201, 202},
       200,
       kPrefix + "200; process group 200 is not selected (or could not be determined)."},
      {"session",
       [](Selectors& s) {
         s.session = {{200, 300}};
       },
       {200, 201, 202, 300},
       1,
       kPrefix + "1; session 1 is not selected (or could not be determined)."},
      {"terminal",
       [](Selectors& s) { s.terminal = {{"pts/1"}}; },
       {200, 201},
       202,
       kPrefix + "202; terminal '(none)' is not selected (or could not be determined)."},
      {"terminals",
       [](Selectors& s) {
         // 200 and 201 sit on pts/1 and 400 on tty2. 100 has device number 0, which names no
         // terminal, and is reported as '(none)' and not as unknown.
         s.terminal = {{"tty2", "pts/1"}};
       },
       {200, 201, 400},
       100,
       kPrefix + "100; terminal '(none)' is not selected (or could not be determined)."},
      {"effective UID",
       [](Selectors& s) { s.uid = {{1000}}; },
       {200, 201, 202, 500},
       300,
       kPrefix + "300; effective UID 998 is not selected (or could not be determined)."},
      {"real UID",
       [](Selectors& s) { s.ruid = {{1000}}; },
       {200, 201, 202},
       500,
       kPrefix + "500; real UID 0 is not selected (or could not be determined)."},
      {"UID without an account", [](Selectors& s) { s.uid = {{kNoAccount}}; }, {400}, 0, ""},
      {"real GID",
       [](Selectors& s) {
         // 300 has group 998 and 400 has 5555, a number without an account: the selector compares
         // numbers, not names.
         s.gid = {{998, kNoAccount}};
       },
       {300, 400},
       1,
       kPrefix + "1; real GID 0 is not selected (or could not be determined)."},
      {"zombie",
       [](Selectors& s) { s.state = *ParseRunStates("Z"); },
       {202},
       201,
       kPrefix + "201; run state 'R' is not selected (or could not be determined)."},
      {"states", [](Selectors& s) { s.state = *ParseRunStates("RTD"); }, {201, 400, 500}, 0, ""},
      {"cgroup",
       [](Selectors& s) { s.cgroup = Re("^/system\\.slice/"); },
       {100, 300, 400},
       1,
       kPrefix + "1; cgroup path '/init.scope' does not match filter or could not be determined."},
      {"service",
       [](Selectors& s) { s.unit = {{"redis-server.service"}}; },
       {300},
       100,
       kPrefix + "100; unit 'ssh.service' is not selected (or could not be determined)."},
      {"scope, and a service of a user's manager is no host unit",
       [](Selectors& s) {
         s.unit = {{"session-3.scope", "nginx.service"}};
       },
       {200, 201, 202},
       500,
       kPrefix + "500; unit 'user@1000.service' is not selected (or could not be determined)."},
      {"every selector must pass",
       [](Selectors& s) {
         // The session alone would give 200, 201 and 202. The last is a zombie, in state 'Z', and
         // falls to the state; its effective UID would have passed, so that is the reason it must
         // show.
         s.session = {{200}};
         s.state = *ParseRunStates("RS");
         s.uid = {{1000}};
       },
       {200, 201},
       202,
       kPrefix + "202; run state 'Z' is not selected (or could not be determined)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the selectors of the case before, which would otherwise add up in the shared filter.
    filter.selectors = {};
    c.set(filter.selectors);
    EXPECT_EQ(Scan(), c.want);
    // A PID of 0 marks a case that checks only the list. Otherwise the line must be the single one
    // about that process.
    if (c.dropped != 0) {
      EXPECT_EQ(LinesAbout(c.dropped), std::vector<std::string>{c.line});
    }
  }
}

// A user's own devpts instance, mounted in a user and mount namespace of hers, has a pts/1 with
// the numbers of the host's: a terminal's name selects only the terminal of the instance the
// program sees, told by the mount of the descriptor the process holds the terminal on. Where
// that cannot be told, root's run leaves the process out; an ordinary user's keeps it.
TEST_F(SelectorScan, APseudoTerminalOfAnotherDevptsInstanceIsNotSelected) {
  auto add = [&](int32_t pid, std::optional<std::string> path, const std::string& device,
                 const std::string& fstype = "devpts", std::optional<dev_t> held = std::nullopt) {
    FixtureProc p;
    p.pid = pid;
    p.tty_nr = kPts1;
    if (path) OnTerminal(p, *path, device, fstype);
    if (held) p.fd0_device = held;
    tree.AddProcess(p);
  };
  add(70, "/dev/pts/1", OwnPtsDevice());
  add(71, "/dev/pts/1", "0:999");                 // the user's own instance
  add(72, std::nullopt, "");                      // no descriptor on its terminal
  add(73, "/dev/pts/11", OwnPtsDevice());         // a descriptor on another terminal
  add(74, "/dev/pts/1", OwnPtsDevice(), "fuse");  // a file system made to look like one
  // A terminal of our instance other than its controlling one, reached through a path that
  // ends in the controlling one's number (a bind mount of the user's).
  add(75, "/run/b/1", OwnPtsDevice(), "devpts", makedev(136, 7));
  filter.selectors.terminal = {{"pts/1"}};
  EXPECT_EQ(Scan(), std::vector<int32_t>{70});
  EXPECT_EQ(LinesAbout(71), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 71; terminal 'pts/1' belongs to "
                                "another devpts instance than ours."});
  for (int32_t pid : {72, 73, 74, 75}) {
    SCOPED_TRACE(pid);
    const std::vector<std::string> lines = LinesAbout(pid);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("getFilteredProcs: Filtering PID " + std::to_string(pid) +
                                 "; terminal 'pts/1' cannot be told to belong to our devpts "
                                 "instance: ",
                             0),
              0u)
        << lines[0];
  }
  sys_.euid = 1000;
  filters.ForceAllowNonRoot = true;
  EXPECT_EQ(Scan(), (std::vector<int32_t>{70, 72, 73, 74, 75}));
}

// A number the process files do not give is no match for any value: a process whose stat
// file holds no number where its parent, group and session stand (its owner can make the
// command name look like more fields) is never selected by them, and the debug line says
// that the value could not be determined.
TEST_F(SelectorScan, ANumberThatCannotBeReadSelectsNothing) {
  FixtureProc known;
  known.pid = 20;
  known.ppid = 7;
  known.pgrp = 8;
  known.session = 9;
  tree.AddProcess(known);
  FixtureProc odd = known;
  odd.pid = 13;
  tree.AddProcess(odd);
  std::string stat = ProcTree::StatText(odd);
  const std::string numbers = " 7 8 9 ";
  ASSERT_NE(stat.find(numbers), std::string::npos);
  tree.WriteFile("13/stat", stat.replace(stat.find(numbers), numbers.size(), " 0x7 8.0 nine "));

  ASSERT_EQ(Scan(), (std::vector<int32_t>{13, 20}));
  const struct {
    const char* what;
    std::function<void(Selectors&)> set;
  } cases[] = {
      {"parent PID", [](Selectors& s) { s.parent = {{7}}; }},
      {"process group", [](Selectors& s) { s.pgroup = {{8}}; }},
      {"session", [](Selectors& s) { s.session = {{9}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    filter.selectors = {};
    c.set(filter.selectors);
    EXPECT_EQ(Scan(), std::vector<int32_t>{20});
    EXPECT_EQ(LinesAbout(13), std::vector<std::string>{
                                  "getFilteredProcs: Filtering PID 13; " + std::string(c.what) +
                                  " (?) is not selected (or could not be determined)."});
  }
}

// The same for the IDs of a process whose status file may not be read: its record has none.
TEST(SelectorsOfIds, AnIdThatCannotBeReadSelectsNothing) {
  testing::FakeProcSource source;
  source.At(20).start_ticks = 100;
  testing::FakeProc& hidden = source.At(13);
  hidden.start_ticks = 100;
  hidden.uids = testing::PermissionDenied();
  hidden.gids = testing::PermissionDenied();
  testing::TestDir files;
  AccountDb accounts(AccountDbOptions{files.Write("passwd", kPasswd), "/nonexistent", 0, {}, {}});
  testing::FakeSystem sys;
  Filters filters;
  ScanFilter filter{filters};
  filters.ForceAllowRoot = true;
  auto scan = [&](testing::RecordingLogger& log) {
    ScanResult r = getFilteredProcs(filter, log, source, sys, accounts);
    EXPECT_EQ(r.err, std::nullopt) << r.err->text();
    std::vector<int32_t> pids;
    if (r.procs) {
      for (const auto& pi : *r.procs) pids.push_back(pi->PID);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  };
  testing::RecordingLogger unfiltered(/*debug=*/true);
  ASSERT_EQ(scan(unfiltered), (std::vector<int32_t>{13, 20}));
  const struct {
    const char* what;
    std::function<void(Selectors&)> set;
  } cases[] = {
      {"effective UID", [](Selectors& s) { s.uid = {{1000}}; }},
      {"real UID", [](Selectors& s) { s.ruid = {{1000}}; }},
      {"real GID", [](Selectors& s) { s.gid = {{1000}}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    filter.selectors = {};
    c.set(filter.selectors);
    testing::RecordingLogger log(/*debug=*/true);
    EXPECT_EQ(scan(log), std::vector<int32_t>{20});
    const std::string line = "getFilteredProcs: Filtering PID 13; " + std::string(c.what) +
                             " (?) is not selected (or could not be determined).";
    const auto lines = log.messages(LogLevel::kDebug);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

TEST_F(SelectorScan, TreeFollowsParentsThroughProcessesOtherFiltersDrop) {
  auto add = [&](int32_t pid, const char* name, int32_t ppid) {
    FixtureProc p;
    p.pid = pid;
    p.name = name;
    p.ppid = ppid;
    tree.AddProcess(p);
  };
  // Three generations under 10, the middle one named otherwise; 13 and 14 are a branch of
  // their own beside it, and 12's name is also taken by an unrelated 15.
  add(10, "top", 1);
  add(11, "middle", 10);
  add(12, "leaf", 11);
  add(13, "top", 1);
  add(14, "leaf", 13);
  add(15, "leaf", 1);
  filters.FilterName = Re("^(top|leaf)$");
  filter.selectors.tree = {{10}};
  EXPECT_EQ(Scan(), (std::vector<int32_t>{10, 12}));
  EXPECT_EQ(LinesAbout(11), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 11; name 'middle' does not match "
                                "filter or could not be determined."});
  EXPECT_EQ(LinesAbout(14), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 14; PID is not in the tree of a "
                                "selected process."});
  // Dropped by an explicit exclusion instead, the middle one still links its child.
  filters.FilterName.reset();
  filters.ExcludePids = std::vector<int32_t>{11};
  filter.selectors.tree = {{10, 13}};
  EXPECT_EQ(Scan(), (std::vector<int32_t>{10, 12, 13, 14}));
  // The tree of a process that is not listed holds nothing.
  filter.selectors.tree = {{99}};
  EXPECT_EQ(Scan(), std::vector<int32_t>{});
}

TEST_F(SelectorScan, NewestAndOldestPickFromWhatPassedEverythingElse) {
  auto add = [&](int32_t pid, uint64_t ticks, const char* name) {
    FixtureProc p;
    p.pid = pid;
    p.start_ticks = ticks;
    p.name = name;
    tree.AddProcess(p);
  };
  add(20, 500, "job");
  add(21, 400, "job");
  add(22, 500, "job");
  add(23, 400, "job");
  add(24, 900, "other");  // the newest of all, but no job
  filters.FilterName = Re("^job$");
  struct Case {
    StartPick pick;
    std::vector<int32_t> want;
  };
  // Equal starts: the newest is the greater PID, the oldest the smaller.
  for (const Case& c : {Case{StartPick::kNewest, {22}}, Case{StartPick::kOldest, {21}}}) {
    filter.selectors.pick = c.pick;
    EXPECT_EQ(Scan(), c.want);
  }
  EXPECT_EQ(LinesAbout(20),
            std::vector<std::string>{"getFilteredProcs: Filtering PID 20; it is not the oldest "
                                     "of the selected processes."});
  // Only the kept one is added, after the pick.
  ASSERT_EQ(LinesAbout(21).size(), 1u);
  EXPECT_EQ(LinesAbout(21)[0].rfind("getFilteredProcs: Adding PID 21 (name 'job'", 0), 0u);

  // The pick comes after the review.
  std::vector<ReviewedProcs::Entry> listed = {{20, ProcTree::kBootTime + 5}};
  ReviewedProcs reviewed(listed);
  LinuxProcSourceOptions o;
  o.root = tree.root();
  o.check_liveness = false;
  o.container_markers = {};
  LinuxProcSource source(o);
  testing::RecordingLogger rlog;
  ScanResult r = getFilteredProcs(filter, rlog, source, sys_, accounts_, &reviewed);
  ASSERT_TRUE(r.procs);
  ASSERT_EQ(r.procs->size(), 1u);
  EXPECT_EQ(r.procs->front()->PID, 20);
}

// The processes the pick passes over, by PID.
std::function<bool(const ProcTarget&)> PidsAmong(std::vector<int32_t> pids) {
  return [pids = std::move(pids)](const ProcTarget& proc) {
    return std::find(pids.begin(), pids.end(), proc.pid) != pids.end();
  };
}

// The program and its ancestors match a pattern on the command line easily, and the program is
// always the newest process: the pick passes over them, and leaves them out of the selection.
TEST_F(SelectorScan, ThePickPassesOverTheProcessesNeverPicked) {
  for (int32_t pid : {30, 31, 32, 33}) {
    FixtureProc p;
    p.pid = pid;
    p.start_ticks = 100 + static_cast<uint64_t>(pid);
    p.name = "job";
    tree.AddProcess(p);
  }
  filters.FilterName = Re("^job$");
  struct Case {
    StartPick pick;
    std::vector<int32_t> never;
    std::vector<int32_t> want;
  };
  const std::vector<Case> cases = {
      {StartPick::kNewest, {33}, {32}},            // the program itself is the newest
      {StartPick::kNewest, {33, 32}, {31}},        // and its parent the next
      {StartPick::kOldest, {30}, {31}},            // an ancestor is the oldest
      {StartPick::kNewest, {30, 31, 32, 33}, {}},  // nothing else: nothing is picked
  };
  for (const Case& c : cases) {
    filter.selectors.pick = c.pick;
    filter.selectors.never_picked = PidsAmong(c.never);
    EXPECT_EQ(Scan(), c.want) << "never picked: " << c.never.size();
  }
  EXPECT_EQ(LinesAbout(33),
            std::vector<std::string>{"getFilteredProcs: Filtering PID 33; it is not the newest "
                                     "of the selected processes."});
}

// Any user can start a process that wins a pick by its start, so a root run that signals
// picks only among one user's processes; a run that only looks, or an ordinary user's (who
// can signal no one else's anyway), picks as before.
TEST_F(SelectorScan, ARootSignalRunRefusesToPickAmongSeveralUsers) {
  auto add = [&](int32_t pid, uint64_t ticks, uint32_t uid) {
    FixtureProc p;
    p.pid = pid;
    p.start_ticks = ticks;
    p.name = "job";
    p.uids = Ids(uid);
    tree.AddProcess(p);
  };
  add(40, 100, 998);
  add(41, 200, 998);
  add(42, 50, 1000);         // forked early by alice: the oldest
  add(43, 300, kNoAccount);  // and the newest, of a UID no account has
  add(44, 10, 1001);         // the program's own ancestor, never picked: not counted
  filters.FilterName = Re("^job$");
  filter.selectors.never_picked = PidsAmong({44});
  struct Case {
    const char* name;
    StartPick pick;
    bool signals;
    uint32_t euid;
    std::optional<std::vector<uint32_t>> uid;
    std::vector<int32_t> want;
    const char* refused;
  };
  const std::vector<Case> cases = {
      {"oldest of three users",
       StartPick::kOldest,
       true,
       0,
       std::nullopt,
       {},
       "--oldest would choose among processes of 3 users: add -u, --uid or --ruid"},
      {"newest of three users",
       StartPick::kNewest,
       true,
       0,
       std::nullopt,
       {},
       "--newest would choose among processes of 3 users: add -u, --uid or --ruid"},
      {"one user's", StartPick::kOldest, true, 0, std::vector<uint32_t>{998}, {40}, nullptr},
      {"a run that only looks", StartPick::kOldest, false, 0, std::nullopt, {42}, nullptr},
      {"an ordinary user's run", StartPick::kNewest, true, 1000, std::nullopt, {43}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    filter.selectors.pick = c.pick;
    filter.signals = c.signals;
    filter.selectors.uid = c.uid;
    filters.ForceAllowNonRoot = c.euid != 0;
    sys_.euid = c.euid;
    ScanResult r = ScanWithErrors();
    if (c.refused) {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err->text(), c.refused);
      EXPECT_FALSE(r.procs);
    } else {
      EXPECT_EQ(r.err, std::nullopt) << r.err->text();
      EXPECT_EQ(Sorted(r), c.want);
    }
  }
}

TEST_F(SelectorScan, PidfilesNameOnlyTheirOwnersProcessesWhenAsked) {
  AddTable();
  struct Case {
    const char* name;
    std::vector<PidfileEntry> entries;
    std::vector<int32_t> want;
  };
  const std::vector<Case> cases = {
      {"root's file names anyone's process", {{"/run/w.pid", 201, std::nullopt}}, {201}},
      {"a service's own file names the service", {{"/run/redis/redis.pid", 300, 998}}, {300}},
      {"a user's file naming another's process", {{"/home/alice/x.pid", 300, 1000}}, {}},
      // Real and saved UID root's, effective alice's: alice herself could not signal it.
      {"an effective UID alone is not the owner's", {{"/home/alice/h.pid", 500, 1000}}, {}},
      {"another file may still name it",
       {{"/home/alice/x.pid", 300, 1000}, {"/run/redis/redis.pid", 300, 998}},
       {300}},
      {"several files",
       {{"/run/a.pid", 1, std::nullopt}, {"/run/b.pid", 202, std::nullopt}},
       {1, 202}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    filter.selectors.pidfile = c.entries;
    EXPECT_EQ(Scan(), c.want);
    // Without the debug log only the named processes are read: the same selection.
    EXPECT_EQ(Scan(/*debug=*/false), c.want);
  }
  filter.selectors.pidfile = {{{"/home/alice/x.pid", 300, 1000}}};
  Scan();
  EXPECT_EQ(LinesAbout(300),
            std::vector<std::string>{"getFilteredProcs: Filtering PID 300; PID file "
                                     "'/home/alice/x.pid' belongs to UID 1000 and may only select "
                                     "that user's processes."});
  EXPECT_EQ(LinesAbout(1), std::vector<std::string>{"getFilteredProcs: Filtering PID 1; PID is "
                                                    "not named by a selected PID file."});
}

// As root, root's own trusted PID file and --unit name their processes exactly: what they
// name is selected whoever owns it, without -R; the other filters and selectors still apply,
// and the root rule keeps its meaning for everything else (and for a caller that is not root).
TEST_F(SelectorScan, RootsPidfilesAndUnitsNameRootsProcessesExactly) {
  AddTable();
  filters.ForceAllowRoot = false;
  struct Case {
    const char* name;
    std::function<void(Filters&, ScanFilter&)> set;
    std::vector<int32_t> want;
  };
  const std::vector<Case> cases = {
      {"root's PID file names root's daemon",
       [](Filters&, ScanFilter& f) {
         f.selectors.pidfile = {{{"/run/sshd.pid", 100, std::nullopt}}};
       },
       {100}},
      {"a service's PID file does not",
       [](Filters&, ScanFilter& f) {
         f.selectors.pidfile = {{{"/run/redis/x.pid", 100, 998}}};
       },
       {}},
      {"the unit's root process",
       [](Filters&, ScanFilter& f) { f.selectors.unit = {{"ssh.service"}}; },
       {100}},
      {"the other filters still apply",
       [](Filters& fs, ScanFilter& f) {
         f.selectors.unit = {{"ssh.service"}};
         fs.FilterName = Re("^nginx$");
       },
       {}},
      {"with both, each still applies",
       [](Filters&, ScanFilter& f) {
         f.selectors.unit = {{"ssh.service"}};
         f.selectors.pidfile = {{{"/run/init.pid", 1, std::nullopt}}};
       },
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    filter.selectors = Selectors{};
    filters.FilterName.reset();
    c.set(filters, filter);
    EXPECT_EQ(Scan(), c.want);
    EXPECT_EQ(Scan(/*debug=*/false), c.want);
  }
  // Root's processes outside the unit are left out by the root rule, which says so.
  filter.selectors = Selectors{};
  filters.FilterName.reset();
  filter.selectors.unit = {{"ssh.service"}};
  Scan();
  EXPECT_EQ(LinesAbout(1),
            std::vector<std::string>{"getFilteredProcs: Filtering PID 1; EUID is root user."});
  // A caller that is not root (with -r) gets no such exception.
  sys_.uid = sys_.euid = 1000;
  filters.ForceAllowNonRoot = true;
  filter.selectors.unit.reset();
  filter.selectors.pidfile = {{{"/run/sshd.pid", 100, std::nullopt}}};
  EXPECT_EQ(Scan(), std::vector<int32_t>{});
}

// A run that tells of root's processes left out counts those that only the root rule kept
// from the selection: every other filter, selector, the review and the pick decide on them,
// quietly, since the root rule's line is all the log says of each.
TEST_F(SelectorScan, RootsProcessesLeftOutAreCountedWhenTheRunTellsOfThem) {
  AddTable();
  filters.ForceAllowRoot = false;
  filter.count_root_left_out = true;
  filters.FilterName = Re("^(init|sshd|bash)$");
  ScanResult r = ScanWithErrors();
  EXPECT_EQ(r.err, std::nullopt);
  EXPECT_EQ(Sorted(r), std::vector<int32_t>{200});
  EXPECT_EQ(r.root_left_out, 2u);
  EXPECT_EQ(LinesAbout(1),
            std::vector<std::string>{"getFilteredProcs: Filtering PID 1; EUID is root user."});
  EXPECT_EQ(ScanWithErrors(/*debug=*/false).root_left_out, 2u);

  // What another filter or selector drops is not counted.
  filter.selectors.session = {{100}};
  EXPECT_EQ(ScanWithErrors().root_left_out, 1u);  // sshd; init is of session 1
  filter.selectors = Selectors{};

  // The pick: one of root's counts only when it would have been picked over what was kept.
  filter.selectors.pick = StartPick::kNewest;  // bash (200) started last
  EXPECT_EQ(ScanWithErrors().root_left_out, 0u);
  filter.selectors.pick = StartPick::kOldest;  // init (1) first
  EXPECT_EQ(ScanWithErrors().root_left_out, 1u);
  filter.selectors.tree = {{100}};  // sshd's tree: sshd and bash; sshd is the older
  EXPECT_EQ(ScanWithErrors().root_left_out, 1u);
  filter.selectors = Selectors{};

  // The review: only what it lists, as it is.
  filters.ForceAllowRoot = true;
  std::optional<std::chrono::system_clock::time_point> start100;
  const ScanResult all = ScanWithErrors();
  ASSERT_TRUE(all.procs);
  for (const auto& pi : *all.procs) {
    if (pi->PID == 100) start100 = pi->Start;
  }
  ASSERT_TRUE(start100);
  const int64_t secs =
      std::chrono::floor<std::chrono::seconds>(*start100).time_since_epoch().count();
  const ReviewedProcs review({{100, secs}});
  review_list = &review;
  filters.ForceAllowRoot = false;
  EXPECT_EQ(ScanWithErrors().root_left_out, 1u);
  review_list = nullptr;

  // Nothing is counted when root's processes are allowed, or when the run does not tell.
  filters.ForceAllowRoot = true;
  EXPECT_EQ(ScanWithErrors().root_left_out, 0u);
  filters.ForceAllowRoot = false;
  filter.count_root_left_out = false;
  EXPECT_EQ(ScanWithErrors().root_left_out, 0u);
}

// Counting reads more of root's processes than the root rule needs; what it cannot read of
// them fails nothing: the process is simply not counted.
TEST_F(SelectorScan, WhatTheCountCannotReadOfRootsProcessesFailsNothing) {
  AddTable();
  std::filesystem::remove(tree.Path("100") + "/cmdline");
  std::filesystem::create_directory(tree.Path("100") + "/cmdline");
  filters.ForceAllowRoot = false;
  filter.count_root_left_out = true;
  filters.FilterCmd = Re(".");
  ScanResult r = ScanWithErrors();
  EXPECT_EQ(r.err, std::nullopt);
  EXPECT_EQ(r.root_left_out, 1u);  // init alone
}

// A run that selects by PID file and writes no debug log reads only the processes the files
// name (and the --ns process): another process's malformed status file, which fails a run
// that reads every process, is never read. A PID that no process has selects nothing.
TEST_F(SelectorScan, PidfilesAloneListOnlyTheirProcessesWithoutTheDebugLog) {
  auto add = [&](int32_t pid) {
    FixtureProc p;
    p.pid = pid;
    p.ns = {{"net", "net:[4026531840]"}};
    tree.AddProcess(p);
  };
  add(10);
  add(11);
  add(12);
  tree.WriteFile("12/status", "Name:\tbroken\nUid:\tx\n");
  filter.selectors.pidfile = {{{"/run/a.pid", 10, std::nullopt}, {"/run/b.pid", 99, std::nullopt}}};

  ScanResult quiet = ScanWithErrors(/*debug=*/false);
  EXPECT_EQ(quiet.err, std::nullopt);
  EXPECT_EQ(Sorted(quiet), (std::vector<int32_t>{10}));

  ScanResult told = ScanWithErrors(/*debug=*/true);
  ASSERT_TRUE(told.err.has_value());
  EXPECT_EQ(told.err->text(), "malformed " + tree.Path("12") + "/status: bad Uid line");
  EXPECT_EQ(Sorted(told), (std::vector<int32_t>{10}));
  EXPECT_EQ(LinesAbout(11), std::vector<std::string>{"getFilteredProcs: Filtering PID 11; PID "
                                                     "is not named by a selected PID file."});

  // --ns compares with a process no file names: it is listed too.
  filter.selectors.ns = 11;
  filter.selectors.ns_kinds = *ParseNamespaceKinds("net");
  quiet = ScanWithErrors(/*debug=*/false);
  EXPECT_EQ(quiet.err, std::nullopt);
  EXPECT_EQ(Sorted(quiet), (std::vector<int32_t>{10}));

  // --tree needs the parent of every process: all are read.
  filter.selectors.ns.reset();
  filter.selectors.tree = {{1}};
  quiet = ScanWithErrors(/*debug=*/false);
  ASSERT_TRUE(quiet.err.has_value());
  EXPECT_EQ(Sorted(quiet), (std::vector<int32_t>{10}));
}

// A run that acts on a reviewed report and writes no debug log reads only the processes the
// report lists: another process's malformed status file, which fails a run that reads every
// process, is never read. The review still decides by PID and creation time together.
TEST_F(SelectorScan, AReviewAloneListsOnlyItsProcessesWithoutTheDebugLog) {
  for (int32_t pid : {10, 11, 12}) {
    FixtureProc p;
    p.pid = pid;
    tree.AddProcess(p);
  }
  tree.WriteFile("12/status", "Name:\tbroken\nUid:\tx\n");
  ScanResult all = ScanWithErrors(/*debug=*/false);
  ASSERT_TRUE(all.err.has_value());  // every process read, 12 among them
  ASSERT_TRUE(all.procs.has_value());
  std::optional<int64_t> start10, start11;
  for (const auto& pi : *all.procs) {
    const int64_t s =
        std::chrono::floor<std::chrono::seconds>(*pi->Start).time_since_epoch().count();
    if (pi->PID == 10) start10 = s;
    if (pi->PID == 11) start11 = s;
  }
  ASSERT_TRUE(start10 && start11);

  // 10 as reviewed, 11 with another creation time (a PID taken over), 99 gone since.
  const ReviewedProcs review({{10, start10}, {11, *start11 + 5}, {99, start10}});
  review_list = &review;
  ScanResult quiet = ScanWithErrors(/*debug=*/false);
  EXPECT_EQ(quiet.err, std::nullopt);
  EXPECT_EQ(Sorted(quiet), (std::vector<int32_t>{10}));

  // With the debug log every process is read, and told of.
  ScanResult told = ScanWithErrors(/*debug=*/true);
  ASSERT_TRUE(told.err.has_value());
  EXPECT_EQ(Sorted(told), (std::vector<int32_t>{10}));
  EXPECT_FALSE(LinesAbout(11).empty());
}

// One process can have different paths in different hierarchies. The program's own cgroup file
// decides which hierarchy is read for every process.
TEST_F(SelectorScan, CgroupPathsComeFromTheHostsHierarchy) {
  auto add = [&](int32_t pid, std::string file) {
    FixtureProc p;
    p.pid = pid;
    p.cgroup = std::move(file);
    tree.AddProcess(p);
  };
  // Both hierarchies, each with its own path: the host decides which one counts.
  add(30,
      "12:pids:/system.slice/db.service\n1:name=systemd:/system.slice/db.service\n"
      "0::/system.slice/web.service\n");
  // Has no unified line, so on a unified host its path is unknown. 32 is the reverse and has only
  // the unified one.
  add(31, "12:pids:/\n1:name=systemd:/system.slice/db.service\n");
  add(32, "0::/system.slice/web.service\n");
  struct Case {
    const char* name;
    std::optional<std::string> own;  // the program's own cgroup file; none when absent
    // The PIDs expected in db.service and those whose path matches "web". 30 is in both, one in
    // each hierarchy, so it must turn up in exactly one list as soon as a hierarchy is found.
    std::vector<int32_t> db, web;
  };
  const std::vector<Case> cases = {
      {"unified", "0::/user.slice\n", {}, {30, 32}},
      {"hybrid: the unified one wins", "1:name=systemd:/x\n0::/user.slice\n", {}, {30, 32}},
      {"without the unified hierarchy", "3:cpu:/\n1:name=systemd:/user.slice\n", {30, 31}, {}},
      {"neither", "3:cpu:/\n", {}, {}},
      {"own file unreadable", std::nullopt, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so that the case without an own file does not read the one written for the
    // case before.
    tree.Remove("self");
    if (c.own) tree.WriteFile("self/cgroup", *c.own);
    filter.selectors = {};
    // The first scan goes by unit and the second by a pattern on the path, so both selectors are
    // shown to use the same hierarchy.
    filter.selectors.unit = {{"db.service"}};
    EXPECT_EQ(Scan(), c.db);
    filter.selectors = {};
    filter.selectors.cgroup = Re("web");
    EXPECT_EQ(Scan(), c.web);
  }
}

// A path that leads elsewhere must count as unreadable; otherwise one process could be selected by
// the data of another.
TEST_F(SelectorScan, ProcessFilesAreNotReachedThroughLinks) {
  // The cgroup file and the ns folder of 41 are links to 40's: read through them, 41 would
  // pass for 40.
  FixtureProc p;
  p.pid = 40;
  p.cgroup = Cgroup("/system.slice/db.service");
  p.ns = {{"net", "net:[4026531840]"}, {"pid", "pid:[4026531836]"}};
  tree.AddProcess(p);
  p.pid = 41;
  // The same fixture value is used again for 41. Its own cgroup file and ns folder are cleared so
  // that the links below can take their places.
  p.cgroup.reset();
  p.ns.clear();
  tree.AddProcess(p);
  tree.Symlink("41/cgroup", tree.Path("40/cgroup"));
  tree.Symlink("41/ns", tree.Path("40/ns"));

  filter.selectors.unit = {{"db.service"}};
  EXPECT_EQ(Scan(), std::vector<int32_t>{40});
  filter.selectors = {};
  // 40 shares its namespaces with itself, so it stays in the result as the only one.
  filter.selectors.ns = 40;
  filter.selectors.ns_kinds = *ParseNamespaceKinds("net,pid");
  EXPECT_EQ(Scan(), std::vector<int32_t>{40});
  // The reason is that the links could not be read, not that they differ: they were not followed
  // as far as 40's values.
  EXPECT_EQ(LinesAbout(41), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 41; namespaces could not be read "
                                "to compare with those of PID 40."});
}

TEST_F(SelectorScan, NamespacesAreComparedWithThoseOfTheGivenProcess) {
  // Every kind's link, with `net` as the network namespace's; none when `net` is empty.
  auto add = [&](int32_t pid, const std::string& net, bool others = true) {
    FixtureProc p;
    p.pid = pid;
    if (others) {
      // All six kinds get the same number in every process, so only the net link, or links that
      // are missing, can set two processes apart.
      for (const char* kind : {"pid", "mnt", "ipc", "uts", "user", "cgroup"}) {
        p.ns[kind] = std::string(kind) + ":[4026531836]";
      }
    }
    if (!net.empty()) p.ns["net"] = net;
    tree.AddProcess(p);
  };
  const std::string net1 = "net:[4026531840]", net2 = "net:[4026532000]";
  add(50, net1);
  add(51, net1);
  add(52, net2);
  add(53, "");         // its net link cannot be read
  add(54, "", false);  // no ns folder at all

  auto kinds = [](const char* text) { return *ParseNamespaceKinds(text); };
  struct Case {
    const char* list;
    std::vector<int32_t> want;
  };
  // With "net,pid", 52 differs in net and 53 has no net link, so both are dropped. With "pid"
  // alone the net link is not compared and both are kept. 54 has no links and fails each time.
  for (const Case& c :
       {Case{"net,pid", {50, 51}}, Case{"pid", {50, 51, 52, 53}}, Case{"net", {50, 51}}}) {
    SCOPED_TRACE(c.list);
    filter.selectors.ns = 50;
    filter.selectors.ns_kinds = kinds(c.list);
    EXPECT_EQ(Scan(), c.want);
  }
  // With all kinds compared, one differing kind is enough to drop 52, although the other six
  // agree.
  filter.selectors.ns_kinds = NamespaceKinds::All();
  EXPECT_EQ(Scan(), (std::vector<int32_t>{50, 51}));
  EXPECT_EQ(LinesAbout(52), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 52; namespaces differ from those "
                                "of PID 50."});
  EXPECT_EQ(LinesAbout(54), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 54; namespaces could not be read "
                                "to compare with those of PID 50."});

  // A reference process that does not exist selects nothing instead of switching the selector off.
  filter.selectors.ns = 99;
  EXPECT_EQ(Scan(), std::vector<int32_t>{});
  // The message is about the scan as a whole and is written without a ';' after the PID, so Logged
  // is used and not LinesAbout.
  EXPECT_TRUE(Logged(
      "getFilteredProcs: PID 99 whose namespaces are to be shared does not exist; no process is "
      "selected."));
}

// A PID passes to the next process started once its holder ends, most often to one of the
// host's, whose namespaces are the program's own and hold every process: a run that signals
// refuses a reference in the program's own namespaces unless they are asked for outright
// (--ns 0). A namespace file names its one namespace, whatever becomes of a PID.
TEST_F(SelectorScan, OwnNamespacesAreTakenOnlyWhenAskedForOutright) {
  const std::string net1 = "net:[4026531840]", net2 = "net:[4026532000]";
  auto links = [](const std::string& net) {
    std::map<std::string, std::string> ns;
    for (const char* kind : {"pid", "mnt", "ipc", "uts", "user", "cgroup"}) {
      ns[kind] = std::string(kind) + ":[4026531836]";
    }
    ns["net"] = net;
    return ns;
  };
  auto add = [&](int32_t pid, const std::string& net) {
    FixtureProc p;
    p.pid = pid;
    p.ns = links(net);
    tree.AddProcess(p);
  };
  add(60, net1);  // holds the PID a container's process had: the host's namespaces
  add(61, net1);
  add(62, net2);  // the container's
  for (const auto& [kind, target] : links(net1)) tree.Symlink("self/ns/" + kind, target);
  const NamespaceFileRef ours{"/proc/1/ns/net", net1}, theirs{"/run/netns/blue", net2};
  const std::string shares =
      " shares every namespace it compares with Vantrel itself, so it would select the run's own "
      "namespaces: a run that signals takes them only when asked as --ns 0";
  struct Case {
    const char* name;
    std::optional<int32_t> pid;
    std::optional<NamespaceFileRef> file;
    bool signals;
    std::vector<int32_t> want;
    std::string refused;
  };
  const std::vector<Case> cases = {
      {"a recycled PID, looking", 60, std::nullopt, false, {60, 61}, ""},
      {"a recycled PID, signalling", 60, std::nullopt, true, {}, "--ns 60" + shares},
      {"another PID's namespaces, signalling", 62, std::nullopt, true, {62}, ""},
      {"our own, asked outright", 0, std::nullopt, true, {60, 61}, ""},
      {"a namespace file", std::nullopt, theirs, true, {62}, ""},
      {"our own namespace's file, signalling",
       std::nullopt,
       ours,
       true,
       {},
       "--ns /proc/1/ns/net" + shares},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    filter.selectors.ns = c.pid;
    filter.selectors.ns_file = c.file;
    filter.selectors.ns_kinds = c.file ? *ParseNamespaceKinds("net") : NamespaceKinds::All();
    filter.signals = c.signals;
    ScanResult r = ScanWithErrors();
    if (c.refused.empty()) {
      EXPECT_EQ(r.err, std::nullopt) << r.err->text();
      EXPECT_EQ(Sorted(r), c.want);
    } else {
      ASSERT_TRUE(r.err);
      EXPECT_EQ(r.err->text(), c.refused);
      EXPECT_FALSE(r.procs);
    }
  }
  filter.signals = false;
  filter.selectors.ns_file = theirs;
  EXPECT_EQ(Scan(), std::vector<int32_t>{62});
  EXPECT_EQ(LinesAbout(60), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 60; namespaces differ from the "
                                "namespace file '/run/netns/blue'."});

  // Where the program's own links cannot be read, a signal run cannot tell a reference from
  // them, and refuses it; --ns 0 then compares with nothing and selects nothing.
  std::filesystem::remove(tree.Path("self/ns/net"));
  filter.selectors.ns_file.reset();
  filter.selectors.ns_kinds = NamespaceKinds::All();
  filter.selectors.ns = 62;
  filter.signals = true;
  ScanResult r = ScanWithErrors();
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err->text(),
            "--ns 62: its namespaces or Vantrel's own could not be read, so it cannot be told "
            "whether they are the run's own; a run that signals needs to tell them apart");
  filter.selectors.ns = 0;
  EXPECT_EQ(Scan(), std::vector<int32_t>{});
  EXPECT_EQ(LinesAbout(61), std::vector<std::string>{
                                "getFilteredProcs: Filtering PID 61; namespaces could not be read "
                                "to compare with our own."});
}

TEST(SelectorsAfterThePass, FoldersStayOpenOnlyForWhatTheyKeep) {
  // A run that signals keeps the folder of each record it selects; what the tree or the
  // pick drops after the pass must not hold one.
  testing::FakeProcSource source;
  for (int32_t pid : {1, 2, 3, 4}) {
    testing::FakeProc& p = source.At(pid);
    p.start_ticks = 100;
    p.stat = ProcStat{'S', pid == 4 ? 1 : 9, 1, 1, 0, std::nullopt};
  }
  testing::TestDir files;
  AccountDb accounts(AccountDbOptions{files.Write("passwd", kPasswd), "/nonexistent", 0, {}, {}});
  testing::FakeSystem sys;
  testing::RecordingLogger log;
  Filters filters;
  ScanFilter filter{filters};
  filters.ForceAllowRoot = true;
  filter.keep_folders = true;
  filter.selectors.tree = {{1}};
  filter.selectors.pick = StartPick::kNewest;
  ScanResult r = getFilteredProcs(filter, log, source, sys, accounts);
  ASSERT_TRUE(r.procs);
  ASSERT_EQ(r.procs->size(), 1u);
  EXPECT_EQ(r.procs->front()->PID, 4);  // 1 and 4 are the tree; 4 is the newer
  for (const auto& h : source.listed()) {
    SCOPED_TRACE(h.pid);
    EXPECT_EQ(h.handle->folder.valid(), h.pid == 4);
  }
}

// A user's PID file names only what she could signal herself, and a process whose UIDs
// cannot be read (its status refused) may be anyone's: with root's processes allowed (-R),
// where the root rule no longer drops it first, it is still not hers.
TEST(PidfileOwner, AProcessWhoseUidsAreUnknownIsNotTheOwners) {
  testing::FakeProcSource source;
  source.At(300).uids = testing::PermissionDenied();
  source.At(301).uids = std::array<uint32_t, 4>{1000, 1000, 1000, 1000};
  source.At(302).uids = std::array<uint32_t, 4>{1001, 1001, 1001, 1001};
  testing::TestDir files;
  AccountDb accounts(AccountDbOptions{files.Write("passwd", kPasswd), "/nonexistent", 0, {}, {}});
  testing::FakeSystem sys;
  Filters filters;
  ScanFilter filter{filters};
  filters.ForceAllowRoot = true;
  filter.selectors.pidfile = {{{"/home/alice/a.pid", 300, 1000},
                               {"/home/alice/b.pid", 301, 1000},
                               {"/home/alice/c.pid", 302, 1000}}};
  for (bool debug : {true, false}) {
    testing::RecordingLogger log(debug);
    ScanResult r = getFilteredProcs(filter, log, source, sys, accounts);
    EXPECT_EQ(r.err, std::nullopt);
    ASSERT_TRUE(r.procs);
    ASSERT_EQ(r.procs->size(), 1u);
    EXPECT_EQ(r.procs->front()->PID, 301);
  }
}

}  // namespace
}  // namespace vantrel
