#include "linux/mount_info.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "linux/fd.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

TEST(ParseMountLine, TheMountsIdDeviceAndType) {
  std::optional<MountLine> m = ParseMountLine(
      "75 73 0:47 / /run/alice/mnt rw,nosuid shared:12 master:3 - fuse.sshfs alice@host:/ "
      "rw,user_id=1000,group_id=1000,allow_other");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 75u);
  EXPECT_EQ(m->device, "0:47");
  EXPECT_EQ(m->type, "fuse.sshfs");
  // A mount point that reads like the separator is written escaped by the kernel.
  m = ParseMountLine("29 22 0:24 / /a\\040-\\040fuse rw - tmpfs t rw");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, "tmpfs");
  EXPECT_FALSE(ParseMountLine("29 22 0:24 / /dev/pts rw devpts devpts rw")) << "no separator";
  EXPECT_FALSE(ParseMountLine("x 22 0:24 / /dev/pts rw - devpts devpts rw")) << "no ID";
  EXPECT_FALSE(ParseMountLine("29 22 0:24 / /dev/pts rw - ")) << "no type";
  EXPECT_FALSE(ParseMountLine(""));
}

TEST(IsFuseType, FuseAndFuseblkWithTheirDaemonsNamesOnly) {
  for (const char* fuse : {"fuse", "fuseblk", "fuse.sshfs", "fuse.bindfs", "fuseblk.ntfs-3g"}) {
    EXPECT_TRUE(IsFuseType(fuse)) << fuse;
  }
  for (const char* other : {"fusectl", "fuses", "fuseblks", "tmpfs", "ext4", "sshfs", ""}) {
    EXPECT_FALSE(IsFuseType(other)) << other;
  }
}

TEST(MountFileSystemType, OfADescriptorThatStandsOnAMount) {
  Fd proc(::open("/proc/self", O_PATH | O_CLOEXEC));
  ASSERT_TRUE(proc.valid());
  Result<std::string> type = MountFileSystemType(proc.get());
  ASSERT_TRUE(type.ok()) << type.error().text();
  EXPECT_EQ(*type, "proc");
  EXPECT_FALSE(MountFileSystemType(-1).ok());
}

// The mount ID of what `fd` stands on, from the process's fdinfo.
std::optional<uint64_t> MountIdOf(int fd) {
  const std::string name = "/proc/self/fdinfo/" + std::to_string(fd);
  return FdinfoMountId(testing::ReadWholeFile(name));
}

// The kernel gives an unmounted mount's ID to the next mount made: a table read before
// must not name the newer mount by the older one's type. In a mount namespace of a child's
// own, tmpfs is mounted, seen, unmounted, and ramfs mounted in its place until it gets the
// same ID.
TEST(MountFileSystemType, AMountIdGivenAnewIsToldByItsNewMount) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  testing::TestDir dir;
  const std::string at = dir.Sub("m");
  ASSERT_EQ(::mkdir(at.c_str(), 0755), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // What the child saw, one word: "reused <first> <second>", or why it could not try.
    auto say = [&](const std::string& what) {
      (void)!::write(report[1], what.data(), what.size());
      ::_exit(0);
    };
    if (::unshare(CLONE_NEWNS) != 0) say("no mount namespace");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) say("no private /");
    auto type_at = [&](uint64_t* id) {
      Fd fd(::open(at.c_str(), O_PATH | O_CLOEXEC));
      std::optional<uint64_t> mnt = MountIdOf(fd.get());
      *id = mnt.value_or(0);
      Result<std::string> t = MountFileSystemType(fd.get());
      return t.ok() ? *t : "error: " + t.error().text();
    };
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, nullptr) != 0) say("no tmpfs");
    uint64_t first = 0;
    const std::string was = type_at(&first);
    if (was != "tmpfs") say("tmpfs told as " + was);
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (::umount(at.c_str()) != 0) say("no unmount");
      if (::mount("ramfs", at.c_str(), "ramfs", 0, nullptr) != 0) say("no ramfs");
      uint64_t second = 0;
      const std::string now = type_at(&second);
      if (second == first) say("reused " + now);
    }
    say("never reused");
  }
  ::close(report[1]);
  std::string seen;
  char buf[256];
  for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) seen.append(buf, n);
  ::close(report[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (!seen.starts_with("reused ")) GTEST_SKIP() << "the case could not be made: " << seen;
  EXPECT_EQ(seen, "reused ramfs");
}

}  // namespace
}  // namespace vantrel
