// The selection options resolved for the scan: each value to the form the scan compares, from
// the right source, and PID files read by the program's policy for files that tell root
// what to act on.
#include "cli/selectors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "linux/accounts.h"
#include "select/namespaces.h"
#include "select/run_state.h"
#include "support/account_db.h"
#include "support/deadline.h"
#include "support/fake_system.h"
#include "support/fuse_system.h"
#include "support/link_swap_system.h"
#include "support/posix_acl.h"
#include "support/recording_logger.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using testing::FakeSystem;
using testing::LinkSwapSystem;
using testing::MakeDb;
using testing::RecordingLogger;
using testing::TestDir;

// Name lookups over fixed tables; the two tables share a name with different IDs, so that a
// group looked up among the users (or the reverse) shows.
IdNameLookup Table(std::map<std::string, uint32_t, std::less<>> ids) {
  return [ids = std::move(ids)](std::string_view name) -> std::optional<uint32_t> {
    auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  };
}

struct Sources {
  std::vector<std::string> pidfiles_read;
  SelectorSources sources;

  Sources() {
    sources.user = Table({{"alice", 1000}, {"staff", 1001}});
    sources.group = Table({{"staff", 50}, {"alice", 2000}});
    sources.own_pgroup = 4242;
    sources.own_session = 99;
    sources.read_pidfile = [this](const std::string& path) -> Result<PidfileEntry> {
      pidfiles_read.push_back(path);
      if (path == "bad") return Error("pidfile \"bad\": no PID on the first line");
      return PidfileEntry{path, static_cast<int32_t>(100 + pidfiles_read.size()), std::nullopt};
    };
  }
};

TEST(ResolveSelectors, NothingGivenResolvesToNothing) {
  Sources s;
  Result<Selectors> r = ResolveSelectors(Args{}, s.sources);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_FALSE(r->parent || r->tree || r->pgroup || r->session || r->terminal || r->uid ||
               r->ruid || r->gid || r->state || r->cgroup || r->unit || r->ns || r->pick ||
               r->pidfile);
  for (size_t k = 0; k < kNamespaceKindCount; ++k) {
    EXPECT_TRUE(r->ns_kinds.Contains(static_cast<NamespaceKind>(k)));
  }
  EXPECT_TRUE(s.pidfiles_read.empty());
}

TEST(ResolveSelectors, EachValueInTheFormTheScanCompares) {
  Args a;
  a.Parent = std::vector<int32_t>{1, 0};
  a.Tree = std::vector<int32_t>{300};
  a.Pgroup = std::vector<int32_t>{0, 7};
  a.Session = std::vector<int32_t>{8, 0};
  a.Terminal = std::vector<std::string>{"/dev/pts/3", "136:4", "tty02", "4:64", "8:1"};
  a.Uid = std::vector<std::string>{"alice", "0", "4294967294"};
  a.Ruid = std::vector<std::string>{"staff"};
  a.Gid = std::vector<std::string>{"staff", "alice", "12"};
  a.State = "DZ";
  RegexArg cgroup;
  ASSERT_FALSE(cgroup.UnmarshalFlag("^/system\\.slice/"));
  a.Cgroup = cgroup;
  a.Unit = std::vector<std::string>{"nginx", "session-3.scope", "cups.socket", "a.service"};
  a.Ns = 55;
  a.NsList = "net,pid";
  a.Oldest = true;
  Sources s;
  Result<Selectors> r = ResolveSelectors(a, s.sources);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->parent, (std::vector<int32_t>{1, 0}));  // no parent is no program's own
  EXPECT_EQ(r->tree, (std::vector<int32_t>{300}));
  EXPECT_EQ(r->pgroup, (std::vector<int32_t>{4242, 7}));
  EXPECT_EQ(r->session, (std::vector<int32_t>{8, 99}));
  EXPECT_EQ(r->terminal, (std::vector<std::string>{"pts/3", "pts/4", "tty2", "ttyS0", "8:1"}));
  EXPECT_EQ(r->uid, (std::vector<uint32_t>{1000, 0, 4294967294u}));
  EXPECT_EQ(r->ruid, (std::vector<uint32_t>{1001}));
  EXPECT_EQ(r->gid, (std::vector<uint32_t>{50, 2000, 12}));
  ASSERT_TRUE(r->state);
  EXPECT_EQ(r->state->Letters(), "DZ");
  ASSERT_TRUE(r->cgroup);
  EXPECT_EQ(r->cgroup->String(), "^/system\\.slice/");
  EXPECT_EQ(r->unit, (std::vector<std::string>{"nginx.service", "session-3.scope", "cups.socket",
                                               "a.service"}));
  EXPECT_EQ(r->ns, 55);
  EXPECT_TRUE(r->ns_kinds.Contains(NamespaceKind::kNet));
  EXPECT_TRUE(r->ns_kinds.Contains(NamespaceKind::kPid));
  EXPECT_FALSE(r->ns_kinds.Contains(NamespaceKind::kMnt));
  EXPECT_FALSE(r->ns_kinds.Contains(NamespaceKind::kUser));
  EXPECT_EQ(r->pick, StartPick::kOldest);

  a.Oldest = false;
  a.Newest = true;
  r = ResolveSelectors(a, s.sources);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->pick, StartPick::kNewest);
}

TEST(ResolveSelectors, PidfilesAreReadInOrderAndAFailureEndsIt) {
  Args a;
  a.Pidfile = std::vector<std::string>{"/run/a.pid", "b.pid"};
  Sources s;
  Result<Selectors> r = ResolveSelectors(a, s.sources);
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_TRUE(r->pidfile);
  ASSERT_EQ(r->pidfile->size(), 2u);
  EXPECT_EQ((*r->pidfile)[0].path, "/run/a.pid");
  EXPECT_EQ((*r->pidfile)[0].pid, 101);
  EXPECT_EQ((*r->pidfile)[1].path, "b.pid");
  EXPECT_EQ((*r->pidfile)[1].pid, 102);

  a.Pidfile = std::vector<std::string>{"/run/a.pid", "bad", "/run/c.pid"};
  Sources failing;
  r = ResolveSelectors(a, failing.sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "pidfile \"bad\": no PID on the first line");
  EXPECT_EQ(failing.pidfiles_read, (std::vector<std::string>{"/run/a.pid", "bad"}));
}

// The parse checked the names, but an account may be gone by the time they are resolved.
TEST(ResolveSelectors, ANameWithoutAnAccountFailsAndNamesItsOption) {
  Sources s;
  Args a;
  a.Gid = std::vector<std::string>{"12", "nobody-here"};
  Result<Selectors> r = ResolveSelectors(a, s.sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "flag `--gid': group ID: parsing \"nobody-here\": no such group; expected a number "
            "from 0 to 4294967294 or a group name");
  a = Args{};
  a.Ruid = std::vector<std::string>{"gone"};
  r = ResolveSelectors(a, s.sources);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "flag `--ruid': user ID: parsing \"gone\": no such user; expected a number from 0 to "
            "4294967294 or an account name");
}

// A PID file's content, the caller's identity and the file's owner, and what is read.
struct PidfileCase {
  const char* what;
  std::string content;
  std::optional<int32_t> pid;  // nothing: the read fails
  std::string error_tail;      // the end of the error's text
};

TEST(ReadPidfile, ContentBecomesOnePidOrAnErrorNamingTheFile) {
  const std::string long_line = "1" + std::string(kPidfileHeadLimit, ' ') + "\n";
  const PidfileCase cases[] = {
      {"a PID and a line feed", "1234\n", 1234, ""},
      {"blanks around, more lines after", " \t42 \r\ngarbage\n", 42, ""},
      {"no line feed", "4194304", 4194304, ""},
      {"a line that just fits", "7" + std::string(kPidfileHeadLimit - 2, ' ') + "\n", 7, ""},
      {"empty", "", std::nullopt, ": no PID on the first line"},
      {"garbage", "nginx\n", std::nullopt, ": parsing \"nginx\": expected a decimal PID"},
      {"zero", "0\n", std::nullopt, ": parsing \"0\": PID out of range (1 to 4194304)"},
      {"negative", "-5\n", std::nullopt, ": parsing \"-5\": PID out of range (1 to 4194304)"},
      {"a first line longer than read", long_line, std::nullopt,
       ": no PID: the first line is longer than 4096 bytes"},
  };
  TestDir dir;
  FakeSystem sys;
  const AccountDb accounts = MakeDb(dir, 0);
  for (const PidfileCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("x.pid", c.content);
    Result<PidfileEntry> e = ReadPidfile(sys, accounts, path);
    if (c.pid) {
      ASSERT_TRUE(e) << e.error().text();
      EXPECT_EQ(e->pid, *c.pid);
      EXPECT_EQ(e->path, path);
      EXPECT_EQ(e->owner_only, std::nullopt);  // root's own file
    } else {
      ASSERT_FALSE(e);
      EXPECT_EQ(e.error().text(), "pidfile \"" + path + "\"" + c.error_tail);
    }
  }
}

// A file that cannot be opened as a plain file is an error that says why, at once: a FIFO
// without a writer must not hold the run.
TEST(ReadPidfile, WhatCannotBeOpenedOrIsNoFile) {
  TestDir dir;
  ASSERT_EQ(mkfifo(dir.Sub("fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir.Sub("folder").c_str(), 0755), 0);
  const AccountDb accounts = MakeDb(dir, 0);
  for (uint32_t euid : {0u, 1000u}) {
    SCOPED_TRACE(euid);
    FakeSystem sys;
    sys.uid = sys.euid = euid;
    const struct {
      std::string path, error;
    } cases[] = {
        {dir.Sub("missing.pid"), "open " + dir.Sub("missing.pid") + ": No such file or directory"},
        {dir.Sub("fifo"), "open " + dir.Sub("fifo") + ": not a regular file"},
        {dir.Sub("folder"), "open " + dir.Sub("folder") + ": not a regular file"},
        {"", "empty path"},
    };
    for (const auto& c : cases) {
      testing::WithinDeadline(testing::kHangDeadline, "the read of " + c.path, [&] {
        Result<PidfileEntry> e = ReadPidfile(sys, accounts, c.path);
        ASSERT_FALSE(e) << c.path;
        EXPECT_EQ(e.error().text(), "pidfile \"" + c.path + "\": " + c.error);
      });
    }
  }
}

// The path as given is kept for the report and the log; the file is read where the
// canonical path leads.
TEST(ReadPidfile, ARelativePathIsReadFromTheWorkingFolder) {
  TestDir dir;
  dir.Write("rel.pid", "77\n");
  char* cwd = getcwd(nullptr, 0);
  ASSERT_NE(cwd, nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  FakeSystem sys;
  Result<PidfileEntry> e = ReadPidfile(sys, MakeDb(dir, 0), "./sub/../rel.pid");
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->path, "./sub/../rel.pid");
  EXPECT_EQ(e->pid, 77);
}

// As root, a file that another user owns names only that user's processes; root's own
// file any. A caller that is not root is held to its own processes already.
TEST(ReadPidfile, OwnerOnlyForAnotherUsersFileReadByRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the file away needs root";
  TestDir dir;
  const AccountDb accounts = MakeDb(dir, 0);
  const struct {
    const char* what;
    uint32_t file_owner, caller;
    std::optional<uint32_t> owner_only;
  } cases[] = {
      {"root's file, root reads", 0, 0, std::nullopt},
      {"a service's file, root reads", 998, 0, 998u},
      {"a user's file, root reads", 1000, 0, 1000u},
      {"a user's own file, the user reads", 1000, 1000, std::nullopt},
      {"another user's file, a user reads", 1001, 1000, std::nullopt},
      {"root's file, a user reads", 0, 1000, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.Write("owned.pid", "321\n");
    ASSERT_EQ(chown(path.c_str(), c.file_owner, c.file_owner), 0);
    FakeSystem sys;
    sys.uid = sys.euid = c.caller;
    Result<PidfileEntry> e = ReadPidfile(sys, accounts, path);
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(e->pid, 321);
    EXPECT_EQ(e->owner_only, c.owner_only);
  }
}

// As root, links on the way to a PID file are followed only where the safe walk allows: a
// user's link to root's file is refused, and a link put in the file's place after the walk
// is not followed at all. Either way the read fails instead of taking the PID of whatever
// the link leads to.
TEST(ReadPidfile, RootFollowsOnlySafeLinks) {
  if (geteuid() != 0) GTEST_SKIP() << "giving the folder away needs root";
  TestDir dir;
  const std::string roots = dir.Write("roots.pid", "1\n");
  // root's own link to root's file, as /var/run -> /run: followed.
  const std::string safe = dir.Sub("safe.pid");
  ASSERT_EQ(symlink(roots.c_str(), safe.c_str()), 0);
  FakeSystem root;
  Result<PidfileEntry> e = ReadPidfile(root, MakeDb(dir, 0), safe);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->pid, 1);

  // A user's folder with the user's link to root's file: refused.
  const std::string users = dir.Sub("app");
  ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
  ASSERT_EQ(chown(users.c_str(), 1000, 1000), 0);
  const std::string link = users + "/app.pid";
  ASSERT_EQ(symlink(roots.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 1000, 1000), 0);
  e = ReadPidfile(root, MakeDb(dir, 0), link);
  ASSERT_FALSE(e) << "read PID " << e->pid;
  EXPECT_TRUE(e.error().text().starts_with("pidfile \"" + link + "\": open " + link +
                                           ": refused to follow the link " + link + " -> " + roots))
      << e.error().text();

  const std::string path = dir.Write("service.pid", "4321\n");
  LinkSwapSystem swapping("service.pid", roots, 0);
  e = ReadPidfile(swapping, MakeDb(dir, 0), path);
  ASSERT_TRUE(swapping.swapped()) << "the link was never put in place";
  ASSERT_FALSE(e) << "read PID " << e->pid;
  EXPECT_EQ(e.error().text(),
            "pidfile \"" + path + "\": open " + path + ": Too many levels of symbolic links");
}

// As root, a PID file decides what root signals: it is read only when no one but root, its
// owner and the operator who ran sudo can change it, by the rule of a reviewed report. Its
// owner is trusted with the folders and links of its own on the way, since a file that is
// not root's names only that owner's processes.
TEST(ReadPidfile, AsRootOnlyATrustedFileIsRead) {
  if (geteuid() != 0) GTEST_SKIP() << "giving files to other users needs root";
  constexpr uint32_t kAlice = 1000, kBob = 1001, kUsers = 100;
  TestDir accounts_dir;
  accounts_dir.Write("passwd",
                     "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n"
                     "bob:x:1001:1001::/home/bob:/bin/sh\n");
  accounts_dir.Write("group", "root:x:0:\nusers:x:100:alice,bob\nalice:x:1000:\nbob:x:1001:\n");
  const AccountDb accounts = MakeDb(accounts_dir, 0);
  TestDir dir;
  const std::string& d = dir.path();
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  auto folder = [&](const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    const std::string at = dir.Sub(name);
    ASSERT_EQ(mkdir(at.c_str(), 0700), 0) << at;
    ASSERT_EQ(chown(at.c_str(), uid, gid), 0) << at;
    ASSERT_EQ(chmod(at.c_str(), mode), 0) << at;
  };
  auto file = [&](const std::string& name, uid_t uid, gid_t gid, mode_t mode) {
    const std::string at = dir.Write(name, "4242\n");
    ASSERT_EQ(chown(at.c_str(), uid, gid), 0) << at;
    ASSERT_EQ(chmod(at.c_str(), mode), 0) << at;
  };
  auto grant = [&](const std::string& name, testing::AclGrant g) {
    ASSERT_TRUE(testing::GrantWrite(dir.Sub(name), g)) << name << ": " << std::strerror(errno);
  };
  file("root.pid", 0, 0, 0644);
  file("everyones.pid", 0, 0, 0666);
  file("acl.pid", 0, 0, 0644);
  grant("acl.pid", {true, kBob});
  folder("run", 0, 0, 0777);
  file("run/app.pid", 0, 0, 0644);
  folder("sticky", 0, 0, 01777);
  file("sticky/alice.pid", kAlice, kAlice, 0644);
  folder("alice", kAlice, kAlice, 0755);
  file("alice/own.pid", kAlice, kAlice, 0644);
  file("alice/root.pid", 0, 0, 0644);
  file("alice/shared.pid", kAlice, kUsers, 0664);
  folder("alice/bobs", kBob, kBob, 0755);
  file("alice/bobs/bob.pid", kBob, kBob, 0644);
  folder("svc", 0, 0, 0755);
  folder("svc/alice", kAlice, kAlice, 0755);
  file("svc/alice/app.pid", kAlice, kAlice, 0644);
  const std::string advice =
      ": as root, name a PID file that no one but root, its owner and you through sudo can "
      "change";
  const struct {
    const char* name;
    std::string path;  // under d
    std::optional<uint32_t> sudo_uid;
    std::optional<uint32_t> owner_only;
    std::string error;  // after "pidfile <d>/", with "@" for d; empty when it is read
  } rows[] = {
      {"root's file in root's folder", "root.pid", std::nullopt, std::nullopt, ""},
      {"a service's file in its own folder", "svc/alice/app.pid", std::nullopt, kAlice, ""},
      {"a user's file in a sticky folder", "sticky/alice.pid", std::nullopt, kAlice, ""},
      {"root's file that everyone can write to", "everyones.pid", std::nullopt, std::nullopt,
       "everyones.pid can be written by others (mode 0666, group 0)"},
      {"root's file whose ACL grants another user write", "acl.pid", std::nullopt, std::nullopt,
       "acl.pid has an ACL that grants write to UID 1001"},
      {"root's file in a folder that everyone can write to", "run/app.pid", std::nullopt,
       std::nullopt,
       "run/app.pid lies in the folder @/run, which others can write to (mode 0777, "
       "group 0)"},
      {"root's file in a user's folder", "alice/root.pid", std::nullopt, std::nullopt,
       "alice/root.pid lies in the folder @/alice, which belongs to UID 1000"},
      {"root's file in the operator's folder", "alice/root.pid", kAlice, std::nullopt, ""},
      {"a user's file that a shared group can write to", "alice/shared.pid", std::nullopt,
       std::nullopt, "alice/shared.pid can be written by others (mode 0664, group 100)"},
      {"a user's file in another user's folder", "alice/bobs/bob.pid", std::nullopt, std::nullopt,
       "alice/bobs/bob.pid lies in the folder @/alice, which belongs to UID 1000"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeSystem root;
    Result<PidfileEntry> e = ReadPidfile(root, accounts, dir.Sub(r.path), r.sudo_uid);
    if (r.error.empty()) {
      ASSERT_TRUE(e) << e.error().text();
      EXPECT_EQ(e->pid, 4242);
      EXPECT_EQ(e->owner_only, r.owner_only);
      continue;
    }
    ASSERT_FALSE(e) << "read PID " << e->pid << ", though not to be trusted";
    std::string want = "pidfile " + d + "/" + r.error + advice;
    for (size_t at = want.find('@'); at != std::string::npos; at = want.find('@', at + 1)) {
      want.replace(at, 1, d);
    }
    EXPECT_EQ(e.error().text(), want);
    EXPECT_EQ(e.error().kind(), ErrorKind::kPermission);
  }

  // The rule is root's: anyone else reads what the system lets them read.
  FakeSystem alice;
  alice.uid = alice.euid = kAlice;
  Result<PidfileEntry> e = ReadPidfile(alice, accounts, dir.Sub("everyones.pid"));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->pid, 4242);
}

// On FUSE its mounting user answers every request, with any owner and mode, or never: root
// trusts nothing there, and asks it nothing but its type, neither of the folder nor of the
// file.
TEST(ReadPidfile, NothingOnFuseIsTrustedOrReadByRoot) {
  TestDir dir;
  ASSERT_EQ(mkdir(dir.Sub("mnt").c_str(), 0755), 0);
  dir.Write("mnt/app.pid", "4242\n");
  const AccountDb accounts = MakeDb(dir, 0);
  for (const std::string& path : {dir.Sub("mnt/app.pid"), dir.Sub("mnt")}) {
    SCOPED_TRACE(path);
    // FUSE mounted at the folder, or on the file itself.
    testing::FuseSystem fuse(path, 0);
    Result<PidfileEntry> e = ReadPidfile(fuse, accounts, dir.Sub("mnt/app.pid"));
    ASSERT_TRUE(fuse.met()) << "the walk never asked the type of the FUSE file system";
    ASSERT_FALSE(e) << "read PID " << e->pid;
    EXPECT_EQ(fuse.touched(), 0);
    const std::string at = path == dir.Sub("mnt") ? " at " + path : "";
    EXPECT_EQ(e.error().text(),
              "pidfile " + dir.Sub("mnt/app.pid") + " lies on a FUSE file system" + at +
                  ", which an ordinary user can mount and make report any owner: as root, name a "
                  "PID file that no one but root, its owner and you through sudo can change");
  }
  // A FUSE mount that its user puts on the file's name once the walk has looked at the file:
  // even the open would be a request that its daemon might never answer, so the open does not
  // reach it either.
  testing::FuseSystem late(dir.Sub("mnt/app.pid"), 0,
                           testing::FuseSystem::Mounted::kAfterTheFirstOpen);
  Result<PidfileEntry> e = ReadPidfile(late, accounts, dir.Sub("mnt/app.pid"));
  ASSERT_TRUE(late.met()) << "the mount was never put on the name before the open";
  ASSERT_FALSE(e) << "read PID " << e->pid;
  EXPECT_EQ(late.touched(), 0);
  EXPECT_EQ(e.error().text(),
            "pidfile " + dir.Sub("mnt/app.pid") +
                " lies on a FUSE file system, which an ordinary user can mount and make report "
                "any owner: as root, name a PID file that no one but root, its owner and you "
                "through sudo can change");
  // An ordinary user's own FUSE file is hers to read.
  testing::FuseSystem users(dir.Sub("mnt"), 1000);
  e = ReadPidfile(users, accounts, dir.Sub("mnt/app.pid"));
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->pid, 4242);
}

// Where the kernel lets users link files they do not own (fs.protected_hardlinks=0), a user
// can give root's daemon's PID file a second name in a sticky folder, under the name a root
// job reads: the file is root's, written by root alone, in a folder that only root can take
// it from, and would name root's daemon exactly. As root, a file with another name is read
// by no name; anyone else reads it as the system lets them.
TEST(ReadPidfile, AsRootAFileWithAnotherNameIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "making root's folders needs root";
  TestDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const AccountDb accounts = MakeDb(dir, 0);
  const std::string daemon = dir.Write("daemon.pid", "4242\n");
  ASSERT_EQ(chmod(daemon.c_str(), 0644), 0);
  const std::string tmp = dir.Sub("tmp");
  ASSERT_EQ(mkdir(tmp.c_str(), 0755), 0);
  ASSERT_EQ(chmod(tmp.c_str(), 01777), 0);
  FakeSystem root;
  ASSERT_TRUE(ReadPidfile(root, accounts, daemon)) << "the file alone is not trusted";
  const std::string linked = tmp + "/app.pid";
  ASSERT_EQ(link(daemon.c_str(), linked.c_str()), 0);
  for (const std::string& path : {linked, daemon}) {
    SCOPED_TRACE(path);
    Result<PidfileEntry> e = ReadPidfile(root, accounts, path);
    ASSERT_FALSE(e) << "read PID " << e->pid;
    EXPECT_EQ(e.error().text(),
              "pidfile " + path +
                  " has 2 hard links, so it may be another file linked there: as root, name a "
                  "file that has no other link (remove the others, or write it anew)");
    EXPECT_EQ(e.error().kind(), ErrorKind::kPermission);
  }
  FakeSystem alice;
  alice.uid = alice.euid = 1000;
  Result<PidfileEntry> e = ReadPidfile(alice, accounts, linked);
  ASSERT_TRUE(e) << e.error().text();
  EXPECT_EQ(e->pid, 4242);
}

// The run's own sources: names from the account database (users and groups apart), 0 as
// the program's own process group and session, PID files read and logged.
TEST(ScanFilterFor, ResolvesOnThisHostAndKeepsTheOtherFilters) {
  TestDir dir;
  dir.Write("passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
  dir.Write("group", "alice:x:2000:\nstaff:x:50:alice\n");
  const std::string pidfile = dir.Write("app.pid", "808\n");
  const AccountDb accounts = MakeDb(dir, 0);
  FakeSystem sys;
  RecordingLogger log;
  Args a;
  a.Uid = std::vector<std::string>{"alice"};
  a.Gid = std::vector<std::string>{"alice", "staff"};
  a.Pgroup = std::vector<int32_t>{0};
  a.Session = std::vector<int32_t>{0};
  a.Pidfile = std::vector<std::string>{pidfile};
  a.ExcludePids = std::vector<int32_t>{5};
  a.Signal = SigArg{15};
  Result<ScanFilter> f = ScanFilterFor(a, sys, accounts, log);
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->selectors.uid, (std::vector<uint32_t>{1000}));
  EXPECT_EQ(f->selectors.gid, (std::vector<uint32_t>{2000, 50}));
  EXPECT_EQ(f->selectors.pgroup, (std::vector<int32_t>{getpgrp()}));
  EXPECT_EQ(f->selectors.session, (std::vector<int32_t>{getsid(0)}));
  ASSERT_TRUE(f->selectors.pidfile);
  EXPECT_EQ(f->selectors.pidfile->at(0).pid, 808);
  EXPECT_EQ(f->filters.ExcludePids, a.ExcludePids);
  EXPECT_TRUE(f->keep_folders);
  EXPECT_EQ(log.messages(LogLevel::kInfo),
            std::vector<std::string>{"main: Pidfile '" + pidfile + "' names PID 808."});

  // A PID file that names nothing ends it, logged as an error.
  dir.Write("app.pid", "\n");
  RecordingLogger failed_log;
  Result<ScanFilter> failed = ScanFilterFor(a, sys, accounts, failed_log);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "pidfile \"" + pidfile + "\": no PID on the first line");
  EXPECT_EQ(failed_log.messages(LogLevel::kError),
            std::vector<std::string>{"main: Received error resolving the selection options: " +
                                     failed.error().text()});
}

}  // namespace
}  // namespace vantrel
