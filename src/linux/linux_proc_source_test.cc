// The Linux source over fixture trees in the layout of the process file system.
#include "linux/linux_proc_source.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>

#include "linux/proc_files.h"
#include "support/child_wait.h"
#include "support/file_limit.h"
#include "support/survey_proc_tree.h"
#include "survey/proc_info.h"

using namespace std::string_literals;

namespace vantrel {
namespace {

using testing::FixtureProc;
using testing::ProcTree;
using testing::SoftFileLimit;
using testing::SoftFileLimitNow;

std::vector<int32_t> Pids(const std::vector<ListedProc>& listed) {
  std::vector<int32_t> out;
  for (const ListedProc& l : listed) out.push_back(l.pid);
  return out;
}

class FixtureSource : public ::testing::Test {
 protected:
  LinuxProcSource Source(bool check_liveness = false) {
    LinuxProcSourceOptions o;
    o.root = tree_.root();
    o.check_liveness = check_liveness;
    o.container_markers = {};
    return LinuxProcSource(o);
  }

  ProcInfoResult Record(LinuxProcSource& src, int32_t pid, bool conns = false) {
    handle_ = std::make_shared<ProcHandle>();
    return newProcInfo(src, ListedProc{pid, handle_}, conns);
  }

  std::chrono::system_clock::time_point StartOf(const LinuxProcSource& src, uint64_t ticks) {
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(ProcTree::kBootTime + static_cast<int64_t>(ticks) / src.ClockTicks()));
  }

  ProcTree tree_;
  std::shared_ptr<ProcHandle> handle_;
};

TEST_F(FixtureSource, ListsProcessIdsInAscendingOrder) {
  for (const char* name :
       {"10", "2", "300", "1", "0", "-1", "-7", "self", "sys", "2147483648", "net", "4x"}) {
    tree_.WriteFile(std::string(name) + "/status", "Name:\tx\n");
  }
  tree_.WriteFile("77", "a file that is not a folder still names a PID\n");
  LinuxProcSource src = Source();
  auto list = src.List();
  ASSERT_TRUE(list.ok()) << list.error().text();
  EXPECT_EQ(Pids(*list), (std::vector<int32_t>{1, 2, 10, 77, 300}));

  // Named PIDs: those whose folder is there, in the same order, each once.
  const std::vector<int32_t> named = {300, 10, 0, -1, 4, 10, 77, 2147483647};
  auto some = src.ListPids(named);
  ASSERT_TRUE(some.ok()) << some.error().text();
  EXPECT_EQ(Pids(*some), (std::vector<int32_t>{10, 77, 300}));
  auto none = src.ListPids({});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());

  LinuxProcSourceOptions o;
  o.root = tree_.Path("missing");
  auto failed = LinuxProcSource(o).List();
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().IsNotExist());
  EXPECT_EQ(failed.error().text(), "open " + o.root + ": No such file or directory");
  auto failed_named = LinuxProcSource(o).ListPids(named);
  ASSERT_FALSE(failed_named.ok());
  EXPECT_EQ(failed_named.error().text(), failed.error().text());
}

// The PIDs that List gives for `src`, listed by an ordinary user: this process when it is
// one, otherwise a child that has become user 65534 (nobody). Empty when the caller cannot
// become an ordinary user, or when PID 1 is the user's own (so no EPERM would show).
std::optional<std::vector<int32_t>> ListAsOrdinaryUser(LinuxProcSource& src) {
  auto list = [&src]() -> std::optional<std::vector<int32_t>> {
    if (::kill(1, 0) == 0 || errno != EPERM) return std::nullopt;
    auto l = src.List();
    if (!l.ok()) return std::vector<int32_t>{-1};
    return Pids(*l);
  };
  if (::geteuid() != 0) return list();
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return std::nullopt;
  if (child == 0) {
    testing::DieWithParent(parent);
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    std::string text;
    if (auto pids = list()) {
      for (int32_t pid : *pids) text += std::to_string(pid) + " ";
      text += "end";
    }
    ssize_t ignored = ::write(out[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(out[1]);
  // The child's few bytes fit in the pipe: it ends without waiting for them to be read.
  const bool ended = testing::WaitOrKill(child).has_value();
  std::string text;
  char buf[256];
  for (ssize_t n; ended && (n = ::read(out[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  std::istringstream in(text);
  std::vector<int32_t> pids;
  for (std::string word; in >> word && word != "end";) pids.push_back(std::stoi(word));
  if (text.find("end") == std::string::npos) return std::nullopt;
  return pids;
}

// A root that is not a mount point: a PID is kept when a null signal reaches it, or when
// the signal may not be sent (EPERM): the process exists, it is another user's. An ordinary
// user's run over a copied tree must not lose everyone else's processes.
TEST_F(FixtureSource, NullSignalDecidesLivenessOutsideAMount) {
  const int32_t self = ::getpid();
  for (int32_t pid : {1, self, 2147483647}) tree_.WriteFile(std::to_string(pid) + "/status", "");
  LinuxProcSource src = Source(/*check_liveness=*/true);
  auto list = src.List();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(Pids(*list), (std::vector<int32_t>{1, self}));
  auto named = src.ListPids(std::vector<int32_t>{2147483647, self, 1});
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(Pids(*named), (std::vector<int32_t>{1, self}));

  ::chmod(tree_.root().c_str(), 0755);  // for the ordinary user
  auto as_user = ListAsOrdinaryUser(src);
  if (!as_user) GTEST_SKIP() << "no ordinary user to whom PID 1 is another user's";
  EXPECT_EQ(*as_user, (std::vector<int32_t>{1, self}));
}

// A root that is a mount point (the usual /proc, or a HOST_PROC of another PID namespace):
// a PID is kept when its folder can be queried, whether or not it is one of ours.
TEST(LinuxProcSourceMount, StatusQueryDecidesLivenessOnAMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
  ProcTree tree;
  const std::string mnt = tree.Path("mnt");
  std::filesystem::create_directories(mnt);
  const pid_t parent = ::getpid();
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    testing::DieWithParent(parent);
    // Codes: 10 no namespace, 11 no mount, 12 wrong list, 0 as expected.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(10);
    }
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(11);
    for (const char* d : {"5", "2147483647", "0"}) {
      std::filesystem::create_directory(mnt + "/" + d);
    }
    LinuxProcSourceOptions o;
    o.root = mnt;
    LinuxProcSource src(o);
    auto list = src.List();
    ::_exit(list.ok() && Pids(*list) == std::vector<int32_t>{5, 2147483647} ? 0 : 12);
  }
  const std::optional<int> waited = testing::WaitOrKill(child);
  ASSERT_TRUE(waited.has_value());
  const int status = *waited;
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 10 || WEXITSTATUS(status) == 11) {
    GTEST_SKIP() << "no private mount namespace here (code " << WEXITSTATUS(status) << ")";
  }
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(FixtureSource, ReadsAFullRecord) {
  FixtureProc p;
  p.pid = 4242;
  p.name = "worker";
  p.uids = {1000, 1001, 1002, 4294967294u};
  p.gids = {100, 101, 102, 103};
  p.groups = {4, 24, 27, 4294967294u};
  p.cmdline = "/usr/bin/worker\0--flag\0\0value\0"s;
  p.start_ticks = 123456;
  p.exe = "/usr/bin/worker";
  tree_.AddProcess(p);
  LinuxProcSource src = Source();

  ProcInfoResult r = Record(src, 4242, /*conns=*/true);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  const ProcInfo& pi = *r.pi;
  EXPECT_EQ(pi.PID, 4242);
  EXPECT_EQ(pi.UIDs->Real.value, 1000u);
  EXPECT_EQ(pi.UIDs->Effective.value, 1001u);
  EXPECT_EQ(pi.UIDs->Set.value, 1002u);
  EXPECT_EQ(pi.UIDs->FsSet.value, 4294967294u);
  EXPECT_EQ(pi.GIDs->Real.value, 100u);
  EXPECT_EQ(pi.GIDs->FsSet.value, 103u);
  EXPECT_EQ(pi.AssociatedGIDs, (std::vector<uint32_t>{4, 24, 27, 4294967294u}));
  EXPECT_EQ(pi.Cmd, "/usr/bin/worker --flag value");
  EXPECT_EQ(pi.Name, "worker");
  EXPECT_EQ(pi.Bin, "/usr/bin/worker");
  EXPECT_EQ(pi.Start, StartOf(src, 123456));
  EXPECT_FALSE(pi.Connections);  // no sockets
  EXPECT_EQ(handle_->start_ticks, 123456u);
}

// A start tick count whose time the clock cannot hold (past 2262, or a sum that overflows)
// still gives a record, its creation time the clock's last whole second.
TEST_F(FixtureSource, CreationTimesPastTheClockSaturate) {
  using std::chrono::seconds;
  const int64_t last = 9223372036;  // 2262-04-11T23:47:16Z
  LinuxProcSource src = Source();
  const uint64_t hz = static_cast<uint64_t>(src.ClockTicks());
  const uint64_t to_last = static_cast<uint64_t>(last - ProcTree::kBootTime) * hz;
  struct Case {
    const char* name;
    uint64_t ticks;
    int64_t want;  // seconds since the epoch
  };
  const Case cases[] = {
      {"normal", 12345 * hz, ProcTree::kBootTime + 12345},
      {"the last second the clock holds", to_last, last},
      {"one second past it", to_last + hz, last},
      {"x 1000 overflows", UINT64_MAX, last},
  };
  int32_t pid = 600;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixtureProc p;
    p.pid = ++pid;
    p.start_ticks = c.ticks;
    tree_.AddProcess(p);
    ProcInfoResult r = Record(src, pid);
    ASSERT_FALSE(r.err) << r.err->text();
    ASSERT_TRUE(r.pi);
    EXPECT_EQ(r.pi->Start, std::chrono::system_clock::time_point(seconds(c.want)));
    EXPECT_EQ(handle_->start_ticks, c.ticks);
  }
}

// A file is read to its end however many reads that takes: a command line and a status
// file several times longer than the first read's buffer lose nothing.
TEST_F(FixtureSource, ReadsFilesLongerThanOneRead) {
  FixtureProc p;
  p.pid = 4243;
  p.uids = {1000, 1001, 1002, 1003};
  std::string args, joined = "/usr/bin/long";
  for (int i = 0; i < 8000; ++i) {
    const std::string arg = "argument-" + std::to_string(i);
    args += arg + '\0';
    joined += ' ' + arg;
  }
  p.cmdline = "/usr/bin/long\0"s + args;
  tree_.AddProcess(p);
  // The lines that matter come after 50 KiB of others.
  std::ifstream in(tree_.Path("4243/status"));
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string padding;
  for (int i = 0; i < 1000; ++i) {
    padding += "Padding" + std::to_string(i) + ":\t" + std::string(40, 'x') + "\n";
  }
  tree_.WriteFile("4243/status", padding + status);
  LinuxProcSource src = Source();

  ProcInfoResult r = Record(src, 4243);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  ASSERT_GT(joined.size(), size_t{64 * 1024});
  EXPECT_EQ(r.pi->Cmd, joined);
  ASSERT_TRUE(r.pi->UIDs);
  EXPECT_EQ(r.pi->UIDs->FsSet.value, 1003u);
}

// A command line longer than any the kernel makes is read up to the bound and cut there: the
// record keeps those bytes (the name extended from them too) and says it was cut, one at the
// bound is whole, and the buffer the long read grew goes back to its usual size.
TEST_F(FixtureSource, CommandLinesAreReadUpToTheBound) {
  const size_t bound = procfs::kCommandLineBound;
  const std::string first = "/srv/worker-with-a-long-name";
  struct Case {
    const char* what;
    size_t length;  // of the raw command line
    bool cut;
  };
  const Case cases[] = {
      {"one byte under the bound", bound - 1, false},
      {"at the bound", bound, false},
      {"one byte past it", bound + 1, true},
      {"far past it", 3 * bound + 12345, true},
  };
  int32_t pid = 700;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FixtureProc p;
    p.pid = ++pid;
    p.name = "worker-with-a-l";  // 15 bytes: the name comes from the command line
    p.cmdline = first + '\0' + std::string(c.length - first.size() - 1, 'x');
    tree_.AddProcess(p);
    LinuxProcSource src = Source();
    ProcInfoResult r = Record(src, pid);
    ASSERT_FALSE(r.err) << r.err->text();
    ASSERT_TRUE(r.pi);
    const size_t kept = std::min(c.length, bound);
    ASSERT_TRUE(r.pi->Cmd);
    EXPECT_EQ(r.pi->Cmd->size(), kept);
    EXPECT_EQ(*r.pi->Cmd, first + ' ' + std::string(kept - first.size() - 1, 'x'));
    EXPECT_EQ(r.pi->Name, "worker-with-a-long-name");
    EXPECT_EQ(r.pi->cmd_cut, c.cut);
    EXPECT_LE(procfs::ThreadReadBuffer().capacity(), size_t{256 * 1024});
  }
}

// A link the kernel refuses to read (EINVAL: here no link at all) is absent, never an error:
// the executable and every namespace link.
TEST_F(FixtureSource, LinksThatCannotBeReadAreAbsent) {
  FixtureProc p;
  p.pid = 710;
  p.exe.reset();
  p.ns = {{"pid", "pid:[4026531836]"}};
  tree_.AddProcess(p);
  tree_.WriteFile("710/exe", "/usr/bin/proc");
  tree_.WriteFile("710/ns/net", "net:[4026531840]");
  LinuxProcSource src = Source();
  std::unique_ptr<ProcReader> reader;
  handle_ = std::make_shared<ProcHandle>();
  ProcInfoResult r = newProcInfo(src, ListedProc{710, handle_}, false, &reader);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  EXPECT_FALSE(r.pi->Bin);
  EXPECT_EQ(r.pi->Cmd, "proc");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Exe().error().sys_errno(), EINVAL);
  const NamespaceIds ids = ReadProcNamespaces(*reader, *ParseNamespaceKinds("net,pid"));
  EXPECT_FALSE(ids[static_cast<size_t>(NamespaceKind::kNet)]);
  EXPECT_EQ(ids[static_cast<size_t>(NamespaceKind::kPid)], "pid:[4026531836]");
}

TEST_F(FixtureSource, KernelThread) {
  FixtureProc p;
  p.pid = 2;
  p.name = "kthreadd";
  p.uids = {0, 0, 0, 0};
  p.gids = {0, 0, 0, 0};
  p.cmdline = "";
  p.exe.reset();
  tree_.AddProcess(p);
  LinuxProcSource src = Source();
  ProcInfoResult r = Record(src, 2, true);
  ASSERT_FALSE(r.err) << r.err->text();
  ASSERT_TRUE(r.pi);
  EXPECT_EQ(r.pi->Cmd, "");
  EXPECT_FALSE(r.pi->Bin);
  EXPECT_EQ(r.pi->Name, "kthreadd");
  EXPECT_TRUE(r.pi->UIDs && r.pi->GIDs && r.pi->Start);
  EXPECT_TRUE(r.pi->AssociatedGIDs.empty());
  EXPECT_FALSE(r.pi->Connections);
}

TEST_F(FixtureSource, VanishedProcessesAreDroppedSilently) {
  FixtureProc p;
  p.pid = 50;
  tree_.AddProcess(p);
  p.pid = 51;
  tree_.AddProcess(p);
  LinuxProcSource src = Source();
  auto list = src.List();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);

  tree_.Remove("50");         // gone after the listing
  tree_.Remove("51/status");  // gone between opening and reading the status
  for (const auto& h : *list) {
    SCOPED_TRACE(h.pid);
    ProcInfoResult r = newProcInfo(src, h, false);
    EXPECT_FALSE(r.pi);
    EXPECT_FALSE(r.err);
  }
}

TEST_F(FixtureSource, NameRules) {
  struct Case {
    std::string status_name, comm, cmdline, want;
  };
  const Case cases[] = {
      // The status name of 15 bytes is completed from the first argument.
      {"systemd-journal", "systemd-journal", "/lib/systemd/systemd-journald\0"s,
       "systemd-journald"},
      // 14 bytes are never extended.
      {"systemd-journa", "systemd-journa", "/lib/systemd/systemd-journald\0"s, "systemd-journa"},
      {"abcdefghijklmno", "abcdefghijklmno", "/bin/other\0"s, "abcdefghijklmno"},
      // Blanks and tabs around the status name are not part of it.
      {" \tspaced\t ", "spaced", "x\0"s, "spaced"},
  };
  int32_t pid = 200;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_name);
    FixtureProc p;
    p.pid = ++pid;
    p.name = c.status_name;
    p.cmdline = c.cmdline;
    tree_.AddProcess(p);
    tree_.WriteFile(std::to_string(pid) + "/comm", c.comm + "\n");
    LinuxProcSource src = Source();
    ProcInfoResult r = Record(src, pid);
    ASSERT_TRUE(r.pi);
    EXPECT_EQ(r.pi->Name, c.want);
  }
}

TEST_F(FixtureSource, NameComesFromCommOnlyBeforeTheStatusIsRead) {
  FixtureProc p;
  p.pid = 300;
  p.name = "from-status";
  tree_.AddProcess(p);
  tree_.WriteFile("300/comm", "from-comm\n");
  LinuxProcSource src = Source();
  ProcHandle h;

  auto reader = src.Open(300, h);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ((*reader)->Name().value(), "from-comm");

  // Once the status has been read its name is used, and comm is not read at all.
  tree_.Remove("300/comm");
  reader = src.Open(300, h);
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE((*reader)->Uids().ok());
  EXPECT_EQ((*reader)->Name().value(), "from-status");

  // A comm of 15 bytes may be cut: the status name, completed, wins.
  tree_.WriteFile("300/comm", "abcdefghijklmno\n");
  tree_.WriteFile("300/status", "Name:\tabcdefghijklmno\nUid:\t1\t1\t1\t1\n");
  tree_.WriteFile("300/cmdline", "/bin/abcdefghijklmnopqrs\0"s);
  reader = src.Open(300, h);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ((*reader)->Name().value(), "abcdefghijklmnopqrs");
}

// Once the stat file is read, and before the status file is, the name comes from the stat
// file as the status file would show it, which is then never read; the command line only
// to lengthen a name of 15 bytes, and never for its start.
TEST_F(FixtureSource, NameComesFromStatBeforeTheStatusIsRead) {
  struct Case {
    std::string stat_name, cmdline, want, want_start;
  };
  const Case cases[] = {
      {"worker", "", "worker", "worker"},
      {"a\nb\\c", "", "a\\nb\\\\c", "a\\nb\\\\c"},
      {"abcdefghijklmno", "/opt/abcdefghijklmnopq\0"s, "abcdefghijklmnopq", "abcdefghijklmno"},
  };
  int32_t pid = 310;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FixtureProc p;
    p.pid = ++pid;
    tree_.AddProcess(p);
    const std::string dir = std::to_string(pid) + "/";
    p.name = c.stat_name;
    tree_.WriteFile(dir + "stat", ProcTree::StatText(p));
    tree_.Remove(dir + "status");
    tree_.Remove(dir + "comm");
    LinuxProcSource src = Source();
    ProcHandle h;
    auto reader = src.Open(pid, h);
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE((*reader)->Stat().ok());
    tree_.WriteFile(dir + "cmdline", c.cmdline);
    EXPECT_EQ((*reader)->Name().value(), c.want);
    tree_.Remove(dir + "cmdline");
    EXPECT_EQ((*reader)->NameStart().value(), c.want_start);
  }
}

TEST_F(FixtureSource, MalformedFilesAreErrorsNotCrashes) {
  const FixtureProc base;
  const std::string good_status = ProcTree::StatusText(base);
  auto replace = [&](std::string from, std::string to) {
    std::string s = good_status;
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string file, content;
  };
  const Case cases[] = {
      {"no Uid line", "status", replace("Uid:", "Xid:")},
      {"three UIDs", "status", replace("Uid:\t1000\t1000\t1000\t1000", "Uid:\t1\t2\t3")},
      {"negative UID", "status", replace("Uid:\t1000", "Uid:\t-1")},
      {"UID beyond 32 bits", "status", replace("Uid:\t1000", "Uid:\t4294967296")},
      {"text GID", "status", replace("Gid:\t1000", "Gid:\tstaff")},
      {"bad group", "status", replace("Groups:\t", "Groups:\t12 x")},
      {"empty status", "status", ""},
      {"binary status", "status", "\x01\x02\x03\t\xff\xfe\n\t\t"},
      {"stat without name end", "stat", "100 (proc S 1 1 1 0"},
      {"stat cut short", "stat", "100 (proc) S 1 1 1 0 -1 4194560 0 0 0 0 0 0 0 0 0 0"},
      {"stat with text ticks", "stat",
       ProcTree::StatText(100, "proc", 0)
           .replace(ProcTree::StatText(100, "proc", 0).find(" 0 1000000"), 2, " zz")},
      {"empty stat", "stat", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProcTree tree;
    tree.AddProcess(base);
    tree.WriteFile("100/" + c.file, c.content);
    LinuxProcSourceOptions o;
    o.root = tree.root();
    o.check_liveness = false;
    o.container_markers = {};
    LinuxProcSource src(o);
    const ListedProc h{100, std::make_shared<ProcHandle>()};
    ProcInfoResult r = newProcInfo(src, h, false);
    EXPECT_FALSE(r.pi);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.err->kind(), ErrorKind::kOther);
    EXPECT_NE(r.err->text().find(tree.root() + "/100/" + c.file), std::string::npos)
        << r.err->text();
  }
}

TEST_F(FixtureSource, BootTimeRules) {
  FixtureProc p;
  p.start_ticks = 100 * 60;
  tree_.AddProcess(p);
  {
    LinuxProcSource src = Source();
    EXPECT_EQ(src.BootTime(), ProcTree::kBootTime);
  }
  {
    // In a container guest the uptime counts, not "btime".
    tree_.WriteFile("dockerenv", "");
    LinuxProcSourceOptions o;
    o.root = tree_.root();
    o.check_liveness = false;
    o.container_markers = {tree_.Path("no-such-marker"), tree_.Path("dockerenv")};
    LinuxProcSource src(o);
    using namespace std::chrono;
    const int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(static_cast<double>(src.BootTime()), static_cast<double>(now - 1000), 2.0);
  }
  {
    tree_.Remove("stat");
    LinuxProcSource src = Source();
    EXPECT_EQ(src.BootTime(), 0);
    ProcInfoResult r = Record(src, p.pid);
    ASSERT_TRUE(r.pi);
    EXPECT_EQ(r.pi->Start, std::chrono::system_clock::time_point(
                               std::chrono::seconds(60 * 100 / src.ClockTicks())));
  }
  {
    tree_.WriteFile("stat", "cpu 1 2 3\nbtime soon\n");
    EXPECT_EQ(Source().BootTime(), 0);
  }
}

// A run that signals takes its soft open-files limit up to the hard one as soon as it says it
// keeps folders, before it opens the first; a run that keeps none leaves the limit alone. A
// raise from inside the scan would come while the workers open files, and the kernel judges
// each open by the limit as it stood when that open began: an open held up across the raise
// (its CPU taken from it, say) still fails against the old limit once the other workers'
// kept folders have taken every number below it.
TEST_F(FixtureSource, KeepingFoldersRaisesTheSoftLimitBeforeAnyFolderIsOpened) {
  constexpr rlim_t kLow = 256;
  {
    const SoftFileLimit probe(kLow);
    if (!probe.set() || probe.hard() <= kLow) {
      GTEST_SKIP() << "the hard open-files limit (" << probe.hard() << ") leaves no room above "
                   << kLow;
    }
  }
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping folders" : "keeping none");
    const SoftFileLimit low(kLow);
    ASSERT_TRUE(low.set());
    LinuxProcSource src = Source();
    src.KeepFolders(keep);
    EXPECT_EQ(SoftFileLimitNow(), keep ? low.hard() : kLow);
  }
}

TEST(LinuxProcSourceEnv, RootFromHostProc) {
  // The run's environment vector is the one source; as for every variable, the first entry
  // of a name counts.
  struct Case {
    std::vector<std::string> env;
    std::string want;
  };
  const std::vector<Case> cases = {
      {{}, "/proc"},
      {{"HOST_PROC="}, "/proc"},
      {{"HOST_PROC=/host/proc"}, "/host/proc"},
      {{"PATH=/bin", "HOST_PROC=/a", "HOST_PROC=/b"}, "/a"},
      {{"HOST_PROC=", "HOST_PROC=/b"}, "/proc"},
      {{"HOST_PROCX=/a", "HOST_PROC"}, "/proc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.env));
    EXPECT_EQ(LinuxProcSource::RootFromEnvironment(c.env), c.want);
  }
}

}  // namespace
}  // namespace vantrel
