// The display options through the run driver, in this process, over a fake process table:
// standard output and standard error as terminals of a given width or as no terminals, the
// way RunContext lets a run be told. Runs as the first process of private PID and mount
// namespaces (tests/e2e/isolated.sh), so that the run's log goes to a folder of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/run.h"
#include "common/utf8.h"
#include "reliability/isolated_test_main.h"
#include "support/account_db.h"
#include "support/deadline.h"
#include "support/fake_proc_source.h"
#include "support/fake_system.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using reliability::Isolated;
using reliability::kNotIsolated;
using testing::FakeProc;
using testing::FakeProcSource;
using testing::FakeSystem;

const std::string kLong = "/usr/bin/worker --queue=" + std::string(200, 'q');

struct Output {
  int status = -1;
  std::string out, err;
};

class DisplayRunTest : public ::testing::Test {
 protected:
  DisplayRunTest() : accounts_(testing::MakeDb(files_, 0)) {
    files_.Write("passwd", "root:x:0:0:root:/root:/bin/sh\nalice:x:1000:1000::/home/a:/bin/sh\n");
    system_.now = std::chrono::system_clock::time_point(1'700'000'100s);
    Add(10, "sleep", "sleep 100", {SIGTERM});
    Add(11, "worker", kLong, {SIGKILL});
  }

  void SetUp() override {
    if (!Isolated()) GTEST_SKIP() << kNotIsolated;
  }

  // A process of alice's, started 100 s before the run's clock, that ends on `ends_on`.
  void Add(int32_t pid, std::string name, std::string cmd, std::vector<int64_t> ends_on) {
    FakeProc p;
    p.pid = pid;
    p.name = std::move(name);
    p.cmdline = std::move(cmd);
    p.create_ms = int64_t{1'700'000'000'000};
    p.ends_on = std::move(ends_on);
    source_.procs.push_back(std::move(p));
  }

  Output Run(std::vector<std::string> options, std::optional<TerminalState> out_terminal,
             std::optional<TerminalState> err_terminal) {
    options.insert(options.begin(), "vantrel");
    std::ostringstream out, err;
    RunContext ctx;
    ctx.system = &system_;
    ctx.source = &source_;
    ctx.accounts = &accounts_;
    ctx.out = &out;
    ctx.err = &err;
    ctx.terminal_width = 0;
    ctx.out_terminal = out_terminal;
    ctx.err_terminal = err_terminal;
    ctx.out_fd = out_fd_;
    ctx.stall_limit = stall_limit_;
    Output r;
    r.status = vantrel::Run(options, {"HOME=/root", "PATH=/usr/bin:/bin"}, ctx);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  // Where the lines go instead of the stream, and their deadline.
  std::optional<int> out_fd_;
  std::optional<std::chrono::milliseconds> stall_limit_;
  testing::TestDir files_;
  AccountDb accounts_;
  FakeSystem system_;
  FakeProcSource source_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(DisplayRunTest, TheListIsCutToATerminalAndWholeElsewhere) {
  const std::vector<std::string> whole = {"PID PPID USER  STATE AGE NAME   COMMAND",
                                          " 10    1 alice S      1m sleep  sleep 100",
                                          " 11    1 alice S      1m worker " + kLong};
  const struct {
    const char* name;
    std::optional<TerminalState> out;
    size_t width;  // 0: whole
  } cases[] = {
      {"a terminal of 40 columns", TerminalState{true, 40}, 40},
      {"a terminal of 200 columns", TerminalState{true, 200}, 200},
      {"a terminal that tells no width", TerminalState{true, 0}, 0},
      {"no terminal", TerminalState{false, 0}, 0},
      {"a stream of the caller's, not asked about", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Output r = Run({"--list"}, c.out, std::nullopt);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), whole.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (c.width == 0 || TextWidth(whole[i]) <= c.width) {
        EXPECT_EQ(lines[i], whole[i]);
        continue;
      }
      // Cut to the width, the mark where the rest was.
      EXPECT_EQ(TextWidth(lines[i]), c.width) << lines[i];
      const std::string kept = lines[i].substr(0, lines[i].size() - 3);
      EXPECT_EQ(whole[i].substr(0, kept.size()), kept);
      EXPECT_EQ(lines[i].substr(kept.size()), "\u2026");
    }
  }
}

TEST_F(DisplayRunTest, ListThenCountThenEchoAndNothingWithoutThem) {
  Output r = Run({"--all", "--list", "--no-headers", "--count", "-s", "TERM", "--echo", "--wait",
                  "300ms", "--escalate", "KILL"},
                 TerminalState{false, 0}, TerminalState{false, 0});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  EXPECT_EQ(lines[0], "10 1 alice S 1m sleep  sleep 100");
  EXPECT_EQ(lines[1].substr(0, 26), "11 1 alice S 1m worker /us");
  EXPECT_EQ(lines[2], "2");
  std::sort(lines.begin() + 3, lines.begin() + 5);  // the deliveries come in no fixed order
  EXPECT_EQ(lines[3], "TERM 10 sleep");
  EXPECT_EQ(lines[4], "TERM 11 worker");
  EXPECT_EQ(lines[5], "KILL 11 worker");
  // Standard error is no terminal: nothing there of the wait.
  EXPECT_EQ(r.err, "");

  // The same run without the display options writes nothing at all.
  r = Run({"--all", "-s", "TERM", "--wait", "300ms", "--escalate", "KILL"}, TerminalState{true, 80},
          TerminalState{false, 0});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST_F(DisplayRunTest, TheWaitShowsItsProgressOnlyOnATerminal) {
  source_.At(11).ends_on = {};  // it stays through the wait
  Output r = Run({"--all", "-s", "TERM", "--wait", "300ms"}, std::nullopt, TerminalState{true, 80});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("\rwaiting 0s of 300ms: 1 of 2 still running", 0), 0u) << r.err;
  const std::string summary =
      "\r" + std::string(41, ' ') + "\r" + "2 signalled, 1 ended, 0 escalated, 1 remain\n";
  const size_t at = r.err.find(summary);
  ASSERT_NE(at, std::string::npos) << r.err;
  // Then the dated line that status 3 always writes, and nothing else.
  const std::string rest = r.err.substr(at + summary.size());
  EXPECT_EQ(rest.substr(20), "1 process is still running after the wait: PIDs 11\n") << rest;

  r = Run({"--all", "-s", "TERM", "--wait", "300ms"}, std::nullopt, TerminalState{false, 0});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err.size(),
            20 + std::string("1 process is still running after the wait: PIDs 11\n").size())
      << r.err;
  EXPECT_EQ(r.err.find("waiting"), std::string::npos);
}

// Root's processes that the root rule alone left out are told of once, on standard error
// when it is a terminal and always in the log, by a run that shows the selection or makes
// its status depend on it; with -R, or without such an option, nothing is said.
TEST_F(DisplayRunTest, RootsProcessesLeftOutAreToldOfOnATerminal) {
  for (int32_t pid : {20, 21}) {
    Add(pid, pid == 20 ? "sshd" : "sleep", "sleep 100", {SIGTERM});
    source_.At(pid).uids = std::array<uint32_t, 4>{0, 0, 0, 0};
  }
  const std::string two =
      "2 processes owned by root matched and were left out: add -R to include them";
  const std::string one =
      "1 process owned by root matched and was left out: add -R to include them";
  const TerminalState terminal{true, 80}, none{false, 0};
  const struct {
    const char* name;
    std::vector<std::string> options;
    TerminalState err;
    int status;
    std::string out, told;  // told: on standard error, and in the log
  } cases[] = {
      {"a count", {"--count"}, terminal, 0, "2\n", two},
      {"one of them", {"--count", "-n", "^sshd$"}, terminal, 0, "0\n", one},
      {"a list", {"--list", "--no-headers", "-n", "^sshd$"}, terminal, 0, "", one},
      {"the echo", {"-s", "0", "--echo", "-n", "^sshd$"}, terminal, 0, "", one},
      {"a status that depends on it", {"--require-match", "-n", "^sshd$"}, terminal, 1, "", one},
      {"standard error no terminal", {"--count"}, none, 0, "2\n", two},
      {"-R", {"--count", "-R"}, terminal, 0, "4\n", ""},
      {"none of root's matched", {"--count", "-n", "^worker$"}, terminal, 0, "1\n", ""},
      {"no option that shows the selection", {"-n", "^sshd$"}, terminal, 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("/var/log/vantrel/vantrel.log");
    const Output r = Run(c.options, std::nullopt, c.err);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err.is_terminal && !c.told.empty() ? c.told + "\n" : "");
    // The log's line, at info level, whatever standard error is.
    const std::string log = testing::ReadWholeFile("/var/log/vantrel/vantrel.log");
    const std::string line =
        c.told.empty() ? "owned by root matched" : "[INFO] main: " + c.told + ".\n";
    EXPECT_EQ(log.find(line) != std::string::npos, !c.told.empty()) << log;
  }
}

// A pipe that holds all it can take: its reader took nothing of what came before.
void Fill(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  ASSERT_EQ(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
  const std::string block(4096, 'b');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ASSERT_EQ(::fcntl(fd, F_SETFL, flags), 0);
}

// Standard output that takes nothing (a reader that stopped reading, one that went away, a
// full device) holds up no stage, and the end of the run no longer than its deadline: every
// signal, escalation and wait happens, and then the run ends with status 2 and one dated
// line that names the failure, after what it tells anyway.
TEST_F(DisplayRunTest, StandardOutputThatTakesNothingEndsTheRunWithStatusTwo) {
  enum class Reader { kStalled, kGone, kFull };
  const struct {
    const char* what;
    Reader reader;
    bool one_remains;
    const char* failure;
  } cases[] = {
      {"a reader that stopped reading", Reader::kStalled, false,
       "the reader stopped reading: nothing was taken for 300ms"},
      {"a reader that stopped reading, a process remains", Reader::kStalled, true,
       "the reader stopped reading: nothing was taken for 300ms"},
      {"a reader that went away", Reader::kGone, false, "Broken pipe"},
      {"a full device", Reader::kFull, false, "No space left on device"},
  };
  int32_t pid = 100;  // new PIDs for each case: the source remembers which ended
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t a = pid++, b = pid++;
    source_.procs.clear();
    Add(a, "sleep", "sleep 100", {SIGTERM});
    Add(b, "worker", kLong, c.one_remains ? std::vector<int64_t>{} : std::vector<int64_t>{SIGKILL});
    const size_t sent_before = source_.real_signals().size();
    int fds[2] = {-1, -1};
    if (c.reader == Reader::kFull) {
      fds[1] = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (fds[1] < 0) continue;  // no /dev/full here
    } else {
      ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
      if (c.reader == Reader::kStalled) Fill(fds[1]);
      if (c.reader == Reader::kGone) ::close(std::exchange(fds[0], -1));
    }
    out_fd_ = fds[1];
    stall_limit_ = 300ms;
    std::vector<std::string> options = {"--all",  "--list", "-s",   "TERM",
                                        "--echo", "--wait", "300ms"};
    if (!c.one_remains) options.insert(options.end(), {"--escalate", "KILL"});
    Output r;
    testing::WithinDeadline(testing::kHangDeadline, "a run whose standard output takes nothing",
                            [&] {
                              r = Run(options, TerminalState{false, 0}, TerminalState{false, 0});
                            });
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");  // the stream the run was handed is not written to
    const std::vector<std::string> err = Lines(r.err);
    ASSERT_EQ(err.size(), c.one_remains ? 2u : 1u) << r.err;
    EXPECT_EQ(err.back().substr(20), "write standard output: " + std::string(c.failure));
    if (c.one_remains) {
      EXPECT_EQ(err[0].substr(20),
                "1 process is still running after the wait: PIDs " + std::to_string(b));
    }
    // Every stage did its work meanwhile.
    std::vector<std::pair<int32_t, int64_t>> sent;
    const std::vector<testing::SentSignal> all = source_.real_signals();
    for (size_t i = sent_before; i < all.size(); ++i) sent.emplace_back(all[i].pid, all[i].sig);
    std::sort(sent.begin(), sent.end());
    std::vector<std::pair<int32_t, int64_t>> want = {{a, SIGTERM}, {b, SIGTERM}};
    if (!c.one_remains) want.emplace_back(b, SIGKILL);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(sent, want);
  }
}

// --list, --count and --pids show what a signal would reach: the program itself (PID 50 here)
// and its ancestors (60, 70) are left out of all three, as the signal leaves them out. The
// report keeps them.
TEST_F(DisplayRunTest, WhatIsShownIsWhatASignalWouldReach) {
  source_.own_pid = 50;
  source_.parents = {{50, 60}, {60, 70}, {70, 1}};
  for (int32_t pid : {50, 60, 70}) Add(pid, "sleep", "sleep 100", {SIGTERM});
  Output r = Run({"--all", "--count", "--pids"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n10\n11\n");
  r = Run({"-n", "^sleep$", "--list", "--no-headers", "--pids", "--delimiter", ","}, std::nullopt,
          std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "10 1 alice S 1m sleep sleep 100\n10\n");
  // The same selection signalled reaches exactly the PIDs shown.
  r = Run({"-n", "^sleep$", "-s", "TERM", "--echo"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "TERM 10 sleep\n");
  // Nothing else selected: --pids writes nothing at all, --count 0.
  r = Run({"-n", "^nothing$", "--pids", "--count"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.out, "0\n");
  // The report is as it always was, with the program and its ancestors.
  const std::string report = files_.Sub("r.json");
  r = Run({"-n", "^sleep$", "-f", "cjson", "-o", report, "--pids"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.out, "10\n");
  std::ifstream in(report);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* pid : {"\"pid\":10,", "\"pid\":50,", "\"pid\":60,", "\"pid\":70,"}) {
    EXPECT_NE(text.find(pid), std::string::npos) << pid << " in " << text;
  }
}

// A signal run that chooses nothing is refused before anything is scanned: no process file
// is opened and nothing is signalled.
TEST_F(DisplayRunTest, ASignalRunThatChoosesNothingIsRefusedBeforeTheScan) {
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"-s", "TERM"}, {"-s", "KILL", "-p", "11", "--list"}}) {
    const Output r = Run(words, std::nullopt, std::nullopt);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("give flag `--all' to mean every process the other rules allow\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(source_.open_calls(), 0);
    EXPECT_TRUE(source_.sent().empty());
  }
  const Output r = Run({"-s", "TERM", "--all"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(source_.real_signals().size(), 2u);
}

// With --echo, each refused delivery gets its line on standard error, before the fatal line
// that names only the error; without --echo, standard error has the fatal line alone.
TEST_F(DisplayRunTest, EchoNamesEachRefusedDelivery) {
  source_.At(11).signal_error = Error::FromErrno(EPERM);
  Output r = Run({"--all", "-s", "TERM", "--echo"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "TERM 10 sleep\n");
  const std::string refused = "refused TERM 11 worker: Operation not permitted\n";
  ASSERT_EQ(r.err.rfind(refused, 0), 0u) << r.err;
  EXPECT_EQ(r.err.substr(refused.size() + 20), "Operation not permitted\n");
  r = Run({"--all", "-s", "TERM"}, std::nullopt, std::nullopt);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.substr(20), "Operation not permitted\n");
}

// --wait without -s waits for what a signal would reach and signals nothing: status 3 while
// processes remain, 0 once none do, and the summary of a wait on a terminal.
TEST_F(DisplayRunTest, AWaitWithoutASignalOnlyWaits) {
  source_.own_pid = 50;
  source_.parents = {{50, 60}, {60, 1}};
  Add(50, "sleep", "sleep 100", {});
  Add(60, "sleep", "sleep 100", {});
  Output r = Run({"-n", "^sleep$", "--wait", "200ms"}, std::nullopt, TerminalState{true, 80});
  EXPECT_EQ(r.status, 3);
  EXPECT_TRUE(source_.real_signals().empty());
  const auto waited = source_.waited_pids();
  ASSERT_FALSE(waited.empty());
  EXPECT_EQ(waited.front(), std::vector<int32_t>{10});  // neither the program nor its parent
  EXPECT_NE(r.err.find("1 waited on, 0 ended, 1 remain\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 process is still running after the wait: PIDs 10\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("signalled"), std::string::npos) << r.err;
  // Nothing selected but the program and its ancestors: nothing to wait for.
  r = Run({"--pids", "--wait", "200ms", "--pgroup", "1", "-p", "11", "-p", "10"}, std::nullopt,
          std::nullopt);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(source_.real_signals().empty());
}

}  // namespace
}  // namespace vantrel

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
