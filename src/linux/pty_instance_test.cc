#include "linux/pty_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "linux/fd.h"
#include "support/pseudo_terminal.h"

namespace vantrel {
namespace {

TEST(DevptsOfMountLine, OnlyTheMountAskedForAndOnlyADevptsOne) {
  const std::string devpts =
      "29 22 0:24 / /dev/pts rw,nosuid,noexec shared:4 - devpts devpts "
      "rw,gid=5,mode=620,ptmxmode=000";
  const struct {
    const char* name;
    std::string line;
    uint64_t mnt_id;
    std::optional<uint64_t> dev;
  } cases[] = {
      {"the host's instance", devpts, 29, makedev(0, 24)},
      {"another mount", devpts, 30, std::nullopt},
      {"a mount ID that only begins alike", devpts, 2, std::nullopt},
      {"no optional fields", "31 1 0:93 / /home/u/pts rw - devpts devpts rw", 31, makedev(0, 93)},
      {"a large device", "7 1 259:1048575 / /x rw - devpts devpts rw", 7, makedev(259, 1048575)},
      {"another file system named like it", "29 22 0:24 / /dev/pts rw - fuse.devpts devpts rw", 29,
       std::nullopt},
      {"a mount point named like the separator", "29 22 0:24 / /a\\040-\\040devpts rw - tmpfs t rw",
       29, std::nullopt},
      {"no separator", "29 22 0:24 / /dev/pts rw devpts devpts rw", 29, std::nullopt},
      {"a device out of range", "29 22 4096:0 / /dev/pts rw - devpts devpts rw", 29, std::nullopt},
      {"empty", "", 29, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DevptsOfMountLine(c.line, c.mnt_id), c.dev);
  }
}

TEST(FdinfoMountId, TheMountLine) {
  EXPECT_EQ(FdinfoMountId("pos:\t0\nflags:\t02\nmnt_id:\t29\nino:\t3\n"), 29u);
  EXPECT_EQ(FdinfoMountId("mnt_id:\t7"), 7u);
  EXPECT_EQ(FdinfoMountId("pos:\t0\nflags:\t02\n"), std::nullopt);
  EXPECT_EQ(FdinfoMountId("pos:\t0\nmnt_id:\tx\n"), std::nullopt);
  EXPECT_EQ(FdinfoMountId("xmnt_id:\t29\n"), std::nullopt);
}

// A child that holds a real pseudo-terminal on its standard descriptors is in the program's
// own instance; one that holds it on none of them cannot be told.
TEST(ProcPtyInstance, AChildOnARealPseudoTerminal) {
  const std::optional<uint64_t> own = OwnPtyInstance("/dev/pts");
  if (!own) GTEST_SKIP() << "no devpts instance at /dev/pts";
  std::string why;
  std::optional<testing::PseudoTerminal> pty = testing::PseudoTerminal::Open(80, &why);
  if (!pty) GTEST_SKIP() << "no pseudo-terminal: " << why;
  char name[64];
  ASSERT_EQ(::ttyname_r(pty->terminal(), name, sizeof name), 0);
  const std::string path = name;
  ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
  const auto index = static_cast<uint32_t>(std::stoul(path.substr(9)));
  for (bool on_stdin : {true, false}) {
    SCOPED_TRACE(on_stdin);
    const pid_t child = ::fork();
    if (child == 0) {
      if (on_stdin) ::dup2(pty->terminal(), 0);
      for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    // The child may not have moved its descriptor yet: asked until it has, for up to 5 s.
    const std::string dir = "/proc/" + std::to_string(child);
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    Result<uint64_t> got = ProcPtyInstance(folder.get(), dir, index);
    for (int i = 0; on_stdin && !got && i < 500; ++i) {
      ::usleep(10000);
      got = ProcPtyInstance(folder.get(), dir, index);
    }
    if (on_stdin) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *own);
      EXPECT_FALSE(ProcPtyInstance(folder.get(), dir, index + 1));
    } else {
      EXPECT_FALSE(got);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

}  // namespace
}  // namespace vantrel
