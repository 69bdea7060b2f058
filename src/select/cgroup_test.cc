/*
 * Checks the cgroup functions on literal text, without reading any file of the machine the tests
 * run on. Three sample files stand for the kinds of host and feed both the hierarchy choice and
 * the path lookup; the unit search and the command-line names have tables of their own. Most cases
 * are rows of a local table run in a loop, with a trace that names the failing row. Absent results
 * are written as std::nullopt, so a wrong value and a missing one both show up as a mismatch.
 */
#include "select/cgroup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantrel {
namespace {

constexpr char kUnifiedHost[] = "0::/system.slice/nginx.service\n";
// Has both the systemd line and the "0::" line, with IDs falling from 12 to 0, so either hierarchy
// can be asked for.
constexpr char kHybridHost[] =
    "12:pids:/system.slice/nginx.service\n"
    "11:cpu,cpuacct:/system.slice/nginx.service\n"
    "2:cpuset:/\n"
    "1:name=systemd:/system.slice/nginx.service\n"
    "0::/system.slice/nginx.service\n";
// Has no line with ID 0, so only the systemd path can be found. That path differs from the
// "/user.slice" of the other lines, which shows up a parser that takes the wrong line.
constexpr char kLegacyHost[] =
    "11:memory:/user.slice\n"
    "3:cpu,cpuacct:/user.slice\n"
    "1:name=systemd:/user.slice/user-1000.slice/session-3.scope\n";

// The hybrid file has both lines, so it pins the order of preference: unified wins even though the
// systemd line comes first in the text.
TEST(HostCgroupHierarchy, TheUnifiedOneWhereTheHostHasIt) {
  EXPECT_EQ(HostCgroupHierarchy(kUnifiedHost), CgroupHierarchy::kUnified);
  EXPECT_EQ(HostCgroupHierarchy(kHybridHost), CgroupHierarchy::kUnified);
  EXPECT_EQ(HostCgroupHierarchy(kLegacyHost), CgroupHierarchy::kSystemd);
  // Well formed, but neither line is unified or names systemd, so there is no hierarchy to choose.
  // The empty text below ends the same way.
  EXPECT_EQ(HostCgroupHierarchy("4:memory:/\n3:cpu:/\n"), std::nullopt);
  EXPECT_EQ(HostCgroupHierarchy(""), std::nullopt);
}

// Rows that expect std::nullopt cover two outcomes the result does not tell apart: a valid file
// without the line asked for, and a file rejected as a whole. In the second kind a correct line
// may stand beside the bad one, as "0::/a.service" does after an empty line, and must still not be
// returned.
TEST(CgroupPath, TheHostsHierarchyLine) {
  const auto unified = CgroupHierarchy::kUnified;
  const auto systemd = CgroupHierarchy::kSystemd;
  const struct {
    std::string name, file;
    CgroupHierarchy hierarchy;
    std::optional<std::string> path;
  } cases[] = {
      {"unified", kUnifiedHost, unified, "/system.slice/nginx.service"},
      {"hybrid, unified", kHybridHost, unified, "/system.slice/nginx.service"},
      {"hybrid, systemd", kHybridHost, systemd, "/system.slice/nginx.service"},
      {"legacy", kLegacyHost, systemd, "/user.slice/user-1000.slice/session-3.scope"},
      {"legacy has no unified line", kLegacyHost, unified, std::nullopt},
      {"unified has no systemd line", kUnifiedHost, systemd, std::nullopt},
      {"without a final line feed", "0::/a.service", unified, "/a.service"},
      {"colons in the path", "0::/a:b/c::d\n", unified, "/a:b/c::d"},
      {"the root cgroup", "0::/\n", unified, "/"},
      {"inside a cgroup namespace", "0::/../../x.service\n", unified, "/../../x.service"},
      {"systemd among other controllers", "1:cpu,name=systemd:/a.scope\n", systemd, "/a.scope"},
      {"a longer name is not systemd's", "1:name=systemd2:/a.scope\n", systemd, std::nullopt},
      {"empty file", "", unified, std::nullopt},
      // A file the kernel would not write: a path with a line feed in it, or no such file.
      {"a second unified line", "0::/user.slice/x\n0::/system.slice/nginx.service\n", unified,
       std::nullopt},
      // On a host without the unified hierarchy, a made-up line of it after the last line
      // is well formed, and only the host's own hierarchy keeps it from counting.
      {"a made-up unified line below the systemd one",
       "1:name=systemd:/user.slice/x\n0::/system.slice/nginx.service\n", systemd, "/user.slice/x"},
      {"a made-up line out of order",
       "12:pids:/x\n3:name=systemd:/system.slice/nginx.service\n4:cpu:/\n"
       "1:name=systemd:/user.slice/y\n",
       systemd, std::nullopt},
      {"a made-up systemd line with the unified ID", "1:name=systemd:/x\n0:name=systemd:/y\n",
       systemd, std::nullopt},
      {"an empty line", "2:cpu:/\n\n0::/a.service\n", unified, std::nullopt},
      {"a relative path", "0::a.service\n", unified, std::nullopt},
      {"an empty path", "0::\n", unified, std::nullopt},
      {"no path field", "0:\n", unified, std::nullopt},
      {"a signed ID", "+0::/a.service\n", unified, std::nullopt},
      {"an ID no int holds", "99999999999:cpu:/\n0::/a.service\n", unified, std::nullopt},
      {"garbage", "\x01\xff::::\n", unified, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> path = CgroupPath(c.file, c.hierarchy);
    // The view points into c.file, which lives as long as the table. Copying it to a std::string
    // gives both sides the same type.
    EXPECT_EQ(path ? std::optional<std::string>(*path) : std::nullopt, c.path);
  }
  // On a host with the unified hierarchy, the same made-up line repeats the real one.
  EXPECT_EQ(CgroupPath("1:name=systemd:/user.slice/x\n0::/system.slice/nginx.service\n"
                       "0::/user.slice/x\n",
                       CgroupHierarchy::kUnified),
            std::nullopt);
}

// The rows fall into three groups: a unit directly below the slices, a unit with further names
// below it that must not replace it, and paths where the first component after the slices is no
// unit. "/../../nginx.service" is in the last group because ".." is neither empty nor a slice, so
// the search ends there.
TEST(CgroupUnit, TheFirstUnitBelowTheSlices) {
  const struct {
    std::string path;
    std::optional<std::string> unit;
  } cases[] = {
      {"/system.slice/nginx.service", "nginx.service"},
      {"/user.slice/user-1000.slice/session-3.scope", "session-3.scope"},
      {"/system.slice/foo.service/sub", "foo.service"},
      {"/system.slice/sshd.socket", "sshd.socket"},
      {"/init.scope", "init.scope"},
      {"/system.slice/system-getty.slice/getty@tty1.service", "getty@tty1.service"},
      {"//system.slice//nginx.service/", "nginx.service"},
      // A subtree handed to a user's service manager or a container: its names are theirs.
      {"/user.slice/user-1000.slice/user@1000.service/app.slice/nginx.service",
       "user@1000.service"},
      {"/machine.slice/machine-web.scope/payload/system.slice/nginx.service", "machine-web.scope"},
      {"/system.slice/docker.service/x/sshd.service", "docker.service"},
      // No unit where one could be.
      {"/", std::nullopt},
      {"", std::nullopt},
      {"/system.slice", std::nullopt},
      {"/system.slice/mygroup/nginx.service", std::nullopt},
      {"/../../nginx.service", std::nullopt},
      {"/system.slice/.service", std::nullopt},
      {"/system.slice/nginx.service.d", std::nullopt},
      {"/system.slice/nginx.mount", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::optional<std::string_view> unit = CgroupUnit(c.path);
    EXPECT_EQ(unit ? std::optional<std::string>(*unit) : std::nullopt, c.unit);
  }
}

// Only the three known suffixes are kept as they are, so "foo.slice" becomes "foo.slice.service".
// A bare ".service" has nothing before the suffix and gets a second one.
TEST(ParseUnitName, ServiceUnlessSaidOtherwise) {
  const struct {
    std::string text, unit;
  } cases[] = {
      {"nginx", "nginx.service"},
      {"nginx.service", "nginx.service"},
      {"session-3.scope", "session-3.scope"},
      {"sshd.socket", "sshd.socket"},
      {"getty@tty1", "getty@tty1.service"},
      {"foo.slice", "foo.slice.service"},
      {".service", ".service.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> r = ParseUnitName(c.text);
    // Stops the test here on failure, so the next line never dereferences a result that holds an
    // error.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.unit);
  }
  // Empty text and a slash in any position, alone, inside or leading, take the same error path.
  for (std::string text : {"", "/", "system.slice/nginx.service", "/nginx"}) {
    SCOPED_TRACE(text);
    Result<std::string> r = ParseUnitName(text);
    // The streamed *r is evaluated only when the assertion fails, which is when r does hold a
    // value.
    ASSERT_FALSE(r.ok()) << *r;
    // Compares the full message, so a change to its wording or to the quoting of the text must be
    // made here too.
    EXPECT_EQ(r.error().text(),
              "unit: parsing \"" + text +
                  "\": expected a unit name such as nginx.service, session-3.scope or nginx (a "
                  "name without .service, .scope or .socket means .service)");
  }
}

}  // namespace
}  // namespace vantrel
