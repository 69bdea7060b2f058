#include "signal/signal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "linux/linux_proc_source.h"
#include "scan/scan.h"
#include "support/child_process.h"
#include "support/fake_proc_source.h"
#include "support/fake_system.h"
#include "support/recording_logger.h"

namespace vantrel {
namespace {

using testing::FakeProc;
using testing::FakeProcSource;
using testing::FakeSystem;
using testing::RecordingLogger;

using Procs = std::vector<std::shared_ptr<ProcInfo>>;

std::shared_ptr<ProcInfo> Record(int32_t pid, std::optional<uint64_t> ticks = std::nullopt) {
  auto pi = std::make_shared<ProcInfo>();
  pi->PID = pid;
  pi->proc = std::make_shared<ProcHandle>(ProcHandle{ticks});
  return pi;
}

std::vector<std::string> SplitLines(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream ss(s);
  for (std::string line; std::getline(ss, line);) out.push_back(line);
  return out;
}

class SendSignalTest : public ::testing::Test {
 protected:
  SendSignalTest() { source_.own_pid = 4242; }

  void AddProc(int32_t pid, MaybeError signal_error = std::nullopt) {
    FakeProc p;
    p.pid = pid;
    p.signal_error = std::move(signal_error);
    source_.procs.push_back(std::move(p));
  }

  std::vector<int32_t> SignalledPids() const {
    std::vector<int32_t> pids;
    for (const auto& s : source_.sent()) pids.push_back(s.pid);
    std::sort(pids.begin(), pids.end());
    return pids;
  }

  FakeProcSource source_;
  RecordingLogger log_;
};

// Those told of the deliveries hear of exactly the ones that reached their process: not of
// the program itself, an ancestor, a process that is gone, nor a refused delivery; and they
// hear of them from the workers, while the stage runs.
TEST_F(SendSignalTest, TellsOfEachDeliveryThatReachedItsProcess) {
  for (int32_t pid : {10, 11, 12, 13, 300, 4242}) AddProc(pid);
  source_.At(12).signal_error = Error::FromErrno(ESRCH, "fake");  // gone since the scan
  source_.At(13).signal_error = Error::FromErrno(EPERM, "fake");  // refused
  std::mutex mu;
  std::vector<std::pair<int32_t, int64_t>> told;
  std::vector<std::string> refused;
  SignalEvents events;
  events.delivered = [&](const ProcInfo& rec, int64_t sig) {
    std::lock_guard<std::mutex> lock(mu);
    told.emplace_back(rec.PID, sig);
  };
  // The refusals, and only they: a process that is gone is none.
  events.refused = [&](const ProcInfo& rec, int64_t sig, const Error& error) {
    std::lock_guard<std::mutex> lock(mu);
    refused.push_back(std::to_string(sig) + " " + std::to_string(rec.PID) + " " + error.text());
  };
  Procs procs = {Record(10),  Record(11),   Record(12), Record(13),
                 Record(300), Record(4242), nullptr};
  SignalOutcome out = sendSignal(procs, 15, log_, source_, Ancestry{{300}}, &events);
  ASSERT_TRUE(out.err);
  std::sort(told.begin(), told.end());
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int64_t>>{{10, 15}, {11, 15}}));
  EXPECT_EQ(refused, std::vector<std::string>{"15 13 fake: Operation not permitted"});
  EXPECT_EQ(out.signalled.size(), 2u);
  // Without anyone to tell, the same processes get the same signal.
  FakeProcSource again;
  again.own_pid = 4242;
  again.procs = source_.procs;
  EXPECT_TRUE(sendSignal(procs, 15, log_, again, Ancestry{{300}}).err);
  auto pids = [](const std::vector<testing::SentSignal>& sent) {
    std::vector<int32_t> v;
    for (const auto& x : sent) v.push_back(x.pid);
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(pids(again.sent()), pids(source_.sent()));
}

TEST_F(SendSignalTest, SignalsEveryRecordThroughItsHandle) {
  AddProc(10);
  AddProc(11);
  AddProc(12);
  Procs procs = {Record(10, 555), Record(11), Record(12, 777)};
  EXPECT_EQ(sendSignal(procs, 15, log_, source_).err, std::nullopt);

  auto sent = source_.sent();
  ASSERT_EQ(sent.size(), 3u);
  std::sort(sent.begin(), sent.end(), [](auto& a, auto& b) { return a.pid < b.pid; });
  EXPECT_EQ(sent[0].start_ticks, std::optional<uint64_t>(555));
  EXPECT_EQ(sent[1].start_ticks, std::nullopt);
  EXPECT_EQ(sent[2].start_ticks, std::optional<uint64_t>(777));
  for (const auto& s : sent) EXPECT_EQ(s.sig, 15);

  EXPECT_EQ(
      log_.messages(LogLevel::kInfo),
      std::vector<std::string>{"sendSignal: Sending signal 'terminated' ('15') to 3 processes."});
  EXPECT_TRUE(log_.Contains(LogLevel::kDebug, "sendSignal: Sending signal terminated to PID 11."));
  EXPECT_TRUE(
      log_.Contains(LogLevel::kDebug,
                    "sendSignal: Sent signal 'terminated' ('15') to 3 processes with 0 errors."));
  EXPECT_TRUE(log_.messages(LogLevel::kError).empty());
}

TEST_F(SendSignalTest, NeverSignalsItsOwnProcess) {
  AddProc(10);
  AddProc(4242);
  Procs procs = {Record(10), Record(4242)};
  EXPECT_EQ(sendSignal(procs, 9, log_, source_).err, std::nullopt);
  EXPECT_EQ(SignalledPids(), std::vector<int32_t>{10});

  auto debug = log_.messages(LogLevel::kDebug);
  auto sending =
      std::find(debug.begin(), debug.end(), "sendSignal: Sending signal killed to PID 4242.");
  auto refusing =
      std::find(debug.begin(), debug.end(),
                "sendSignal: Refusing to send signal 9 to PID 4242; that is our own process!");
  ASSERT_NE(sending, debug.end());
  ASSERT_NE(refusing, debug.end());
  EXPECT_LT(sending, refusing);
  // Our own record still counts among the processes.
  EXPECT_TRUE(log_.Contains(
      LogLevel::kDebug, "sendSignal: Sent signal 'killed' ('9') to 2 processes with 0 errors."));
}

TEST_F(SendSignalTest, NeverSignalsAnAncestorButSignalsPidOne) {
  // 4242 (the program) <- 300 <- 200 <- 1: PID 1 is everyone's ancestor and no part of it.
  source_.parents = {{4242, 300}, {300, 200}, {200, 1}, {1, 0}};
  for (int32_t pid : {1, 10, 200, 300}) AddProc(pid);
  Procs procs = {Record(300), Record(10), Record(1), Record(200)};
  SignalOutcome sent = sendSignal(procs, 15, log_, source_);
  EXPECT_EQ(sent.err, std::nullopt);
  EXPECT_EQ(SignalledPids(), (std::vector<int32_t>{1, 10}));
  std::vector<int32_t> listed;
  for (const auto& r : sent.signalled) listed.push_back(r->PID);
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<int32_t>{1, 10}));

  for (int32_t pid : {200, 300}) {
    EXPECT_TRUE(log_.Contains(LogLevel::kDebug, "sendSignal: Refusing to send signal 15 to PID " +
                                                    std::to_string(pid) +
                                                    "; it is an ancestor of our own process."))
        << pid;
  }
  for (const auto& m : log_.messages(LogLevel::kDebug)) {
    EXPECT_EQ(m.find("Refusing to send signal 15 to PID 1;"), std::string::npos) << m;
  }
  EXPECT_TRUE(log_.messages(LogLevel::kError).empty());
}

TEST_F(SendSignalTest, AGivenAncestryIsUsed) {
  // The source would name other ancestors: the stage keeps to the chain the run read.
  source_.parents = {{4242, 10}};
  AddProc(10);
  AddProc(77);
  EXPECT_EQ(sendSignal(Procs{Record(10), Record(77)}, 9, log_, source_, Ancestry{{77}}).err,
            std::nullopt);
  EXPECT_EQ(SignalledPids(), std::vector<int32_t>{10});
}

TEST_F(SendSignalTest, AProcessThatExitedIsLoggedButNotAFailure) {
  AddProc(7, Error::FromErrno(ESRCH));
  EXPECT_EQ(sendSignal(Procs{Record(7)}, 15, log_, source_).err, std::nullopt);
  EXPECT_EQ(log_.messages(LogLevel::kError),
            std::vector<std::string>{
                "sendSignal: Received error sending signal '15' to PID '7': No such process"});
  EXPECT_TRUE(
      log_.Contains(LogLevel::kDebug,
                    "sendSignal: Sent signal 'terminated' ('15') to 1 processes with 0 errors."));
}

TEST_F(SendSignalTest, OneRefusalAmongManyIsTheOnlyMember) {
  for (int32_t pid = 100; pid < 150; ++pid) {
    AddProc(pid, pid == 120 ? MaybeError(Error::FromErrno(EPERM)) : std::nullopt);
  }
  Procs procs;
  for (int32_t pid = 100; pid < 150; ++pid) procs.push_back(Record(pid));
  MaybeError err = sendSignal(procs, 1, log_, source_).err;
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->text(), "Operation not permitted");
  EXPECT_EQ(SignalledPids().size(), 50u);  // every process got its own attempt
  EXPECT_EQ(
      log_.messages(LogLevel::kError),
      std::vector<std::string>{
          "sendSignal: Received error sending signal '1' to PID '120': Operation not permitted"});
  for (const auto& m : log_.messages(LogLevel::kDebug)) {
    EXPECT_EQ(m.find("sendSignal: Sent signal"), std::string::npos) << m;
  }
}

TEST_F(SendSignalTest, FailuresAggregateOnePerLine) {
  AddProc(1, Error("refused one"));
  AddProc(2, Error::FromErrno(ESRCH));
  AddProc(3, Error("refused three"));
  AddProc(4);
  Procs procs = {Record(1), Record(2), Record(3), Record(4)};
  SignalOutcome sent = sendSignal(procs, 15, log_, source_);
  ASSERT_TRUE(sent.err.has_value());
  auto lines = SplitLines(sent.err->text());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"refused one", "refused three"}));
  EXPECT_EQ(log_.messages(LogLevel::kError).size(), 3u);
  // Only the one delivery that succeeded is listed: not the refused, not the gone.
  ASSERT_EQ(sent.signalled.size(), 1u);
  EXPECT_EQ(sent.signalled[0], procs[3]);
}

TEST_F(SendSignalTest, NoRecordsStartsNothing) {
  const std::vector<std::optional<Procs>> inputs = {std::nullopt, Procs{}};
  for (const auto& procs : inputs) {
    SCOPED_TRACE(procs ? "empty list" : "absent list");
    RecordingLogger log;
    EXPECT_EQ(sendSignal(procs, 10, log, source_).err, std::nullopt);
    EXPECT_EQ(log.messages(LogLevel::kInfo),
              std::vector<std::string>{
                  "sendSignal: Sending signal 'user defined signal 1' ('10') to 0 processes."});
    EXPECT_EQ(
        log.messages(LogLevel::kDebug),
        std::vector<std::string>{"sendSignal: Sent signal 'user defined signal 1' ('10') to 0 "
                                 "processes with 0 errors."});
  }
  EXPECT_TRUE(source_.sent().empty());
}

TEST_F(SendSignalTest, EmptyRecordReferencesAreSkippedSilently) {
  AddProc(5);
  Procs procs = {nullptr, Record(5), nullptr};
  EXPECT_EQ(sendSignal(procs, 0, log_, source_).err, std::nullopt);
  EXPECT_EQ(SignalledPids(), std::vector<int32_t>{5});
  EXPECT_EQ(
      log_.messages(LogLevel::kInfo),
      std::vector<std::string>{"sendSignal: Sending signal 'signal 0' ('0') to 3 processes."});
  EXPECT_EQ(log_.messages(LogLevel::kDebug),
            (std::vector<std::string>{
                "sendSignal: Sending signal signal 0 to PID 5.",
                "sendSignal: Sent signal 'signal 0' ('0') to 3 processes with 0 errors."}));
}

TEST_F(SendSignalTest, DebugOffWritesOnlyInfoAndErrors) {
  AddProc(7, Error("refused"));
  RecordingLogger quiet(/*debug=*/false);
  EXPECT_TRUE(sendSignal(Procs{Record(7)}, 15, quiet, source_).err.has_value());
  EXPECT_TRUE(quiet.messages(LogLevel::kDebug).empty());
  EXPECT_EQ(quiet.messages(LogLevel::kInfo).size(), 1u);
  EXPECT_EQ(quiet.messages(LogLevel::kError).size(), 1u);
}

// Delivers for real, through the safe delivery, to this test's own children only.
class DeliveringSource final : public ProcHost {
 public:
  Result<std::vector<ListedProc>> List() override { return Error("unused"); }
  Result<std::unique_ptr<ProcReader>> Open(int32_t, ProcHandle&) override {
    return Error("unused");
  }
  void KeepFolders(bool) override {}
  bool IsOwnProcess(const ProcTarget& proc) override {
    return IsOwnPid(proc.pid, getpid(), SignalRoot{});
  }
  std::optional<int32_t> AncestryStart() override { return std::nullopt; }
  std::optional<int32_t> ParentPid(int32_t) override { return std::nullopt; }
  MaybeError SendSignal(const ProcTarget& proc, int64_t sig) override {
    return DeliverSignal(proc, SignalRoot{}, sig);
  }
  Result<std::array<uint32_t, 4>> CurrentUids(const ProcTarget& proc) override {
    return ReadCurrentUids(proc, SignalRoot{});
  }
};

using testing::Child;

TEST(SendSignalDelivery, ARecordWhoseProcessWasReplacedIsNotSignalled) {
  Child scanned, replaced;
  DeliveringSource source;
  RecordingLogger log;
  // The second record's ticks are those of a process that no longer holds its PID.
  Procs procs = {Record(scanned.pid(), scanned.Ticks()),
                 Record(replaced.pid(), replaced.Ticks() + 7)};
  EXPECT_EQ(sendSignal(procs, SIGTERM, log, source).err, std::nullopt);
  EXPECT_EQ(scanned.WaitTermSig(), SIGTERM);
  EXPECT_TRUE(replaced.Alive());
  ASSERT_EQ(log.messages(LogLevel::kError).size(), 1u);
  EXPECT_NE(log.messages(LogLevel::kError)[0].find(
                "sendSignal: Received error sending signal '15' to PID '" +
                std::to_string(replaced.pid()) + "': "),
            std::string::npos);
}

TEST(SendSignalDelivery, SignalsTheSystemRejectsFailEveryDelivery) {
  Child a, b;
  DeliveringSource source;
  for (int64_t sig : {int64_t{-1}, int64_t{4294967305}}) {
    SCOPED_TRACE(sig);
    RecordingLogger log;
    Procs procs = {Record(a.pid(), a.Ticks()), Record(b.pid(), b.Ticks())};
    MaybeError err = sendSignal(procs, sig, log, source).err;
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->text(), "Invalid argument\nInvalid argument");
    EXPECT_EQ(log.messages(LogLevel::kError).size(), 2u);
    EXPECT_TRUE(a.Alive());
    EXPECT_TRUE(b.Alive());
  }
}

TEST(ScanAndSignal, OnlyTheSelectedChildrenOfTheRealProcessTableAreSignalled) {
  // Names no other process has; the scan reads the real /proc, the signals reach only our
  // own children: through the folders the scan kept, and through the check of the ticks.
  const std::string tag = std::to_string(getpid() % 100000);
  const std::string target = "vtsel" + tag, other = "vtoth" + tag;
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "folders kept" : "ticks checked");
    Child a(target.c_str()), b(target.c_str()), excluded(target.c_str()), c(other.c_str());

    LinuxProcSource source;
    FakeSystem sys;
    sys.uid = getuid();
    sys.euid = geteuid();
    sys.pid = getpid();
    RecordingLogger log;
    Args args;
    args.ForceAllowRoot = true;  // our children are root-owned when the tests run as root
    args.ExcludePids = std::vector<int32_t>{excluded.pid()};
    if (keep) args.Signal = SigArg{SIGTERM};  // the scan keeps folders for a signal run
    ASSERT_EQ(args.FilterName.emplace().UnmarshalFlag("^" + target + "$"), std::nullopt);

    ScanResult scanned =
        getFilteredProcs(ScanFilterOf(args), log, source, sys, AccountDb::Default());
    ASSERT_TRUE(scanned.procs.has_value()) << (scanned.err ? scanned.err->text() : "");
    std::vector<int32_t> pids;
    for (const auto& pi : *scanned.procs) {
      pids.push_back(pi->PID);
      EXPECT_TRUE(pi->proc->start_ticks.has_value());
      EXPECT_EQ(pi->proc->folder.valid(), keep);
    }
    std::sort(pids.begin(), pids.end());
    std::vector<int32_t> want = {a.pid(), b.pid()};
    std::sort(want.begin(), want.end());
    ASSERT_EQ(pids, want);

    SignalOutcome sent = sendSignal(scanned.procs, SIGTERM, log, source);
    EXPECT_EQ(sent.err, std::nullopt);
    EXPECT_EQ(a.WaitTermSig(), SIGTERM);
    EXPECT_EQ(b.WaitTermSig(), SIGTERM);
    EXPECT_TRUE(excluded.Alive());
    EXPECT_TRUE(c.Alive());

    // The signalled records keep their way to exactly those processes: now that they have
    // ended, a further signal finds them gone rather than reaching a newcomer.
    ASSERT_EQ(sent.signalled.size(), 2u);
    for (const auto& pi : sent.signalled) {
      EXPECT_EQ(pi->proc->folder.valid(), keep);
      MaybeError again = source.SendSignal(TargetOf(*pi), 0);
      ASSERT_TRUE(again.has_value());
      EXPECT_TRUE(again->IsNotExist()) << again->text();
    }
  }
}

}  // namespace
}  // namespace vantrel
