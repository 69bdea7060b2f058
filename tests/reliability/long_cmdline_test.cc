// Processes of an ordinary user that point their command lines at 1 GiB of their own memory
// (tests/reliability/long_cmdline.cc) cannot end root's run nor keep it from its target: a
// signal run selecting by command line or by name signals exactly what it selects beside
// them, and a review written of them reads back and is acted on, in each format that reads
// a report as it comes. Runs as the first process of private PID and mount namespaces
// (tests/e2e/isolated.sh), so every process it signals is its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "isolated_test_main.h"
#include "run_program.h"
#include "support/child_wait.h"

namespace vantrel::reliability {
namespace {

constexpr size_t kGiant = size_t{1} << 30;
constexpr size_t kSmall = 4096;
constexpr char kUser[] = "1000";

struct Shown {
  std::string name;
  size_t size;
  std::vector<std::string> words;
};

class LongCommandLines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Isolated()) GTEST_SKIP() << kNotIsolated;
  }
  void TearDown() override {
    for (const auto& [pid, alive] : started_) {
      if (alive) testing::KillAndReap(pid);
    }
  }

  // Starts a process that shows `s`, and waits until it does.
  pid_t Start(const Shown& s) {
    int out[2];
    if (::pipe(out) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<std::string> args = {VANTREL_LONG_CMDLINE, kUser, s.name, std::to_string(s.size)};
      args.insert(args.end(), s.words.begin(), s.words.end());
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(2);
    }
    ::close(out[1]);
    char buf[16] = {};
    const ssize_t n = ::read(out[0], buf, sizeof buf - 1);
    ::close(out[0]);
    started_[pid] = true;
    if (n <= 0 || std::string(buf) != "ready\n") {
      int status = 0;
      if (testing::WaitForExit(pid, std::chrono::seconds(5), &status)) started_[pid] = false;
      ADD_FAILURE() << "the process showing " << s.words[0] << " did not start (status " << status
                    << ")";
    }
    return pid;
  }

  // The signal that ended `pid`, once it has ended (at most five seconds); 0 for none.
  int EndedBy(pid_t pid) {
    int status = 0;
    if (!testing::WaitForExit(pid, std::chrono::seconds(5), &status)) return 0;
    started_[pid] = false;
    return WIFSIGNALED(status) ? WTERMSIG(status) : -1;
  }

  // Ends `pid`, which must still run: no run signalled it.
  void ExpectUnsignalled(pid_t pid) {
    EXPECT_EQ(::kill(pid, 0), 0) << pid << " was signalled";
    int status = 0;
    EXPECT_FALSE(testing::WaitForExit(pid, std::chrono::milliseconds(0), &status))
        << pid << " ended";
    testing::KillAndReap(pid);
    started_[pid] = false;
  }

  std::map<pid_t, bool> started_;
};

// The target and two look-alikes that the run selects end; two others it drops stay.
struct SignalCase {
  const char* what;
  std::vector<std::string> options;
  Shown target;
  Shown selected;  // started twice, each 1 GiB long
  Shown dropped;   // likewise
};

TEST_F(LongCommandLines, ASignalRunReachesWhatItSelects) {
  const std::vector<SignalCase> cases = {
      {"by command line",
       {"-c", "^/srv/worker", "-s", "TERM"},
       {"worker", kSmall, {"/srv/worker", "--serve"}},
       {"worker", kGiant, {"/srv/worker", "--look-alike"}},
       {"other", kGiant, {"/opt/other"}}},
      {"by name, read from the command line where the name was cut",
       {"-n", "^worker$", "-s", "TERM"},
       {"worker", kSmall, {"/srv/worker", "--serve"}},
       {"worker", kGiant, {"/srv/worker", "--look-alike"}},
       {"worker-look-ali", kGiant, {"/srv/worker-look-alike"}}},
      {"by name, where the long names all begin with the cut one",
       {"-n", "^worker-look-alik$", "-s", "TERM"},
       {"worker-look-ali", kSmall, {"/srv/worker-look-alik"}},
       {"worker-look-ali", kGiant, {"/srv/worker-look-alik"}},
       {"worker-look-ali", kGiant, {"/srv/worker-look-alike"}}},
  };
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.what);
    const pid_t target = Start(c.target);
    const pid_t selected[] = {Start(c.selected), Start(c.selected)};
    const pid_t dropped[] = {Start(c.dropped), Start(c.dropped)};
    if (HasFailure()) return;
    const RunOutput r = RunProgram(c.options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(EndedBy(target), SIGTERM);
    for (pid_t pid : selected) EXPECT_EQ(EndedBy(pid), SIGTERM) << pid;
    for (pid_t pid : dropped) ExpectUnsignalled(pid);
  }
}

// A review of processes whose command lines were cut reads back, and its processes are
// signalled; the debug log says each command line was cut.
TEST_F(LongCommandLines, AReviewOfThemIsActedOn) {
  for (const char* format : {"json", "yml", "xml"}) {
    SCOPED_TRACE(format);
    const pid_t target = Start({"worker", kSmall, {"/srv/worker", "--serve"}});
    const pid_t giants[] = {Start({"worker", kGiant, {"/srv/worker", "--look-alike"}}),
                            Start({"worker", kGiant, {"/srv/worker", "--look-alike"}})};
    if (HasFailure()) return;
    const std::string review = std::string("/tmp/review.") + format;
    const RunOutput written = RunProgram({"-c", "^/srv/worker", "-d", "-f", format, "-o", review});
    ASSERT_EQ(written.status, 0) << written.err;
    const std::string log = ReadWholeFile("/var/log/vantrel/vantrel.log");
    for (pid_t pid : giants) {
      EXPECT_NE(log.find("PID " + std::to_string(pid) +
                         " shows a command line longer than 6291456 bytes; only its first "
                         "6291456 bytes are read, matched and reported."),
                std::string::npos)
          << pid;
    }
    const RunOutput acted = RunProgram({"-c", "^/srv/worker", "--reviewed", review, "-s", "TERM"});
    EXPECT_EQ(acted.status, 0) << acted.err;
    EXPECT_EQ(acted.err, "");
    EXPECT_EQ(EndedBy(target), SIGTERM);
    for (pid_t pid : giants) EXPECT_EQ(EndedBy(pid), SIGTERM) << pid;
    ::unlink(review.c_str());
  }
}

}  // namespace
}  // namespace vantrel::reliability

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
