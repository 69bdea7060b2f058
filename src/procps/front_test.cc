#include "procps/front.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/account_db.h"
#include "support/fake_proc_source.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using testing::FakeProc;
using testing::FakeProcSource;

// One run of a tool over `source`: its status and what it wrote.
struct Ran {
  int status;
  std::string out;
  std::string err;
};

class FrontTest : public ::testing::Test {
 protected:
  FrontTest() : accounts_(testing::MakeDb(dir_, 0)) {
    dir_.Write("passwd", "root:x:0:0::/root:/bin/sh\nalice:x:1000:1000::/home/alice:/bin/sh\n");
    dir_.Write("group", "root:x:0:\nalice:x:1000:\n");
  }

  FakeProc& Add(int32_t pid, const std::string& name, const std::string& cmdline,
                uint32_t uid = 1000, uint64_t start = 100) {
    FakeProc& p = source_.At(pid);
    p.name = name;
    p.cmdline = cmdline;
    p.uids = std::array<uint32_t, 4>{uid, uid, uid, uid};
    p.start_ticks = start;
    return p;
  }

  Ran Run(ProcpsTool tool, std::vector<std::string> words) {
    words.insert(words.begin(), std::string(ProcpsToolName(tool)));
    std::ostringstream out, err;
    RunContext ctx;
    ctx.source = &source_;
    ctx.accounts = &accounts_;
    ctx.out = &out;
    ctx.err = &err;
    const int status = RunProcps(tool, words, {}, ctx);
    return {status, out.str(), err.str()};
  }

  testing::TestDir dir_;
  AccountDb accounts_;
  FakeProcSource source_;
};

// A process chooses its name and its command line: neither may add a line of its own (a PID
// a script would act on) to the list.
TEST_F(FrontTest, ANameOrCommandLineWritesNoLineOfItsOwn) {
  Add(10, "evil\n4242", "evil\n4242 --x\x1b[2J");
  Ran listed = Run(ProcpsTool::kPgrep, {"-l", "evil"});
  EXPECT_EQ(listed.out, "10 evil?4242\n");
  Ran full = Run(ProcpsTool::kPgrep, {"-a", "evil"});
  EXPECT_EQ(full.out, "10 evil?4242 --x?[2J\n");
  EXPECT_EQ(full.status, 0);
}

// pkill signals what matched, through the source, never the program itself nor one of its
// ancestors, even when they match; with nothing else signalled, status 1.
TEST_F(FrontTest, PkillSignalsWhatMatchedButNeverItselfOrItsAncestors) {
  Add(10, "worker", "worker --queue=mail");
  Add(11, "pkill", "pkill -f worker");  // the program
  Add(12, "bash", "bash ./run-worker.sh");
  source_.own_pid = 11;
  source_.parents = {{11, 12}, {12, 1}};
  Ran ran = Run(ProcpsTool::kPkill, {"-HUP", "-e", "-f", "worker"});
  EXPECT_EQ(ran.status, 0);
  EXPECT_EQ(ran.out, "worker killed (pid 10)\n");
  std::vector<testing::SentSignal> sent = source_.real_signals();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].pid, 10);
  EXPECT_EQ(sent[0].sig, 1);

  Ran only_ancestor = Run(ProcpsTool::kPkill, {"-f", "run-worker"});
  EXPECT_EQ(only_ancestor.status, 1);
  EXPECT_EQ(source_.real_signals().size(), 1u);  // nothing more was sent
}

// Root's processes are found like anyone's: the front end has no rule that leaves them out.
TEST_F(FrontTest, RootsProcessesAreFoundAndInversionTakesEveryCriterion) {
  Add(10, "sshd", "sshd -D", 0);
  Add(11, "sshd", "sshd: alice", 1000);
  Add(12, "bash", "-bash", 1000);
  EXPECT_EQ(Run(ProcpsTool::kPgrep, {"-u", "root", "sshd"}).out, "10\n");
  EXPECT_EQ(Run(ProcpsTool::kPgrep, {"-d,", "sshd"}).out, "10,11\n");
  // -v inverts the whole of the criteria, not the pattern alone.
  EXPECT_EQ(Run(ProcpsTool::kPgrep, {"-v", "-d,", "-u", "alice", "sshd"}).out, "10,12\n");
  Ran none = Run(ProcpsTool::kPgrep, {"-c", "-u", "0", "bash"});
  EXPECT_EQ(none.out, "0\n");
  EXPECT_EQ(none.status, 1);
}

// -n picks among what the whole test kept: with -f, a newer process without a command line
// that the scan let through is no candidate.
TEST_F(FrontTest, NewestIsPickedAfterTheCommandLineTest) {
  Add(10, "app", "app --serve", 1000, 100);
  Add(11, "app", "app --serve", 1000, 200);
  Add(12, "zzz", "", 1000, 300);
  EXPECT_EQ(Run(ProcpsTool::kPgrep, {"-n", "-f", "serve"}).out, "11\n");
  EXPECT_EQ(Run(ProcpsTool::kPgrep, {"-o", "-f", "serve"}).out, "10\n");
  // A process without a command line is matched by its name in brackets.
  EXPECT_EQ(Run(ProcpsTool::kPgrep, {"-a", "-f", "^\\[zzz\\]$"}).out, "12 [zzz]\n");
}

// A process whose record cannot be built ends no run: it is told of, and the others are
// found and signalled.
TEST_F(FrontTest, ARecordThatCannotBeBuiltIsToldOfAndTheOthersAreActedOn) {
  Add(10, "worker", "worker a");
  // The stat file: every run reads it, whatever else it needs of the record.
  Add(11, "worker", "worker b").stat = Error("malformed stat of 11");
  Ran listed = Run(ProcpsTool::kPgrep, {"worker"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, "10\n");
  EXPECT_EQ(listed.err, "pgrep: malformed stat of 11\n");
  Ran killed = Run(ProcpsTool::kPkill, {"worker"});
  EXPECT_EQ(killed.status, 0);
  ASSERT_EQ(source_.real_signals().size(), 1u);
  EXPECT_EQ(source_.real_signals()[0].pid, 10);
}

TEST_F(FrontTest, SyntaxErrorsAndRefusalsEndWithStatus2BeforeAnyScan) {
  Add(10, "sleep", "sleep 100");
  for (const std::vector<std::string>& words :
       std::vector<std::vector<std::string>>{{}, {"-u", "nosuch", "x"}, {"("}, {"-w", "sleep"}}) {
    Ran ran = Run(ProcpsTool::kPgrep, words);
    EXPECT_EQ(ran.status, 2) << (words.empty() ? "" : words[0]);
    EXPECT_TRUE(ran.out.empty());
    EXPECT_FALSE(ran.err.empty());
  }
  Ran bad_signal = Run(ProcpsTool::kPkill, {"--signal", "NOSUCH", "sleep"});
  EXPECT_EQ(bad_signal.status, 2);
  EXPECT_TRUE(source_.sent().empty());
}

}  // namespace
}  // namespace vantrel
