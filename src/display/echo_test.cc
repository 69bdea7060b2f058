#include "display/echo.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "support/deadline.h"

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

TEST(RefusedLine, TheSignalThePidTheNameAndTheErrorOnOneLine) {
  EXPECT_EQ(RefusedLine("TERM", 4242, "worker", Error("Operation not permitted")),
            "refused TERM 4242 worker: Operation not permitted\n");
  EXPECT_EQ(RefusedLine("KILL", 7, std::nullopt, Error("x")), "refused KILL 7 -: x\n");
  // Whatever a name or an error holds, the line stays one and shows no control character.
  EXPECT_EQ(RefusedLine("HUP", 8, "a\nTERM 1 init\x1b[2J", Error("b\nc\x07")),
            "refused HUP 8 a\\nTERM 1 init\\x1b[2J: b\\nc\\a\n");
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
  writer.Close();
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

// A stream whose reader has stopped reading: every write waits until the test lets it go.
class StuckBuf : public std::streambuf {
 public:
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return released_; });
    text_.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::string text_;
};

// The signal stage's deliveries tell of themselves through Write: a reader that stops
// reading (a pager, a full pipe) must hold up the lines, never the deliveries.
TEST(LineWriter, AStreamThatStopsTakingLinesHoldsUpNoCaller) {
  StuckBuf buf;
  std::ostream out(&buf);
  testing::WithinDeadline(testing::kHangDeadline, "Write while the stream takes nothing", [&] {
    LineWriter writer(out);
    for (int pid = 1; pid <= 200; ++pid) writer.Write(EchoLine("TERM", pid, "sleep"));
    EXPECT_EQ(buf.text(), "");  // nothing could be written yet, and no caller waited for it
    buf.Release();
    writer.Close();
  });
  std::string want;
  for (int pid = 1; pid <= 200; ++pid) want += EchoLine("TERM", pid, "sleep");
  EXPECT_EQ(buf.text(), want);  // whole, and in the order they were written
}

// Flush hands over everything written so far, so that a line shown in place on the same
// terminal comes after the echo lines, not inside them.
TEST(LineWriter, FlushReturnsOnceEveryLineIsOnTheStream) {
  std::ostringstream out;
  LineWriter writer(out);
  writer.Write("TERM 1 a\n");
  writer.Write("TERM 2 b\n");
  writer.Flush();
  EXPECT_EQ(out.str(), "TERM 1 a\nTERM 2 b\n");
  writer.Close();
  writer.Write("remaining 3 c\n");  // after the thread is gone, written at once
  EXPECT_EQ(out.str(), "TERM 1 a\nTERM 2 b\nremaining 3 c\n");
}

// A sink that failed (a reader gone, a full device, a deadline passed) takes nothing more:
// its first failure is kept, the lines after it are dropped without another try, and
// neither Flush nor Close waits on it.
TEST(LineWriter, TheFirstFailureIsKeptAndLaterLinesAreDropped) {
  for (bool threaded_close : {false, true}) {
    SCOPED_TRACE(threaded_close ? "failure while the thread runs" : "failure after Close");
    std::vector<std::string> handed;
    std::mutex mu;
    LineWriter writer([&](std::string_view lines) -> MaybeError {
      std::lock_guard<std::mutex> lock(mu);
      handed.emplace_back(lines);
      if (handed.size() == 1) return std::nullopt;
      return Error("write standard output: No space left on device");
    });
    writer.Write("first\n");
    writer.Flush();
    if (!threaded_close) writer.Close();
    EXPECT_FALSE(writer.failure());
    writer.Write("second\n");
    writer.Flush();
    for (int i = 0; i < 100; ++i) writer.Write("dropped\n");
    writer.Flush();
    writer.Close();
    ASSERT_TRUE(writer.failure());
    EXPECT_EQ(writer.failure()->text(), "write standard output: No space left on device");
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(handed, (std::vector<std::string>{"first\n", "second\n"}));
  }
}

}  // namespace
}  // namespace vantrel
