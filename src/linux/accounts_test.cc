/*
 * Tests the account database against passwd and group files written to a temporary directory,
 * never the system's own. The first tests fix which lines count as entries and which of several
 * matches wins, by ID and by name. Later ones cover private groups, the caller's own record with
 * its fallback to the environment, unreadable files, the noticing of changed files and lookups
 * from many threads. Most databases get a self UID that the files do not list, so that a UID
 * lookup reaches the file and not the caller's stored record.
 */
#include "linux/accounts.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "support/account_db.h"
#include "support/test_files.h"

namespace vantrel {

// Whole-record comparison and printing, for the expectations below.
bool operator==(const Account& a, const Account& b) {
  return a.name == b.name && a.uid == b.uid && a.gid == b.gid && a.home == b.home;
}
// GoogleTest finds PrintTo and the comparison by argument-dependent lookup, so they must be in the
// namespace of Account and Group, outside the unnamed one below.
void PrintTo(const Account& a, std::ostream* os) {
  *os << "{" << a.name << ", " << a.uid << ", " << a.gid << ", " << a.home << "}";
}
bool operator==(const Group& a, const Group& b) { return a.name == b.name && a.gid == b.gid; }
void PrintTo(const Group& g, std::ostream* os) { *os << "{" << g.name << ", " << g.gid << "}"; }

namespace {

using testing::MakeDb;
using testing::TestDir;

constexpr uint32_t kNobodyInFiles = 4242;  // a self UID that no fixture file lists

// Unusable lines are mixed with usable ones, so that a bad line must be skipped without ending the
// parse. Several IDs are there twice on purpose: 9 first on a dropped line and then on a good one,
// 20 on two good lines. The last line checks that an entry needs no line feed to count.
constexpr const char* kPasswd =
    "#commented:x:5:5::/home/commented:/bin/sh\n"
    "six:x:6:6:/home/six:/bin/sh\n"  // six fields only
    ":x:7:7::/home/noname:/bin/sh\n"
    "+plus:x:8:8::/home/plus:/bin/sh\n"
    "+::::::\n"
    "-minus:x:9:9::/home/minus:/bin/sh\n"
    "nine:x:9:9::/home/nine:/bin/sh\n"
    "alpha:x:1a:10::/home/alpha:/bin/sh\n"
    "beta:x:11:g::/home/beta:/bin/sh\n"
    "neg:x:-12:12::/home/neg:/bin/sh\n"
    "blank:x::13::/home/blank:/bin/sh\n"
    "zero:x:0100:14::/home/zero:/bin/sh\n"
    "first:x:20:21:First:/home/first:/bin/sh\n"
    "second:x:20:22::/home/second:/bin/sh\n"
    "eight:x:40:41::/home/eight:/bin/sh:extra\n"
    "\n"
    "big:x:4294967295:0::/home/big:/bin/sh\n"
    "last:x:50:51::/home/last:/bin/sh";  // no final line feed

// UID 20 is on two lines and gives "first", the earlier one. UID 40 has an eighth field, which is
// ignored because seven is only the minimum. 4294967295 is the largest 32-bit value and must come
// through unchanged.
TEST(AccountDb, PasswdEntryRules) {
  TestDir dir;
  dir.Write("passwd", kPasswd);
  AccountDb db = MakeDb(dir, kNobodyInFiles);
  struct Case {
    uint32_t uid;
    const char* name;  // nullptr: no account
    uint32_t gid;
    const char* home;
  } cases[] = {
      {5, nullptr, 0, ""},           // comment
      {6, nullptr, 0, ""},           // fewer than seven fields
      {7, nullptr, 0, ""},           // empty name
      {8, nullptr, 0, ""},           // "+" name
      {9, "nine", 9, "/home/nine"},  // the "-" entry before it does not count
      {10, nullptr, 0, ""},          // non-numeric UID
      {11, nullptr, 0, ""},          // non-numeric GID
      {12, nullptr, 0, ""},
      {13, nullptr, 0, ""},
      {100, nullptr, 0, ""},  // "0100" is not the text of 100
      {20, "first", 21, "/home/first"},
      {40, "eight", 41, "/home/eight"},
      {4294967295u, "big", 0, "/home/big"},
      {50, "last", 51, "/home/last"},
      {0, nullptr, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    std::optional<Account> a = db.LookupUid(c.uid);
    if (c.name == nullptr) {
      // An unwanted match fails here with the whole record shown, through PrintTo above.
      EXPECT_EQ(a, std::nullopt);
      continue;
    }
    // Fatal on purpose: the lines below dereference the optional.
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->name, c.name);
    EXPECT_EQ(a->uid, c.uid);
    EXPECT_EQ(a->gid, c.gid);
    EXPECT_EQ(a->home, c.home);
  }
}

// "second" is found here although a lookup of its UID 20 gives "first": by name, each entry stands
// for itself. "firs" must not match as a prefix, and the empty name finds nothing because the line
// without a name was dropped in parsing.
TEST(AccountDb, LookupByName) {
  TestDir dir;
  dir.Write("passwd", kPasswd);
  AccountDb db = MakeDb(dir, kNobodyInFiles);
  struct Case {
    const char* name;
    bool found;
    const char* home;
  } cases[] = {
      {"first", true, "/home/first"},
      {"second", true, "/home/second"},
      {"nine", true, "/home/nine"},
      {"last", true, "/home/last"},
      {"six", false, ""},
      {"+plus", false, ""},
      {"plus", false, ""},
      {"-minus", false, ""},
      {"alpha", false, ""},
      {"#commented", false, ""},
      {"", false, ""},
      {"firs", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Account> a = db.LookupName(c.name);
    ASSERT_EQ(a.has_value(), c.found);
    // An absent account has no home directory to compare, so `home` is left empty in those cases.
    if (c.found) {
      EXPECT_EQ(a->home, c.home);
    }
  }
}

// Groups need four fields, not seven: "last:x:9:" passes because the text after its final colon is
// an empty fourth field, while "staff:x:2" has only three. GID 5 is first on a "-" line, which is
// dropped, so "five" answers for it.
TEST(AccountDb, GroupEntryRules) {
  TestDir dir;
  dir.Write("group",
            "#wheel:x:1:\n"
            "staff:x:2\n"  // three fields only
            ":x:3:\n"
            "+nis:x:4:\n"
            "-nis:x:5:\n"
            "five:x:5:a,b\n"
            "bad:x:6a:\n"
            "zero:x:0100:\n"
            "first:x:7:a\n"
            "second:x:7:\n"
            "extra:x:8:a:b\n"
            "last:x:9:");
  // No passwd file is written here: group lookups must work without one.
  AccountDb db = MakeDb(dir, kNobodyInFiles);
  struct Case {
    uint32_t gid;
    const char* name;
  } cases[] = {
      {1, nullptr},   {2, nullptr}, {3, nullptr}, {4, nullptr}, {5, "five"},  {6, nullptr},
      {100, nullptr}, {7, "first"}, {8, "extra"}, {9, "last"},  {0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gid);
    std::optional<Group> g = db.LookupGid(c.gid);
    if (c.name == nullptr) {
      EXPECT_EQ(g, std::nullopt);
    } else {
      ASSERT_TRUE(g.has_value());
      EXPECT_EQ(g->name, c.name);
      EXPECT_EQ(g->gid, c.gid);
    }
  }
}

// --gid takes a group by name: only a usable entry counts, the first of a name wins, and
// the name must match whole.
TEST(AccountDb, GroupLookupByName) {
  TestDir dir;
  dir.Write("group",
            "#wheel:x:1:\n"
            "staff:x:2\n"  // three fields only
            "+nis:x:4:\n"
            "bad:x:6a:\n"
            "dup:x:7:a\n"
            "dup:x:8:\n"
            "users:x:100:alice,bob\n"
            "last:x:9:");
  // A passwd entry of a name is no group of that name.
  dir.Write("passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
  AccountDb db = MakeDb(dir, kNobodyInFiles);
  // "dup" has GIDs 7 and 8, and the earlier line wins. "alice" is a user and a member of "users",
  // neither of which makes her a group.
  const struct {
    const char* name;
    std::optional<Group> want;
  } cases[] = {
      {"users", Group{"users", 100}}, {"dup", Group{"dup", 7}}, {"last", Group{"last", 9}},
      {"#wheel", std::nullopt},       {"wheel", std::nullopt},  {"staff", std::nullopt},
      {"+nis", std::nullopt},         {"nis", std::nullopt},    {"bad", std::nullopt},
      {"user", std::nullopt},         {"", std::nullopt},       {"alice", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db.LookupGroupName(c.name), c.want);
  }
  // Neither path exists, so the lookup must come back empty and not fail.
  const AccountDb missing(AccountDbOptions{dir.Sub("none"), dir.Sub("none"), 0, {}, {}});
  EXPECT_EQ(missing.LookupGroupName("users"), std::nullopt);
}

// A private group is the one account's alone: the group of its own name, with no other
// member listed and no other account's primary group.
TEST(AccountDb, PrivateGroups) {
  TestDir dir;
  // The options are filled in directly, with the path that each Write returns; the self UID plays
  // no part in this check.
  const AccountDb db(AccountDbOptions{
      dir.Write("passwd",
                "alice:x:1000:1000::/home/alice:/bin/sh\n"
                "bob:x:1001:1001::/home/bob:/bin/sh\n"
                "carol:x:1002:1002::/home/carol:/bin/sh\n"
                "guest:x:1003:1002::/home/guest:/bin/sh\n"  // carol's group as primary
                "dave:x:1004:1004::/home/dave:/bin/sh\n"
                "erin:x:1005:1005::/home/erin:/bin/sh\n"
                "frank:x:1006:1006::/home/frank:/bin/sh\n"),
      dir.Write("group",
                "alice:x:1000:\n"
                "bob:x:1001:bob\n"
                "carol:x:1002:\n"
                "dave:x:1004: erin\n"
                "erin:x:1005:\n"
                "shadow-erin:x:1005:frank\n"  // a second entry of erin's GID
                "users:x:100:alice\n"),
      kNobodyInFiles, std::nullopt, std::nullopt});
  // Each refusal comes from another rule. For 1004, " erin" loses its blank and is not "dave". For
  // 1005, the first entry passes but "shadow-erin" bears another name. For 1002, the group entry
  // is fine, but guest has 1002 as primary group. For 1006, no group entry has that GID at all.
  const struct {
    const char* what;
    uint32_t uid, gid;
    bool want;
  } cases[] = {
      {"own group, no members", 1000, 1000, true},
      {"own group listing only its owner", 1001, 1001, true},
      {"a group of another name", 1000, 100, false},
      {"another account's own group", 1000, 1001, false},
      {"own group, another account's primary group", 1002, 1002, false},
      {"own group listing another member", 1004, 1004, false},
      {"own group with a second entry of its GID", 1005, 1005, false},
      {"a GID without a group entry", 1006, 1006, false},
      {"a UID without a passwd entry", 4000, 1000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db.IsPrivateGroup(c.uid, c.gid), c.want) << c.what;
  }
  const AccountDb missing(AccountDbOptions{dir.Sub("none"), dir.Sub("none"), 0, {}, {}});
  // Without the files nothing shows that the group is private, so the answer has to be false.
  EXPECT_FALSE(missing.IsPrivateGroup(1000, 1000));
}

// In the last case UID 8 is on the "+plus" line only, which is dropped in parsing, so the
// environment supplies the record. In the first case the entry of UID 20 is found and the
// environment values must not show up in it.
TEST(AccountDb, SelfFromPasswdOrEnvironment) {
  struct Case {
    const char* name;
    uint32_t self_uid;
    std::optional<std::string> user, home;
    std::optional<Account> want;
  } cases[] = {
      {"passwd entry wins over the environment", 20, "env", "/env",
       Account{"first", 20, 21, "/home/first"}},
      {"environment fallback", kNobodyInFiles, "env", "/env",
       Account{"env", kNobodyInFiles, 0, "/env"}},
      {"USER empty", kNobodyInFiles, "", "/env", std::nullopt},
      {"USER unset", kNobodyInFiles, std::nullopt, "/env", std::nullopt},
      {"HOME empty", kNobodyInFiles, "env", "", std::nullopt},
      {"HOME unset", kNobodyInFiles, "env", std::nullopt, std::nullopt},
      {"an invalid passwd entry does not count", 8, "env", "/env", Account{"env", 8, 0, "/env"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    dir.Write("passwd", kPasswd);
    // A new database for each case, because the caller's record is fixed on first use and would
    // carry over.
    AccountDb db = MakeDb(dir, c.self_uid, c.user, c.home);
    EXPECT_EQ(db.Self(), c.want);
    // A lookup of exactly the caller's UID is the caller's record.
    EXPECT_EQ(db.LookupUid(c.self_uid), c.want);
  }
}

TEST(AccountDb, SelfIsDeterminedOnce) {
  TestDir dir;
  dir.Write("passwd", "a:x:1:1::/home/a:/bin/sh\n");
  // The self UID is 1, the one whose entry is rewritten below.
  AccountDb db = MakeDb(dir, 1);
  ASSERT_EQ(db.Self(), (Account{"a", 1, 1, "/home/a"}));
  // The new text is longer than the old, so the change shows in the file size even if both writes
  // get the same modification time.
  dir.Write("passwd", "renamed:x:1:1::/home/renamed:/bin/sh\nb:x:2:2::/home/b:/bin/sh\n");
  EXPECT_EQ(db.Self(), (Account{"a", 1, 1, "/home/a"}));
  // UID 1 is the caller's, so this returns the stored record and not the "renamed" entry now in
  // the file.
  EXPECT_EQ(db.LookupUid(1), (Account{"a", 1, 1, "/home/a"}));
  // Other lookups read the file anew.
  ASSERT_TRUE(db.LookupUid(2).has_value());
  EXPECT_EQ(db.LookupUid(2)->name, "b");
  // A lookup by name does not use the stored record, so the new entry of the same UID is visible
  // this way.
  EXPECT_TRUE(db.LookupName("renamed").has_value());
}

TEST(AccountDb, MissingOrUnreadableFilesGiveNothing) {
  TestDir dir;
  {
    AccountDb db = MakeDb(dir, kNobodyInFiles, "env", "/env");  // neither file exists
    EXPECT_EQ(db.LookupUid(0), std::nullopt);
    EXPECT_EQ(db.LookupName("root"), std::nullopt);
    EXPECT_EQ(db.LookupGid(0), std::nullopt);
    // The caller's own record still comes from the environment.
    EXPECT_EQ(db.Self(), (Account{"env", kNobodyInFiles, 0, "/env"}));
  }
  {
    // Directories where the files should be: they exist but cannot be read as files.
    ASSERT_EQ(mkdir(dir.Sub("passwd").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.Sub("group").c_str(), 0755), 0);
    // No environment values are given this time, so the caller's own record has nothing to fall
    // back on.
    AccountDb db = MakeDb(dir, kNobodyInFiles);
    EXPECT_EQ(db.LookupUid(0), std::nullopt);
    EXPECT_EQ(db.LookupName("root"), std::nullopt);
    EXPECT_EQ(db.LookupGid(0), std::nullopt);
    EXPECT_EQ(db.Self(), std::nullopt);
  }
}

// Root is left out because permission bits do not stop it from reading, so the expectations would
// not hold.
TEST(AccountDb, FileWithoutReadPermissionGivesNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads files regardless of their permissions";
  TestDir dir;
  dir.Write("passwd", "a:x:1:1::/home/a:/bin/sh\n");
  dir.Write("group", "g:x:1:\n");
  // Mode 0 still lets stat succeed, as that needs only search permission on the directory. The
  // lookup therefore gets past the status query and fails when opening the file.
  ASSERT_EQ(chmod(dir.Sub("passwd").c_str(), 0), 0);
  ASSERT_EQ(chmod(dir.Sub("group").c_str(), 0), 0);
  AccountDb db = MakeDb(dir, kNobodyInFiles);
  EXPECT_EQ(db.LookupUid(1), std::nullopt);
  EXPECT_EQ(db.LookupName("a"), std::nullopt);
  EXPECT_EQ(db.LookupGid(1), std::nullopt);
}

// Sets the modification time of `path` to `sec` seconds after the epoch.
void SetMtime(const std::string& path, time_t sec) {
  // The first element is the access time, the second the modification time.
  struct timespec times[2] = {{sec, 0}, {sec, 0}};
  // A fatal assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file changed after a lookup is seen by the next one, whichever of inode, size or
// modification time tells the change.
TEST(AccountDb, ChangedFileIsSeenOnTheNextLookup) {
  TestDir dir;
  const std::string passwd = dir.Write("passwd", "aa:x:1:1::/home/aa:/bin/sh\n");
  const std::string group = dir.Write("group", "ga:x:1:\n");
  // Times are set by hand so that each step below changes just one of the properties that the
  // cache compares. Left to the clock, the modification time would change along with the others
  // and hide a missing comparison.
  SetMtime(passwd, 1'000'000);
  SetMtime(group, 1'000'000);
  AccountDb db = MakeDb(dir, kNobodyInFiles);
  // These first lookups fill the cache; without them the later steps would not test whether a kept
  // result is replaced.
  ASSERT_EQ(db.LookupUid(1)->name, "aa");
  ASSERT_EQ(db.LookupGid(1)->name, "ga");

  // Same size and inode, another modification time.
  dir.Write("passwd", "bb:x:1:1::/home/bb:/bin/sh\n");
  dir.Write("group", "gb:x:1:\n");
  SetMtime(passwd, 2'000'000);
  SetMtime(group, 2'000'000);
  EXPECT_EQ(db.LookupUid(1)->name, "bb");
  EXPECT_EQ(db.LookupName("bb")->home, "/home/bb");
  EXPECT_EQ(db.LookupGid(1)->name, "gb");

  // Same size and modification time, another inode.
  dir.Write("passwd.new", "cc:x:1:1::/home/cc:/bin/sh\n");
  dir.Write("group.new", "gc:x:1:\n");
  // Set before the rename, which keeps a file's modification time, so the replacement arrives with
  // the same time as the file it replaces.
  SetMtime(dir.Sub("passwd.new"), 2'000'000);
  SetMtime(dir.Sub("group.new"), 2'000'000);
  // The old file still exists while the new one is written, so the two cannot share an inode. The
  // rename then puts the new inode behind the old path.
  ASSERT_EQ(std::rename(dir.Sub("passwd.new").c_str(), passwd.c_str()), 0);
  ASSERT_EQ(std::rename(dir.Sub("group.new").c_str(), group.c_str()), 0);
  EXPECT_EQ(db.LookupUid(1)->name, "cc");
  EXPECT_EQ(db.LookupGid(1)->name, "gc");

  // Same inode and modification time, another size.
  dir.Write("passwd", "ddd:x:1:1::/home/ddd:/bin/sh\n");
  dir.Write("group", "gdd:x:1:\n");
  // Sets the time back to that of the previous step, leaving the longer names as the only
  // difference.
  SetMtime(passwd, 2'000'000);
  SetMtime(group, 2'000'000);
  EXPECT_EQ(db.LookupUid(1)->name, "ddd");
  EXPECT_EQ(db.LookupGid(1)->name, "gdd");

  // Removed: nothing.
  ASSERT_EQ(unlink(passwd.c_str()), 0);
  ASSERT_EQ(unlink(group.c_str()), 0);
  // The entries parsed before are still in memory, but the status query fails first and they must
  // not be served.
  EXPECT_EQ(db.LookupUid(1), std::nullopt);
  EXPECT_EQ(db.LookupGid(1), std::nullopt);
}

// Shares one database among eight threads that mix the once-only record with lookups in both
// files. The self UID is 20, so Self must give "first" in each round.
TEST(AccountDb, ConcurrentLookups) {
  TestDir dir;
  dir.Write("passwd", kPasswd);
  dir.Write("group", "g:x:7:\n");
  AccountDb db = MakeDb(dir, 20);
  std::vector<std::thread> threads;
  // Sized before the threads start, so that no element moves. Each thread writes only its own
  // element, which needs no lock.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it; the rest is taken by reference and
    // outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        const bool good = db.Self() && db.Self()->name == "first" && db.LookupUid(40) &&
                          db.LookupUid(40)->name == "eight" && db.LookupGid(7) &&
                          db.LookupName("nine");
        ok[t] += good ? 1 : 0;
      }
    });
  }
  // The counts may be read only after the join, which makes the threads' writes visible here.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 200) << "thread " << t;
}

}  // namespace
}  // namespace vantrel
