#include "output/standard_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "support/deadline.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::ReadWholeFile;
using testing::TestDir;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void CloseReader() { ::close(std::exchange(fds[0], -1)); }
  int fds[2] = {-1, -1};
};

// What cannot be written is a failure that names standard output and the cause, never the
// end of the process (SIGPIPE) and never a hang.
TEST(StandardOutput, WhatCannotBeWrittenFailsWithTheCause) {
  Pipe gone;
  gone.CloseReader();
  Pipe stalled;  // a reader that never reads
  const int path_only = ::open("/", O_PATH | O_CLOEXEC);
  ASSERT_GE(path_only, 0);
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  const struct {
    const char* what;
    int fd;
    std::string want;
  } cases[] = {
      {"a reader that went away", gone.fds[1], "write standard output: Broken pipe"},
      {"a reader that stopped reading", stalled.fds[1],
       "write standard output: the reader stopped reading: nothing was taken for 200ms"},
      {"a full device", full, "write standard output: No space left on device"},
      {"a closed descriptor", 987654, "write standard output: Bad file descriptor"},
      {"a descriptor that takes no writes", path_only,
       "write standard output: Bad file descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.fd < 0) continue;  // no /dev/full here
    testing::WithinDeadline(testing::kHangDeadline, c.what, [&] {
      StandardOutput out(HostSystem(), c.fd, 200ms);
      MaybeError err = out.Write(std::string(1 << 20, 'l'));
      ASSERT_TRUE(err);
      EXPECT_EQ(err->text(), c.want);
      // Another write fails the same way, without waiting longer than the deadline again.
      err = out.Write("more\n");
      ASSERT_TRUE(err);
      EXPECT_EQ(err->text(), c.want);
    });
  }
  sigset_t pending;
  ASSERT_EQ(sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ::close(path_only);
  if (full >= 0) ::close(full);
}

// The deadline counts from the last progress, not from the start: a slow reader that keeps
// reading gets everything, however long the whole takes.
TEST(StandardOutput, ASlowReaderThatKeepsReadingGetsEverything) {
  Pipe pipe;
  const std::string data(1 << 20, 's');
  std::future<size_t> got = std::async(std::launch::async, [&] {
    size_t total = 0;
    std::string buf(64 << 10, '\0');
    for (ssize_t n; (n = ::read(pipe.fds[0], buf.data(), buf.size())) > 0;) {
      total += static_cast<size_t>(n);
      std::this_thread::sleep_for(100ms);
    }
    return total;
  });
  {
    StandardOutput out(HostSystem(), pipe.fds[1], 1s);
    MaybeError err = out.Write(data);
    EXPECT_FALSE(err) << err->text();
  }
  ::close(std::exchange(pipe.fds[1], -1));
  EXPECT_EQ(got.get(), data.size());
}

// A file is written where its description stands: appended to a file opened for appending,
// as the shell's `>>` asks.
TEST(StandardOutput, AFileIsWrittenThroughTheDescriptionItWasGiven) {
  TestDir dir;
  const std::string path = dir.path() + "/out";
  std::ofstream(path) << "earlier\n";
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    StandardOutput out(HostSystem(), fd);
    EXPECT_FALSE(out.Write("1\n"));
    EXPECT_FALSE(out.Write("2\n"));
  }
  ::close(fd);
  EXPECT_EQ(ReadWholeFile(path), "earlier\n1\n2\n");
}

}  // namespace
}  // namespace vantrel
