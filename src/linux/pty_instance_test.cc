#include "linux/pty_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "linux/fd.h"
#include "support/pseudo_terminal.h"
#include "support/test_files.h"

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

// The controlling terminal (field 7) of the stat file of `pid`; 0 when it cannot be read.
uint32_t TtyNr(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int ppid = 0, pgrp = 0, session = 0;
  unsigned tty = 0;
  if (std::sscanf(text.c_str() + close + 1, " %c %d %d %d %u", &state, &ppid, &pgrp, &session,
                  &tty) != 5) {
    return 0;
  }
  return tty;
}

// A child whose controlling terminal is a real pseudo-terminal, held on a standard descriptor,
// is on the program's own instance; one that holds it on none of them cannot be told, and
// neither can one that holds it on one without its being its controlling terminal.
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
  const struct {
    const char* name;
    bool controlling;
    bool on_stdin;
  } cases[] = {
      {"its terminal on standard input", true, true},
      {"its terminal on no standard descriptor", true, false},
      {"another terminal than its own on standard input", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = ::fork();
    if (child == 0) {
      if (c.controlling && (::setsid() < 0 || ::ioctl(pty->terminal(), TIOCSCTTY, 0) != 0)) {
        ::_exit(1);
      }
      if (c.on_stdin) ::dup2(pty->terminal(), 0);
      for (;;) ::pause();
    }
    ASSERT_GT(child, 0);
    // The child may not have taken its terminal or moved its descriptor yet: asked until it
    // has, for up to 5 s.
    const std::string dir = "/proc/" + std::to_string(child);
    Fd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    MountinfoCache mounts;
    const bool told = c.controlling && c.on_stdin;
    Result<uint64_t> got = ProcPtyInstance(folder.get(), dir, index, TtyNr(child), mounts);
    for (int i = 0; told && !got && i < 500; ++i) {
      ::usleep(10000);
      got = ProcPtyInstance(folder.get(), dir, index, TtyNr(child), mounts);
    }
    if (told) {
      ASSERT_TRUE(got) << got.error().text();
      EXPECT_EQ(*got, *own);
      EXPECT_FALSE(ProcPtyInstance(folder.get(), dir, index + 1, TtyNr(child), mounts));
    } else {
      // Given time to take the terminal and move the descriptor, as above.
      ::usleep(200000);
      EXPECT_FALSE(ProcPtyInstance(folder.get(), dir, index, TtyNr(child), mounts));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
}

// A namespace's mounts read once are read again when they have changed since: a devpts mount
// made after the first question is found by the next.
TEST(MountinfoCache, SeesAMountMadeAfterItsFirstReading) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a mount namespace";
  testing::TestDir dir;
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c = 0;
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      ::_exit(1);
    }
    if (::write(ready[1], "a", 1) != 1 || ::read(go[0], &c, 1) != 1) ::_exit(1);
    if (::mount("devpts", dir.path().c_str(), "devpts", 0, "newinstance") != 0) ::_exit(1);
    if (::write(ready[1], "b", 1) != 1) ::_exit(1);
    for (;;) ::pause();
  }
  ASSERT_GT(child, 0);
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaper{child};
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  const std::string proc = "/proc/" + std::to_string(child);
  Fd folder(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  MountinfoCache mounts;
  EXPECT_FALSE(mounts.Devpts(folder.get(), proc, 0));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The new mount's line, as the kernel shows it.
  std::ifstream in(proc + "/mountinfo");
  std::optional<std::pair<uint64_t, uint64_t>> made;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" " + dir.path() + " ") != std::string::npos) made = DevptsMountOfLine(line);
  }
  ASSERT_TRUE(made);
  const Result<uint64_t> got = mounts.Devpts(folder.get(), proc, made->first);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, made->second);
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

}  // namespace
}  // namespace vantrel
