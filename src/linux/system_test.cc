#include "linux/system.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(ToSystemMode, TakesThePermissionAndSpecialBitsOnly) {
  EXPECT_EQ(ToSystemMode(FileMode{(1u << 23) | (1u << 22) | (1u << 20) | 0755}), 07755u);
  EXPECT_EQ(ToSystemMode(FileMode{04755}), 0755u);  // octal 4755 is not set-user-ID here
  EXPECT_EQ(ToSystemMode(FileMode{(1u << 31) | 0640}), 0640u);  // a type bit is no mode bit
}

}  // namespace
}  // namespace vantrel
