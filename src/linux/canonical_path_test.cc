/*
 * Tests path canonicalisation with a fixture passwd file and, but for the last test, a fixed
 * working directory, so that the expected texts can be written out in full. Check runs one case
 * and compares either the path or the error text. The cases cover "~" prefixes, relative and
 * absolute paths, and callers with and without an entry.
 */
#include "linux/canonical_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "common/path.h"
#include "support/account_db.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using testing::MakeDb;
using testing::TestDir;

// Covers the awkward home directories: one with a trailing slash, one empty, the root itself and a
// relative one.
constexpr const char* kPasswd =
    "me:x:1000:1000::/home/me:/bin/sh\n"
    "alice:x:1001:1001::/home/alice/:/bin/sh\n"
    "root:x:0:0:root:/root:/bin/sh\n"
    "nohome:x:1002:1002:::/bin/sh\n"
    "slash:x:1003:1003::/:/bin/sh\n"
    "rel:x:1004:1004::rel/home:/bin/sh\n";

struct PathCase {
  const char* in;
  const char* out;    // nullptr when an error is expected
  const char* error;  // the error's text
};

// "/work/dir" is passed as the working directory and need not exist, since the path is only
// handled as text.
void Check(const AccountDb& db, const PathCase& c) {
  SCOPED_TRACE(c.in);
  Result<std::string> r = CanonicalizePath(c.in, db, "/work/dir");
  if (c.out != nullptr) {
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.out);
  } else {
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// "~slash/x" first becomes "//x", which cleaning reduces to "/x". "../../../x" climbs one level
// more than "/work/dir" has and stops at the root. A "~" counts only as the first character, so
// "./~alice" stays a plain file name.
TEST(CanonicalizePath, Table) {
  TestDir dir;
  dir.Write("passwd", kPasswd);
  AccountDb db = MakeDb(dir, 1000);
  const PathCase cases[] = {
      {"", nullptr, "empty path"},
      {"~", "/home/me", nullptr},
      {"~/", "/home/me", nullptr},
      {"~/logs/vantrel.log", "/home/me/logs/vantrel.log", nullptr},
      {"~/../..", "/", nullptr},
      {"~me/a", "/home/me/a", nullptr},
      {"~alice", "/home/alice", nullptr},
      {"~alice/x/../y", "/home/alice/y", nullptr},
      {"~root//a/./b/", "/root/a/b", nullptr},
      {"~slash/x", "/x", nullptr},
      {"~rel/x", "/work/dir/rel/home/x", nullptr},  // a relative home is relative to cwd
      {"~nosuch", nullptr, "user: unknown user nosuch"},
      {"~nosuch/x", nullptr, "user: unknown user nosuch"},
      {"~alice~/x", nullptr, "user: unknown user alice~"},
      {"~nohome/x", nullptr, "user: no home directory for nohome"},
      {"a/~/b", "/work/dir/a/~/b", nullptr},
      {"./~alice", "/work/dir/~alice", nullptr},
      {"/tmp/~x", "/tmp/~x", nullptr},
      {"x", "/work/dir/x", nullptr},
      {".", "/work/dir", nullptr},
      {"../x", "/work/x", nullptr},
      {"../../../x", "/x", nullptr},
      {"/", "/", nullptr},
      {"/var//log/./vantrel/../vantrel/", "/var/log/vantrel", nullptr},
  };
  for (const auto& c : cases) Check(db, c);
}

TEST(CanonicalizePath, CallerWithoutPasswdEntry) {
  TestDir dir;
  dir.Write("passwd", kPasswd);
  {
    AccountDb db = MakeDb(dir, 4242);
    const PathCase cases[] = {
        {"~", nullptr, "user: no account for the current user"},
        {"~/x", nullptr, "user: no account for the current user"},
        {"~alice/x", "/home/alice/x", nullptr},
        {"/abs", "/abs", nullptr},
    };
    for (const auto& c : cases) Check(db, c);
  }
  {
    // The same UID, now with environment values: "~/x" becomes "/env/home//x" before cleaning
    // removes the doubled slash.
    AccountDb db = MakeDb(dir, 4242, "env", "/env/home/");
    const PathCase cases[] = {
        {"~/x", "/env/home/x", nullptr},
        // A name lookup reads only the file, not the caller's record.
        {"~env/x", nullptr, "user: unknown user env"},
    };
    for (const auto& c : cases) Check(db, c);
  }
  {
    // The caller's entry in the file has no home directory.
    AccountDb db = MakeDb(dir, 1002, "env", "/env/home");
    Check(db, {"~/x", nullptr, "user: no home directory for nohome"});
  }
}

TEST(CanonicalizePath, RelativeToTheProcessWorkingDirectory) {
  TestDir dir;
  dir.Write("passwd", kPasswd);
  AccountDb db = MakeDb(dir, 1000);
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // "a" need not exist, because ".." is resolved in the text alone.
  Result<std::string> r = CanonicalizePath("a/../b", db);
  ASSERT_TRUE(r.ok()) << r.error().text();
  // The expected path is cleaned too, since a working directory of "/" would give "//b".
  EXPECT_EQ(*r, CleanPath(std::string(cwd) + "/b"));
}

}  // namespace
}  // namespace vantrel
