#include "display/echo.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

TEST(EchoLine, WhatThePidAndTheEscapedName) {
  const struct {
    const char* what;
    int32_t pid;
    std::optional<std::string> name;
    const char* line;
  } cases[] = {
      {"TERM", 4242, "sleep", "TERM 4242 sleep\n"},
      {"KILL", 7, "my worker", "KILL 7 my worker\n"},
      {"remaining", 31337, "sleep", "remaining 31337 sleep\n"},
      {"40", 12, "rt", "40 12 rt\n"},
      {"TERM", 13, std::nullopt, "TERM 13 -\n"},
      {"TERM", 14, "", "TERM 14 \n"},
      {"TERM", 15, "a\nKILL 1 init", "TERM 15 a\\nKILL 1 init\n"},
      {"TERM", 16, "\x1b]0;owned\x07\u200b", "TERM 16 \\x1b]0;owned\\a\\u200b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(EchoLine(c.what, c.pid, c.name), c.line);
  }
}

// Many writers at once, as the signal stage's workers are: every line arrives whole.
TEST(LineWriter, LinesFromManyThreadsStayWhole) {
  std::ostringstream out;
  LineWriter writer(out);
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < kLines; ++i) {
        writer.Write(EchoLine("TERM", t * kLines + i, std::string(40 + t, 'a' + t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream in(out.str());
  std::set<std::string> seen;
  for (std::string line; std::getline(in, line);) seen.insert(line + "\n");
  std::set<std::string> want;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kLines; ++i) {
      want.insert(EchoLine("TERM", t * kLines + i, std::string(40 + t, 'a' + t)));
    }
  }
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace vantrel
