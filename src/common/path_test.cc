/*
 * Checks CleanPath against a table of inputs and expected results. The rows pin that ".." is
 * dropped at the root but kept at the front of a relative path, and that "..." and "~" count as
 * ordinary names.
 */
#include "common/path.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"/.", "/"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"//a//b//", "/a/b"},
      {"a/./b/../c//", "a/c"},
      {"a/..", "."},
      {"../a", "../a"},
      {"a/../../b", "../b"},
      {"../../a/../b", "../../b"},
      {"abc/def/../../..", ".."},
      {"/a/b/../../..", "/"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {".a/..b/c.", ".a/..b/c."},
      {"/a/b/c/../d/./e", "/a/b/d/e"},
      {"~/x/", "~/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(CleanPath(c.in), c.out);
  }
}

}  // namespace
}  // namespace vantrel
