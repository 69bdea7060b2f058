/*
 * Runs the sudo UID reader over small made-up environments, without touching the process's own.
 */
#include "common/environment.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(SudoUid, OnlyAPlainDecimalUid) {
  const struct {
    std::vector<std::string> env;
    std::optional<uint32_t> want;
  } cases[] = {
      {{"SUDO_UID=1000"}, 1000},
      {{"SUDO_UID=0"}, 0},
      {{"SUDO_UID=4294967294"}, 4294967294u},
      {{"SUDO_UID=1000", "SUDO_UID=1001"}, 1000},  // the first entry counts
      {{"HOME=/root", "SUDO_USER=alice"}, std::nullopt},
      {{"SUDO_UID="}, std::nullopt},
      {{"SUDO_UID=4294967295"}, std::nullopt},  // the kernel's "no UID"
      {{"SUDO_UID=99999999999"}, std::nullopt},
      {{"SUDO_UID=-1"}, std::nullopt},
      {{"SUDO_UID= 1000"}, std::nullopt},
      {{"SUDO_UID=1000x"}, std::nullopt},
      {{"SUDO_UID=0x10"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The last entry labels a failure; in the row with two SUDO_UID entries that is the 1001 which
    // must be ignored, not the value expected.
    EXPECT_EQ(SudoUid(c.env), c.want) << (c.env.empty() ? "" : c.env.back());
  }
}

}  // namespace
}  // namespace vantrel
