#include "common/signals.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(SignalName, TheUsualNameWithoutSigOrTheNumber) {
  const struct {
    int64_t sig;
    const char* name;
  } cases[] = {
      {1, "HUP"},  {6, "ABRT"}, {9, "KILL"}, {15, "TERM"}, {17, "CHLD"}, {29, "IO"},
      {31, "SYS"}, {0, "0"},    {34, "34"},  {64, "64"},   {-3, "-3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sig);
    EXPECT_EQ(SignalName(c.sig), c.name);
  }
  // Every number that has a name gets one that maps back to it.
  for (const auto& [name, number] : sigNameMap) {
    SCOPED_TRACE(name);
    EXPECT_EQ(sigNameMap.at(SignalName(number)), number);
  }
}

}  // namespace
}  // namespace vantrel
