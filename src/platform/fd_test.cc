/*
 * Checks the floor computation against a table of made-up taken numbers, passed in as a predicate,
 * and the open-descriptor query against a real pipe.
 */
#include "platform/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

namespace vantrel {
namespace {

TEST(DescriptorFloor, LeavesTheReserveFreeWhereverTakenNumbersLie) {
  struct Case {
    const char* what;
    int limit;
    int reserve;
    std::set<int> taken;
    // Highest number with `reserve` free ones from it up to `limit`, or 0 if too few: with limit
    // 10, reserve 3 and 5, 7, 9 taken, 4, 6 and 8 are free, giving 4.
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
  // Holds only while nothing else in the process opens a descriptor after the close, since the
  // kernel reuses the lowest free number.
  EXPECT_FALSE(DescriptorOpen(fds[1]));
  ::close(fds[0]);
  EXPECT_FALSE(DescriptorOpen(fds[0]));
  EXPECT_FALSE(DescriptorOpen(-1));
}

}  // namespace
}  // namespace vantrel
