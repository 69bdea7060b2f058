#include "signal/follow_up.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "signal/signal.h"
#include "support/fake_proc_source.h"
#include "support/recording_logger.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using testing::FakeProc;
using testing::FakeProcSource;
using testing::RecordingLogger;
using Clock = std::chrono::steady_clock;

using Procs = std::vector<std::shared_ptr<ProcInfo>>;

// root, alice, and an account named root whose UID is not 0.
constexpr char kPasswd[] =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000::/home/alice:/bin/sh\n"
    "bob:x:2000:2000::/home/bob:/bin/sh\n"
    "root:x:3000:3000:another root:/:/bin/sh\n";

class FollowUpTest : public ::testing::Test {
 protected:
  FollowUpTest()
      : accounts_(
            AccountDbOptions{files_.Write("passwd", kPasswd), "/nonexistent/group", 0, {}, {}}) {
    source_.own_pid = 4242;
  }

  // A process that ends on the signals `ends_on`.
  void AddProc(int32_t pid, std::vector<int64_t> ends_on, std::string name = "sleep") {
    FakeProc p;
    p.pid = pid;
    p.ends_on = std::move(ends_on);
    p.name = name;
    source_.procs.push_back(std::move(p));
    auto pi = std::make_shared<ProcInfo>();
    pi->PID = pid;
    pi->Name = name;
    pi->proc = std::make_shared<ProcHandle>();
    procs_.push_back(pi);
  }

  // The signal stage, then the follow-up.
  std::vector<int32_t> Run(Duration wait, std::optional<int64_t> escalate) {
    SignalOutcome sent = sendSignal(procs_, SIGTERM, log_, source_);
    EXPECT_FALSE(sent.err);
    FollowUpOutcome out =
        waitForExit(sent.signalled, FollowUpPlan{wait, escalate, force_allow_root_},
                    {source_, accounts_, ReadAncestry(source_)}, {log_});
    std::vector<int32_t> pids;
    for (const auto& r : out.remaining) pids.push_back(r->PID);
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  std::vector<int32_t> PidsSent(int64_t sig) const {
    std::vector<int32_t> pids;
    for (const auto& s : source_.real_signals()) {
      if (s.sig == sig) pids.push_back(s.pid);
    }
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  testing::TestDir files_;  // declared first: the initialiser of `accounts_` writes into it
  AccountDb accounts_;
  FakeProcSource source_;
  RecordingLogger log_;
  Procs procs_;
  bool force_allow_root_ = false;  // -R
};

TEST_F(FollowUpTest, EndedProcessesAreDoneAndTheOthersRemainWhenTheDeadlinePasses) {
  AddProc(10, {SIGTERM});
  AddProc(11, {}, "stubborn");
  AddProc(12, {SIGTERM});
  const auto start = Clock::now();
  EXPECT_EQ(Run(60ms, std::nullopt), (std::vector<int32_t>{11}));
  // The wait lasted until its deadline, for the one still running.
  EXPECT_GE(Clock::now() - start, 60ms);
  EXPECT_EQ(PidsSent(SIGTERM), (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(source_.real_signals().size(), 3u);  // nothing escalated
  ASSERT_EQ(source_.wait_deadlines().size(), 1u);
  EXPECT_TRUE(log_.Contains(LogLevel::kInfo,
                            "waitForExit: Waiting up to 60ms for 3 signalled processes to end."));
  EXPECT_TRUE(log_.Contains(LogLevel::kInfo,
                            "waitForExit: 2 of 3 processes ended within 60ms; 1 still running."));
  EXPECT_TRUE(log_.Contains(LogLevel::kInfo, "waitForExit: 1 of 3 signalled processes remain."));
  EXPECT_TRUE(
      log_.Contains(LogLevel::kError, "waitForExit: Process 11 ('stubborn') is still running."));
}

TEST_F(FollowUpTest, AllEndedMeansNothingRemainsAndTheWaitEndsEarly) {
  AddProc(10, {SIGTERM});
  AddProc(11, {SIGTERM});
  const auto start = Clock::now();
  EXPECT_TRUE(Run(30s, int64_t{SIGKILL}).empty());
  // Far below the 30 s deadline: the ended processes were noticed, not waited out.
  EXPECT_LT(Clock::now() - start, 20s);
  EXPECT_TRUE(PidsSent(SIGKILL).empty());
  EXPECT_EQ(source_.wait_deadlines().size(), 1u);  // no second wait without anyone left
  EXPECT_TRUE(log_.Contains(LogLevel::kInfo, "waitForExit: 0 of 2 signalled processes remain."));
  EXPECT_TRUE(log_.messages(LogLevel::kError).empty());
}

TEST_F(FollowUpTest, EscalationGoesOnlyToTheProcessesLeftAndIsWaitedOnAgain) {
  AddProc(10, {SIGTERM});
  AddProc(11, {SIGKILL});
  AddProc(12, {}, "immortal");
  EXPECT_EQ(Run(40ms, int64_t{SIGKILL}), (std::vector<int32_t>{12}));
  EXPECT_EQ(PidsSent(SIGKILL), (std::vector<int32_t>{11, 12}));
  const auto waited = source_.waited_pids();
  ASSERT_EQ(waited.size(), 2u);
  auto second = waited[1];
  std::sort(second.begin(), second.end());
  EXPECT_EQ(second, (std::vector<int32_t>{11, 12}));
  EXPECT_TRUE(log_.Contains(
      LogLevel::kInfo,
      "waitForExit: Escalated with signal 'killed' ('9') to 2 processes still running."));
  EXPECT_TRUE(log_.Contains(
      LogLevel::kInfo, "waitForExit: 1 of 2 processes ended within 40ms after the escalation."));
  EXPECT_TRUE(log_.Contains(LogLevel::kInfo, "waitForExit: 1 of 3 signalled processes remain."));
  EXPECT_TRUE(
      log_.Contains(LogLevel::kError, "waitForExit: Process 12 ('immortal') is still running."));
}

// The escalation's own wait: the second round lasts as long as it says, not as the first.
TEST_F(FollowUpTest, TheEscalationWaitsAsLongAsItsOwnWaitSays) {
  AddProc(10, {});
  AddProc(11, {});
  SignalOutcome sent = sendSignal(procs_, SIGTERM, log_, source_);
  const auto start = Clock::now();
  FollowUpOutcome out =
      waitForExit(sent.signalled, FollowUpPlan{30ms, Escalation(SIGUSR1, 150ms), false},
                  {source_, accounts_, ReadAncestry(source_)}, {log_});
  EXPECT_GE(Clock::now() - start, 180ms);
  EXPECT_EQ(out.remaining.size(), 2u);
  EXPECT_EQ(PidsSent(SIGUSR1), (std::vector<int32_t>{10, 11}));
  const auto deadlines = source_.wait_deadlines();
  ASSERT_EQ(deadlines.size(), 2u);
  EXPECT_GE(deadlines[1] - deadlines[0], 140ms);  // the second wait the longer one
  EXPECT_TRUE(log_.Contains(
      LogLevel::kInfo, "waitForExit: 0 of 2 processes ended within 150ms after the escalation."));
  EXPECT_TRUE(log_.Contains(LogLevel::kInfo,
                            "waitForExit: 0 of 2 processes ended within 30ms; 2 still running."));
}

TEST_F(FollowUpTest, AWaitBeyondTheClockLastsAndDoesNotWrapIntoThePast) {
  AddProc(10, {SIGTERM});
  EXPECT_TRUE(Run(Duration::max(), std::nullopt).empty());
  ASSERT_EQ(source_.wait_deadlines().size(), 1u);
  EXPECT_GT(source_.wait_deadlines()[0], Clock::now() + std::chrono::hours(24 * 365 * 100));
}

TEST_F(FollowUpTest, TheProcessesThatRemainComeByPid) {
  for (int32_t pid : {30, 12, 20}) AddProc(pid, {});
  FollowUpOutcome out = waitForExit(procs_, FollowUpPlan{10ms, std::nullopt, false},
                                    {source_, accounts_, ReadAncestry(source_)}, {log_});
  std::vector<int32_t> pids;
  for (const auto& r : out.remaining) pids.push_back(r->PID);
  EXPECT_EQ(pids, (std::vector<int32_t>{12, 20, 30}));
}

TEST_F(FollowUpTest, TheProgramItselfIsNeverEscalatedTo) {
  AddProc(4242, {});  // the program's own PID (a record that should never have come this far)
  AddProc(20, {});
  FollowUpOutcome out = waitForExit(procs_, FollowUpPlan{20ms, int64_t{SIGKILL}, false},
                                    {source_, accounts_, ReadAncestry(source_)}, {log_});
  EXPECT_EQ(PidsSent(SIGKILL), (std::vector<int32_t>{20}));
  EXPECT_EQ(out.remaining.size(), 2u);
}

TEST_F(FollowUpTest, AncestorsAreNeitherWaitedOnNorEscalatedTo) {
  source_.parents = {{4242, 300}, {300, 1}};
  AddProc(300, {SIGKILL}, "sh");  // the program's parent, selected by its command line
  AddProc(20, {});
  EXPECT_EQ(Run(20ms, int64_t{SIGKILL}), (std::vector<int32_t>{20}));
  EXPECT_EQ(PidsSent(SIGTERM), (std::vector<int32_t>{20}));
  EXPECT_EQ(PidsSent(SIGKILL), (std::vector<int32_t>{20}));
  for (const auto& pids : source_.waited_pids()) {
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 300), 0);
  }
}

TEST_F(FollowUpTest, AnAncestorHandedToTheFollowUpIsNotEscalatedTo) {
  AddProc(300, {SIGKILL});
  AddProc(20, {});
  FollowUpOutcome out = waitForExit(procs_, FollowUpPlan{20ms, int64_t{SIGKILL}, false},
                                    {source_, accounts_, Ancestry{{300}}}, {log_});
  EXPECT_EQ(PidsSent(SIGKILL), (std::vector<int32_t>{20}));
  EXPECT_EQ(out.remaining.size(), 2u);
  EXPECT_TRUE(log_.Contains(
      LogLevel::kDebug,
      "waitForExit: Refusing to send signal 9 to PID 300; it is an ancestor of our own process."));
}

TEST_F(FollowUpTest, AFailedEscalationIsLoggedAndTheProcessRemains) {
  AddProc(10, {});
  source_.At(10).signal_error = Error::FromErrno(EPERM, "fake");
  std::vector<std::string> refused;
  SignalEvents events;
  events.refused = [&](const ProcInfo& rec, int64_t sig, const Error& error) {
    refused.push_back(std::to_string(sig) + " " + std::to_string(rec.PID) + " " + error.text());
  };
  FollowUpOutcome out = waitForExit(procs_, FollowUpPlan{20ms, int64_t{SIGKILL}, false},
                                    {source_, accounts_, Ancestry{}}, {log_, &events});
  ASSERT_EQ(out.remaining.size(), 1u);
  EXPECT_EQ(refused, std::vector<std::string>{"9 10 fake: Operation not permitted"});
  bool logged = false;
  for (const auto& m : log_.messages(LogLevel::kError)) {
    if (m.rfind("waitForExit: Received error sending signal '9' to PID '10': ", 0) == 0) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);
}

// A process that ignored the first signal and then executed a set-user-ID program is root's
// by the time the escalation comes: the scan's root rule is asked again of the process as it
// is now, and without -R such a process is left alone and remains.
TEST_F(FollowUpTest, EscalationAsksTheRootRuleAgainOfTheProcessAsItIsNow) {
  using Ids = std::array<uint32_t, 4>;
  struct Case {
    const char* name;
    std::optional<Result<Ids>> now;  // none: still the scan's IDs (alice's)
    bool force_allow_root;
    bool escalated;
    bool remains;
    LogLevel level;
    const char* logged;  // the start of a line that says why, if any
  };
  const Case cases[] = {
      {"still alice's", std::nullopt, false, true, false, LogLevel::kInfo, nullptr},
      {"another user's now", Ids{1000, 2000, 2000, 2000}, false, true, false, LogLevel::kInfo,
       nullptr},
      {"set-user-ID root", Ids{1000, 0, 0, 0}, false, false, true, LogLevel::kInfo,
       "waitForExit: Not escalating to PID 10; it is now owned by root."},
      {"an account named root", Ids{1000, 3000, 3000, 3000}, false, false, true, LogLevel::kInfo,
       "waitForExit: Not escalating to PID 10; it is now owned by root."},
      {"set-user-ID root, with -R", Ids{1000, 0, 0, 0}, true, true, false, LogLevel::kInfo,
       nullptr},
      {"IDs that cannot be read", Result<Ids>(Error::FromErrno(EACCES, "fake")), false, false, true,
       LogLevel::kError, "waitForExit: Not escalating to PID 10; could not read its owner: "},
      {"ended before the question", Result<Ids>(Error::FromErrno(ESRCH, "fake")), false, false,
       false, LogLevel::kInfo, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProcSource source;
    RecordingLogger log;
    FakeProc p;
    p.pid = 10;
    p.ends_on = {SIGKILL};
    p.uids_now = c.now;
    source.procs.push_back(p);
    auto rec = std::make_shared<ProcInfo>();
    rec->PID = 10;
    rec->proc = std::make_shared<ProcHandle>();

    FollowUpOutcome out =
        waitForExit({rec}, FollowUpPlan{20ms, int64_t{SIGKILL}, c.force_allow_root},
                    {source, accounts_, ReadAncestry(source)}, {log});
    EXPECT_EQ(out.remaining.size(), c.remains ? 1u : 0u);
    std::vector<int32_t> killed;
    for (const auto& s : source.real_signals()) killed.push_back(s.pid);
    EXPECT_EQ(killed, c.escalated ? std::vector<int32_t>{10} : std::vector<int32_t>{});
    // -R leaves nothing to ask; otherwise the process is asked right before its escalation.
    EXPECT_EQ(source.uid_reads(),
              c.force_allow_root ? std::vector<int32_t>{} : std::vector<int32_t>{10});
    if (c.logged) {
      bool found = false;
      for (const auto& m : log.messages(c.level)) found = found || m.rfind(c.logged, 0) == 0;
      EXPECT_TRUE(found) << "no line begins with: " << c.logged;
    }
  }
}

// Told of its progress, the wait asks in slices: at once, then again and again about the
// processes not seen to end, and says after each ask how many of them still run; each round
// ends with one report marked done. What ends, what is escalated to and what remains is what
// the untold wait gives.
TEST_F(FollowUpTest, ToldOfItsProgressTheWaitAsksInSlicesAndEndsTheSame) {
  AddProc(10, {SIGTERM});
  AddProc(11, {SIGUSR1});  // ended once the first ask is told, so during the first round
  AddProc(12, {}, "immortal");
  std::vector<WaitProgress> reports;
  std::vector<std::pair<int32_t, int64_t>> told;
  SignalEvents events;
  // Ended from the first report rather than after a while of its own: however slowly a busy
  // machine runs the wait, 11 ends after the first ask and long before the round's deadline.
  events.waiting = [&](const WaitProgress& p) {
    reports.push_back(p);
    if (reports.size() == 1) (void)source_.SendSignal(ProcTarget{11}, SIGUSR1);
  };
  events.delivered = [&](const ProcInfo& rec, int64_t sig) { told.emplace_back(rec.PID, sig); };

  SignalOutcome sent = sendSignal(procs_, SIGTERM, log_, source_);
  ASSERT_FALSE(sent.err);
  told.clear();  // the signal stage's own deliveries, told of without `events` here: none
  FollowUpOutcome out = waitForExit(sent.signalled, FollowUpPlan{600ms, int64_t{SIGKILL}, false},
                                    {source_, accounts_, Ancestry{}}, {log_, &events});

  ASSERT_EQ(out.remaining.size(), 1u);
  EXPECT_EQ(out.remaining[0]->PID, 12);
  EXPECT_EQ(out.escalated, 1u);
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int64_t>>{{12, SIGKILL}}));
  EXPECT_EQ(PidsSent(SIGKILL), (std::vector<int32_t>{12}));

  // Round one: many asks, the first of them at once, which already sees 10 gone; 11 stops being
  // asked about once it has ended. Round two asks about 12 alone.
  const auto waited = source_.waited_pids();
  ASSERT_GE(waited.size(), 4u);
  auto first = waited[0];
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<int32_t>{10, 11, 12}));
  EXPECT_EQ(waited.back(), (std::vector<int32_t>{12}));
  ASSERT_GE(reports.size(), 4u);
  EXPECT_EQ(reports[0].running, 2u);
  EXPECT_LT(reports[0].elapsed, 250ms);
  size_t done = 0;
  for (size_t i = 0; i < reports.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(reports[i].total, 3u);
    EXPECT_EQ(reports[i].wait, 600ms);
    EXPECT_GE(reports[i].running, 1u);
    if (i > 0 && !reports[i - 1].done) {
      EXPECT_LE(reports[i].running, reports[i - 1].running);
    }
    if (reports[i].done) ++done;
  }
  EXPECT_EQ(done, 2u);
  EXPECT_TRUE(reports.back().done);
  EXPECT_EQ(reports.back().running, 1u);
  EXPECT_TRUE(log_.Contains(LogLevel::kInfo, "waitForExit: 1 of 3 signalled processes remain."));
}

// A round with nobody to ask about still ends with its report.
TEST_F(FollowUpTest, ToldOfItsProgressARoundWithNothingToAskStillReportsItsEnd) {
  auto pi = std::make_shared<ProcInfo>();
  pi->PID = 0;  // never handed to the source
  std::vector<WaitProgress> reports;
  SignalEvents events;
  events.waiting = [&](const WaitProgress& p) { reports.push_back(p); };
  FollowUpOutcome out = waitForExit({pi}, FollowUpPlan{50ms, std::nullopt, false},
                                    {source_, accounts_, Ancestry{}}, {log_, &events});
  EXPECT_EQ(out.remaining.size(), 1u);
  EXPECT_TRUE(source_.waited_pids().empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].done);
  EXPECT_EQ(reports[0].running, 1u);
  EXPECT_EQ(reports[0].total, 1u);
}

// Records whose PID is zero or below (process groups, every process) are never handed to the
// source: not to wait on, not to ask, not to signal, also not with a null signal. Each layer
// is asked on its own, so that a guard in one does not hide a missing guard in the other (the
// source's own wait: linux/proc_wait_test.cc).
TEST_F(FollowUpTest, APidOfZeroOrBelowNeverReachesTheSource) {
  auto record = [](int32_t pid) {
    auto pi = std::make_shared<ProcInfo>();
    pi->PID = pid;
    pi->proc = std::make_shared<ProcHandle>();
    return pi;
  };
  // With -R nothing is asked before the escalation, so nothing stands before SendSignal.
  for (bool force_allow_root : {false, true}) {
    SCOPED_TRACE(force_allow_root ? "with -R" : "without -R");
    FakeProcSource source;
    FakeProc p;
    p.pid = 10;
    p.ends_on = {SIGKILL};
    source.procs.push_back(p);
    const Procs procs = {record(10), record(0), record(-1)};
    FollowUpOutcome out = waitForExit(procs, FollowUpPlan{20ms, int64_t{SIGKILL}, force_allow_root},
                                      {source, accounts_, ReadAncestry(source)}, {log_});
    for (const auto& s : source.sent()) EXPECT_GT(s.pid, 0) << "signal " << s.sig;
    for (const auto& round : source.waited_pids()) {
      for (int32_t pid : round) EXPECT_GT(pid, 0) << "waited on";
    }
    for (int32_t pid : source.uid_reads()) EXPECT_GT(pid, 0) << "asked for its IDs";
    std::vector<int32_t> killed;
    for (const auto& s : source.real_signals()) killed.push_back(s.pid);
    EXPECT_EQ(killed, (std::vector<int32_t>{10}));
    std::vector<int32_t> remaining;
    for (const auto& r : out.remaining) remaining.push_back(r->PID);
    EXPECT_EQ(remaining, (std::vector<int32_t>{-1, 0}));
  }
}

}  // namespace
}  // namespace vantrel
