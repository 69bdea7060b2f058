#include "signal/ancestry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "linux/linux_proc_source.h"
#include "select/process_tree.h"
#include "support/child_wait.h"
#include "support/fake_proc_source.h"
#include "support/survey_proc_tree.h"

namespace vantrel {
namespace {

using testing::FakeProcSource;
using testing::ProcTree;
using Procs = std::vector<std::shared_ptr<ProcInfo>>;

std::shared_ptr<ProcInfo> Record(int32_t pid) {
  auto pi = std::make_shared<ProcInfo>();
  pi->PID = pid;
  pi->proc = std::make_shared<ProcHandle>();
  return pi;
}

// A stat line whose parent field is `ppid`, after a command name `comm` as the kernel writes
// it (any bytes but NUL, so ")" and blanks too).
std::string Stat(int32_t pid, const std::string& comm, const std::string& ppid) {
  // The parent is passed as text so that a case can write 2147483648, which an int32_t cannot
  // hold.
  return std::to_string(pid) + " (" + comm + ") S " + ppid + " 7 7 0 -1 4194560 0 0\n";
}

TEST(Ancestry, IsReadFromTheSourceUpToButWithoutPidOne) {
  FakeProcSource source;
  source.own_pid = 4242;
  source.parents = {{4242, 300}, {300, 200}, {200, 1}, {1, 0}};
  // The walk goes from 4242 to 300, 200 and 1. Neither the starting PID nor PID 1 is in the
  // result.
  EXPECT_EQ(ReadAncestry(source).pids, (std::vector<int32_t>{300, 200}));

  // A source that lists none of the program's ancestors is asked nothing more.
  source.own_pid = 0;
  EXPECT_TRUE(ReadAncestry(source).pids.empty());
}

TEST(Ancestry, SelectsOthersOnlyWithAProcessThatIsNeitherTheProgramNorAnAncestor) {
  FakeProcSource source;
  source.own_pid = 4242;
  const Ancestry ancestry{{300, 200}};
  const struct {
    const char* name;
    std::optional<Procs> procs;
    bool others;
    std::vector<int32_t> unspared;  // what a signal would reach, in the list's order
  } cases[] = {
      {"no list", std::nullopt, false, {}},
      {"nothing selected", Procs{}, false, {}},
      {"only the program", Procs{Record(4242)}, false, {}},
      {"only ancestors", Procs{Record(300), Record(200)}, false, {}},
      {"the program and its ancestors", Procs{Record(200), Record(4242), Record(300)}, false, {}},
      {"empty references", Procs{nullptr, Record(300)}, false, {}},
      {"another process", Procs{Record(300), Record(4242), Record(77)}, true, {77}},
      {"PID 1, which is no ancestor", Procs{Record(1)}, true, {1}},
      {"others around the spared",
       Procs{Record(90), Record(200), nullptr, Record(80), Record(4242), Record(85)},
       true,
       {90, 80, 85}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SelectsOthers(c.procs, source, ancestry), c.others);
    std::vector<int32_t> unspared;
    for (const auto& rec : Unspared(c.procs, source, ancestry)) unspared.push_back(rec->PID);
    EXPECT_EQ(unspared, c.unspared);
  }
}

// One rule for every stage that passes over processes: the program itself first (even when a
// chain read elsewhere names it as well), then its ancestors; the pick's predicate says the same.
TEST(Ancestry, OneRuleSparesTheProgramAndItsAncestors) {
  FakeProcSource source;
  source.own_pid = 4242;
  const Ancestry ancestry{{300, 4242}};
  const std::function<bool(const ProcTarget&)> spared = SparedBy(source, ancestry);
  const struct {
    int32_t pid;
    Spared why;
  } cases[] = {
      {4242, Spared::kOwnProcess}, {300, Spared::kAncestor}, {1, Spared::kNone},
      {77, Spared::kNone},         {0, Spared::kNone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(WhySpared(ProcTarget{c.pid}, source, ancestry), c.why);
    EXPECT_EQ(spared(ProcTarget{c.pid}), c.why != Spared::kNone);
  }
}

TEST(Ancestry, TheParentComesFromStatBehindAnyCommandName) {
  ProcTree tree;
  // The line reads "40 (a) S 99 (b) S 30 ...". A reader that ended the name at the first ")" would
  // take 99 for the parent; the last ")" leads to 30.
  tree.WriteFile("40/stat", Stat(40, "a) S 99 (b", "30"));
  tree.WriteFile("30/stat", Stat(30, "sh", "20"));
  tree.WriteFile("20/stat", Stat(20, "init) R 5", "1"));
  tree.WriteFile("21/stat", Stat(21, "orphan", "0"));
  tree.WriteFile("22/stat", "22 (no parent) S\n");
  // One more than the largest int32_t, so a narrowing conversion would turn it into a negative PID
  // instead of failing.
  tree.WriteFile("23/stat", Stat(23, "big", "2147483648"));
  tree.WriteFile("24/stat", Stat(24, "signed", "-5"));
  tree.WriteFile("25/stat", "25 no name S 1\n");
  LinuxProcSourceOptions opts;
  opts.root = tree.root();
  opts.check_liveness = false;
  LinuxProcSource source(opts);

  const struct {
    int32_t pid;
    // Zero is an answer, as for PID 21, and differs from nothing, which stands for a line without
    // a usable parent and for PID 26, which has no stat file.
    std::optional<int32_t> parent;
  } cases[] = {{40, 30},
               {30, 20},
               {20, 1},
               {21, 0},
               {22, std::nullopt},
               {23, std::nullopt},
               {24, std::nullopt},
               {25, std::nullopt},
               {26, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pid);
    EXPECT_EQ(source.ParentPid(c.pid), c.parent);
  }
  const auto parent_of = [&source](int32_t pid) { return source.ParentPid(pid); };
  // PID 20 has parent 1, which ends the walk and is left out.
  EXPECT_EQ(AncestorChain(40, parent_of), (std::vector<int32_t>{30, 20}));
}

TEST(Ancestry, AFixtureTreeListsNoAncestorsEvenWithASelfOfItsOwn) {
  ProcTree tree;
  tree.WriteFile("40/stat", Stat(40, "vantrel", "30"));
  tree.WriteFile("30/stat", Stat(30, "sh", "1"));
  tree.Symlink("self", "40");
  // And the program's own PID, as the tree would show it were its numbers the program's.
  tree.WriteFile(std::to_string(getpid()) + "/stat", Stat(getpid(), "test", "30"));
  LinuxProcSourceOptions opts;
  opts.root = tree.root();
  opts.check_liveness = false;
  LinuxProcSource source(opts);
  // The tree offers two starting points, its `self` link and an entry under the running PID, both
  // with a readable parent. Neither may be used: the PIDs of a fixture are not those of live
  // processes, and a match would be chance.
  EXPECT_EQ(source.AncestryStart(), std::nullopt);
  EXPECT_TRUE(ReadAncestry(source).pids.empty());
}

// In a child of this test, so that its parent is known and is not PID 1.
TEST(Ancestry, TheLiveChainStartsWithTheParentAndLeavesPidOneOut) {
  const pid_t test = getpid();
  // Read before the fork, because getppid() in the child gives `test` instead.
  const pid_t runner = getppid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // A failed gtest expectation in the child would be recorded in the child's memory and lost to
  // the parent, so each check has its own exit code. _exit also skips the exit handlers and the
  // buffered output copied from the parent.
  if (child == 0) {
    LinuxProcSource source;
    const std::vector<int32_t> chain = ReadAncestry(source).pids;
    if (chain.empty() || chain.front() != test) _exit(10);
    if (std::find(chain.begin(), chain.end(), 1) != chain.end()) _exit(11);
    if (std::find(chain.begin(), chain.end(), getpid()) != chain.end()) _exit(12);
    // When the test's own parent is PID 1, the chain ends at the test and has no second entry to
    // compare.
    if (runner != 1 && (chain.size() < 2 || chain[1] != runner)) _exit(13);
    _exit(0);
  }
  const std::optional<int> status = testing::WaitOrKill(child);
  ASSERT_TRUE(status) << "the child reading its ancestors did not end";
  // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal has to stop
  // the test here.
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0)
      << "10: the chain does not start with the parent; 11: PID 1 is in it; 12: the child "
         "itself is; 13: the test's own parent is not next";
}

}  // namespace
}  // namespace vantrel
