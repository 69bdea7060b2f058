#include "linux/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "linux/host.h"
#include "linux/system.h"
#include "support/child_wait.h"

namespace vantrel {
namespace {

TEST(DescriptorFloor, LeavesTheReserveFreeWhereverTakenNumbersLie) {
  struct Case {
    const char* what;
    int limit;
    int reserve;
    std::set<int> taken;
    int want;
  };
  const Case cases[] = {
      {"only the standard three", 256, 80, {0, 1, 2}, 176},
      // A caller's leaked descriptors just below the limit push the floor down past them.
      {"taken numbers at the top", 256, 80, {0, 1, 2, 250, 251, 252, 253, 254, 255}, 170},
      {"taken numbers spread over the range", 10, 3, {0, 1, 2, 5, 7, 9}, 4},
      {"exactly the reserve is free", 10, 3, {0, 1, 2, 3, 4, 5, 6}, 7},
      {"fewer free numbers than the reserve", 10, 5, {0, 1, 2, 3, 4, 5, 6}, 0},
      {"reserve larger than the limit", 64, 80, {0, 1, 2}, 0},
      {"no reserve", 64, 0, {0, 1, 2}, 64},
      {"no descriptors at all", 0, 8, {}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DescriptorFloor(c.limit, c.reserve, [&](int fd) { return c.taken.count(fd) > 0; }),
              c.want)
        << c.what;
  }
}

TEST(DescriptorOpen, TellsOpenFromClosedNumbers) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  EXPECT_TRUE(DescriptorOpen(fds[0]));
  EXPECT_TRUE(DescriptorOpen(fds[1]));
  ::close(fds[1]);
  EXPECT_TRUE(DescriptorOpen(fds[0]));
  EXPECT_FALSE(DescriptorOpen(fds[1]));
  ::close(fds[0]);
  EXPECT_FALSE(DescriptorOpen(fds[0]));
  EXPECT_FALSE(DescriptorOpen(-1));
}

// Records every close it is asked for, and closes for real.
class ClosesRecorded final : public System {
 public:
  uint32_t Getuid() const override { return 0; }
  uint32_t Geteuid() const override { return 0; }
  uint32_t Getegid() const override { return 0; }
  int32_t Getpid() const override { return 1; }
  std::chrono::system_clock::time_point Now() const override { return {}; }
  MaybeError Close(int fd) const override {
    closed.push_back(fd);
    return System::Close(fd);
  }
  mutable std::vector<int> closed;
};

// A descriptor opened through a System is closed through it, once, whoever ends up owning
// it; one given up with release is not closed at all.
TEST(Fd, ClosesThroughItsSystemOnce) {
  ClosesRecorded sys;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    Fd read_end(fds[0], sys);
    Fd moved = std::move(read_end);
    EXPECT_FALSE(read_end.valid());  // NOLINT(bugprone-use-after-move): what a move leaves
    Fd assigned(fds[1], sys);
    assigned = std::move(moved);  // closes the write end now
    EXPECT_EQ(sys.closed, std::vector<int>{fds[1]});
    EXPECT_FALSE(DescriptorOpen(fds[1]));
    EXPECT_TRUE(DescriptorOpen(fds[0]));
  }
  EXPECT_EQ(sys.closed, (std::vector<int>{fds[1], fds[0]}));
  EXPECT_FALSE(DescriptorOpen(fds[0]));

  ASSERT_EQ(::pipe(fds), 0);
  {
    Fd kept(fds[0], sys);
    EXPECT_EQ(kept.release(), fds[0]);
    Fd plain(fds[1]);  // no System: close(2)
  }
  EXPECT_EQ(sys.closed.size(), 2u);
  EXPECT_TRUE(DescriptorOpen(fds[0]));
  EXPECT_FALSE(DescriptorOpen(fds[1]));
  ::close(fds[0]);
}

// A program started without its standard descriptors must not hand their numbers to the
// first files it opens: what goes to standard output would land in them. The numbers it
// claims take no writes.
TEST(ClaimStandardDescriptors, ClosedNumbersAreTakenByADescriptorThatRefusesWrites) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(kStandardOutput);
    ::close(kStandardError);
    ClaimStandardDescriptors();
    if (!DescriptorOpen(kStandardOutput) || !DescriptorOpen(kStandardError)) ::_exit(1);
    const int next = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (next <= kStandardError) ::_exit(2);
    for (int fd : {kStandardOutput, kStandardError}) {
      if (::write(fd, "x", 1) != -1 || errno != EBADF) ::_exit(3);
    }
    ::_exit(0);
  }
  const std::optional<int> status = testing::WaitOrKill(pid);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);

  // Open ones are left as they are.
  struct stat before {
  }, after{};
  ASSERT_EQ(::fstat(kStandardOutput, &before), 0);
  ClaimStandardDescriptors();
  ASSERT_EQ(::fstat(kStandardOutput, &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_dev, before.st_dev);
}

}  // namespace
}  // namespace vantrel
