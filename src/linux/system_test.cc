#include "linux/system.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

TEST(ToSystemMode, TakesThePermissionAndSpecialBitsOnly) {
  EXPECT_EQ(ToSystemMode(FileMode{(1u << 23) | (1u << 22) | (1u << 20) | 0755}), 07755u);
  EXPECT_EQ(ToSystemMode(FileMode{04755}), 0755u);  // octal 4755 is not set-user-ID here
  EXPECT_EQ(ToSystemMode(FileMode{(1u << 31) | 0640}), 0640u);  // a type bit is no mode bit
}

// The first reading of the host's zone loads it; threads that all read it first, at once,
// load it once between them and read the same local time (the thread sanitizer build checks
// that nothing races).
TEST(LocalZone, TheHostsZoneIsReadFromManyThreadsAtOnce) {
  constexpr int kThreads = 8;
  const TimePoint t = std::chrono::system_clock::from_time_t(1709644029);
  std::vector<std::string> texts(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&texts, i, t] { texts[i] = ScanTimeText(HostSystem().LocalZone(), t); });
  }
  for (std::thread& th : threads) th.join();
  for (const std::string& text : texts) EXPECT_EQ(text, texts.front());
  EXPECT_EQ(texts.front(), ScanTimeText(HostSystem().LocalZone(), t));
}

}  // namespace
}  // namespace vantrel
