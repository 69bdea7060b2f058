/*
 * Runs the logger end to end, with a file and bound sockets in a test folder as its destinations,
 * and reads back what arrived. The sockets bound before AddDestination steer the choice: with
 * neither journal nor syslog the candidate file is taken, and with no usable file the stream. The
 * ordinary fixture gathers fatal reports in `fatal_`; the death tests keep the default fatal exit
 * and examine the child's status and standard error. The log file is read only after Shutdown has
 * closed it.
 */
#include "log/run_logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/log_test_util.h"

namespace vantrel {
namespace {

using testing::BoundSocket;
using testing::DeathTestDir;
using testing::ReadWholeFile;
using testing::SplitLines;
using testing::TestDir;

// Reads its accounts from paths that do not exist, so results do not depend on the machine's
// users. The object is static because RunLogger keeps only a reference to it.
const AccountDb& NoAccounts() {
  static const AccountDb db(
      AccountDbOptions{.passwd_path = "/nonexistent/passwd", .group_path = "/nonexistent/group"});
  return db;
}

// The journal and syslog sockets in `dir`, where a test binds its stand-ins for them.
template <class Dir>
LogPaths PathsIn(const Dir& dir) {
  LogPaths paths;
  paths.journal_socket = dir.Sub("journal.sock");
  paths.dev_log = dir.Sub("devlog");
  // Both syslog settings name the same socket, so binding that one path is enough to take part in
  // the choice and to receive the lines.
  paths.syslog_sockets = {dir.Sub("devlog")};
  return paths;
}

// The header the driver asks for.
HeaderSetting Header(bool debug) { return {.source_location = debug}; }

class RunLoggerTest : public ::testing::Test {
 protected:
  std::unique_ptr<RunLogger> Make(bool debug) {
    return std::make_unique<RunLogger>(debug, "Vantrel", NoAccounts(), HostSystem(), paths_,
                                       [this](const std::string& t) { fatal_.push_back(t); });
  }
  TestDir dir_;
  LogPaths paths_ = PathsIn(dir_);
  // The folder "logs" is not made here, so choosing this file also exercises the making of its
  // folder.
  std::string log_file_ = dir_.Sub("logs/vantrel.log");
  std::vector<std::string> fatal_;
};

// Matches the date by its shape, since these tests run on the real clock; the blank after the date
// is part of the pattern.
const char kDate[] = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ";

TEST_F(RunLoggerTest, FileLinesWithoutDebug) {
  auto log = Make(false);
  ASSERT_EQ(log->AddDestination("default", Header(false), {log_file_}), std::nullopt);
  ASSERT_EQ(log->Setup(), std::nullopt);
  EXPECT_EQ(log->DestinationKind("default"), "file");
  log->Debug("main: never %d", 1);
  log->Info("main: Vantrel version %v", "1.2.3");
  // Without arguments the text must come out as it stands, not be read as a format with missing
  // values.
  log->Info("main: literal %d and %s");
  log->Err("main: Received error fetching procs: %v", Error("boom"));
  log->Info("ends in a newline\n");
  ASSERT_EQ(log->Shutdown(), std::nullopt);

  const auto lines = SplitLines(ReadWholeFile(log_file_));
  const std::vector<std::string> want = {
      "Vantrel \\[INFO\\] main: Vantrel version 1\\.2\\.3",
      "Vantrel \\[INFO\\] main: literal %d and %s",
      "Vantrel \\[ERROR\\] main: Received error fetching procs: boom",
      "Vantrel \\[INFO\\] ends in a newline",
  };
  // The last message brings a newline and the layout adds another, so an empty line follows it: 4
  // lines and 1 empty one make 5.
  ASSERT_EQ(lines.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kDate + want[i])));
  }
  EXPECT_EQ(lines.back(), "");
}

TEST_F(RunLoggerTest, DebugLinesCarryTheLocationOfTheStatementThatWritesThem) {
  auto log = Make(true);
  ASSERT_EQ(log->AddDestination("default", Header(true), {log_file_}), std::nullopt);
  ASSERT_EQ(log->Setup(), std::nullopt);
  log->Debug("main: Fetching procs.");
  log->Info("main: Vantrel version %v", "1.2.3");
  ASSERT_EQ(log->Shutdown(), std::nullopt);

  const auto lines = SplitLines(ReadWholeFile(log_file_));
  // The announcement made by AddDestination and the two messages; setting up again announces
  // nothing.
  ASSERT_EQ(lines.size(), 3u);
  const std::regex layout(
      std::string(kDate) +
      "(/[^:]+/src/log/[a-z_]+\\.cc):([0-9]+): Vantrel \\[(DEBUG|INFO)\\] (.*)");
  std::set<std::string> locations;
  std::smatch m;
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    locations.insert(m[1].str() + ":" + m[2].str());
  }
  // Matched once more because `m` still holds the groups of the last line.
  ASSERT_TRUE(std::regex_match(lines[0], m, layout));
  EXPECT_EQ(m[3], "DEBUG");
  // The blank at the end is there because a file destination holds its prefix in line form.
  EXPECT_EQ(m[4], "logger initialized of type file with prefix Vantrel ");
  EXPECT_EQ(locations.size(), 1u);

  // The location names the very line that hands lines over.
  const std::string file = m[1];
  const int line_no = std::stoi(m[2]);
  // The path was compiled in through __FILE__, so this step needs the source tree to be in the
  // same place when the test runs.
  const auto source = SplitLines(ReadWholeFile(file));
  ASSERT_GE(source.size(), static_cast<size_t>(line_no));
  // Line numbers count from 1 and the vector from 0.
  EXPECT_NE(source[line_no - 1].find("Emit("), std::string::npos) << source[line_no - 1];
}

TEST_F(RunLoggerTest, TheAnnouncementNamesTheKindAndThePrefixAsHeld) {
  const struct {
    const char* name;
    bool journal, syslog;
    const char* want;
  } rows[] = {
      {"journal", true, false, "logger initialized of type journal with prefix Vantrel"},
      {"syslog", false, true, "logger initialized of type syslog with prefix Vantrel\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Declared inside the loop, so that each row starts with no socket left open by the row
    // before.
    std::unique_ptr<BoundSocket> journal, syslog;
    if (r.journal) journal = std::make_unique<BoundSocket>(paths_.journal_socket, SOCK_DGRAM);
    if (r.syslog) syslog = std::make_unique<BoundSocket>(paths_.dev_log, SOCK_DGRAM);
    // Each row binds exactly one socket; the other pointer is null and must not be dereferenced.
    BoundSocket& server = r.journal ? *journal : *syslog;
    auto log = Make(true);
    ASSERT_EQ(log->AddDestination("default", Header(true), {log_file_}), std::nullopt);
    // The row's name doubles as the expected kind name.
    EXPECT_EQ(log->DestinationKind("default"), r.name);
    auto d = server.Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_NE(d->data.find(r.want), std::string::npos) << d->data;
    // Without the debug switch there is no announcement.
    auto quiet = Make(false);
    ASSERT_EQ(quiet->AddDestination("default", Header(false), {log_file_}), std::nullopt);
    EXPECT_FALSE(server.Receive(100).has_value());
  }
  // The file was offered as a candidate each time, but a socket was chosen, so it must not even
  // have been created.
  EXPECT_FALSE(std::filesystem::exists(log_file_));
}

// A process's name reaches lines of text (file, syslog) with its unprintable characters
// escaped, so it can neither start a forged line nor drive the terminal that shows the log;
// the journal, which keeps MESSAGE as one binary-safe field, gets the exact bytes. The
// format's own line feeds stay in every destination.
TEST_F(RunLoggerTest, ArgumentTextsAreEscapedInLinesOfTextAndRawInTheJournal) {
  // Holds a line feed followed by text shaped like a log line, a terminal escape sequence, and a
  // control character beyond ASCII.
  const std::string name = "x\n2024/01/01 00:00:00 Vantrel [INFO] forged\x1b[2J\u009b0m";
  // In the escaped form each control character becomes printable text: the line feed, for example,
  // turns into a backslash and an 'n'.
  const std::string escaped = "x\\n2024/01/01 00:00:00 Vantrel [INFO] forged\\x1b[2J\\u009b0m";
  const auto log_one = [&](RunLogger& log) { log.Info("main: name '%s'\nnext line", name); };

  {
    auto log = Make(false);
    ASSERT_EQ(log->AddDestination("default", Header(false), {log_file_}), std::nullopt);
    log_one(*log);
    ASSERT_EQ(log->Shutdown(), std::nullopt);
    const auto lines = SplitLines(ReadWholeFile(log_file_));
    // Two lines, not three: only the format's own line feed breaks the text, while the one in the
    // name is escaped.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("Vantrel [INFO] main: name '" + escaped + "'")) << lines[0];
    EXPECT_EQ(lines[1], "next line");
  }
  {
    // The candidates stay the same; binding this socket alone moves the choice from the file to
    // syslog.
    BoundSocket syslog(paths_.dev_log, SOCK_DGRAM);
    auto log = Make(false);
    ASSERT_EQ(log->AddDestination("default", Header(false), {log_file_}), std::nullopt);
    log_one(*log);
    auto d = syslog.Receive();
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(d->data.ends_with("]: main: name '" + escaped + "'\nnext line\n")) << d->data;
    ASSERT_EQ(log->Shutdown(), std::nullopt);
  }
  {
    BoundSocket journal(paths_.journal_socket, SOCK_DGRAM);
    auto log = Make(false);
    ASSERT_EQ(log->AddDestination("default", Header(false), {log_file_}), std::nullopt);
    log_one(*log);
    auto d = journal.Receive();
    ASSERT_TRUE(d.has_value());
    // Searched for within the data, because further fields follow MESSAGE in a journal entry.
    EXPECT_NE(d->data.find("main: name '" + name + "'\nnext line\n"), std::string::npos) << d->data;
    ASSERT_EQ(log->Shutdown(), std::nullopt);
  }
}

TEST_F(RunLoggerTest, AFailedAddRegistersNothing) {
  ::mkdir(paths_.dev_log.c_str(), 0700);  // selects syslog, which cannot connect
  auto log = Make(true);
  MaybeError err = log->AddDestination("default", Header(true), {log_file_});
  ASSERT_TRUE(err.has_value());
  std::string want = "Unix syslog delivery error";
  // Starts at 1 because the first of the eight expected lines is already in `want`.
  for (int i = 1; i < 8; ++i) want += "\nUnix syslog delivery error";
  EXPECT_EQ(err->text(), want);
  EXPECT_EQ(log->DestinationKind("default"), "");
  // Setup has nothing to fail on when the table is empty, so success here shows that no half-built
  // destination was kept.
  EXPECT_EQ(log->Setup(), std::nullopt);
}

TEST_F(RunLoggerTest, ASetupThatFailsNamesTheDestination) {
  auto server = std::make_unique<BoundSocket>(paths_.dev_log, SOCK_DGRAM);
  auto log = Make(false);
  ASSERT_EQ(log->AddDestination("default", Header(false), {log_file_}), std::nullopt);
  // The socket goes away only after the destination was added, so the first set-up succeeds and
  // the second one fails.
  server.reset();
  MaybeError err = log->Setup();
  ASSERT_TRUE(err.has_value());
  std::string want = "error on Setup for logger default; follows (may be out of order):";
  // Starts at 0, unlike the test above: all eight error lines come after the logger's heading and
  // need a line feed in front.
  for (int i = 0; i < 8; ++i) want += "\nUnix syslog delivery error";
  EXPECT_EQ(err->text(), want);
}

TEST_F(RunLoggerTest, SetupAgainKeepsTheSameFileAndNothingIsWrittenAfterShutdown) {
  auto log = Make(false);
  ASSERT_EQ(log->AddDestination("default", Header(false), {log_file_}), std::nullopt);
  log->Info("one");
  // Opens the same path again for appending, so "one" must still be there when "two" is added.
  ASSERT_EQ(log->Setup(), std::nullopt);
  log->Info("two");
  EXPECT_EQ(log->Shutdown(), std::nullopt);
  EXPECT_EQ(log->Shutdown(), std::nullopt);  // closing a closed file is no failure
  log->Info("three");
  const auto lines = SplitLines(ReadWholeFile(log_file_));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("[INFO] one"), std::string::npos);
  EXPECT_NE(lines[1].find("[INFO] two"), std::string::npos);
}

TEST_F(RunLoggerTest, NothingUsableDropsEveryLine) {
  // A regular file stands where the candidate needs a folder, so its only candidate cannot be used
  // and the stream is what remains.
  std::ofstream(dir_.Sub("plain")) << "";
  auto log = Make(true);
  ASSERT_EQ(log->AddDestination("default", Header(true), {dir_.Sub("plain/x.log")}), std::nullopt);
  EXPECT_EQ(log->DestinationKind("default"), "stream");
  ASSERT_EQ(log->Setup(), std::nullopt);
  log->Err("nowhere");
  EXPECT_EQ(log->Shutdown(), std::nullopt);
  // Having nowhere to write loses the lines but must not end the run.
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(RunLoggerTest, ManyThreadsWriteWholeSeparateLines) {
  auto log = Make(false);
  ASSERT_EQ(log->AddDestination("default", Header(false), {log_file_}), std::nullopt);
  ASSERT_EQ(log->Setup(), std::nullopt);
  constexpr int kThreads = 16, kEach = 400;
  // Long lines make it likelier that a line written in several pieces would show up mixed with
  // another.
  const std::string filler(300, 'f');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (i % 2) {
          log->Info("worker %d line %d %s", t, i, filler);
        } else {
          log->Err("worker %d line %d %s", t, i, filler);
        }
      }
    });
  }
  // Shutdown may run only while nothing else logs, so all workers must have ended first.
  for (auto& th : threads) th.join();
  ASSERT_EQ(log->Shutdown(), std::nullopt);

  const auto lines = SplitLines(ReadWholeFile(log_file_));
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kEach));
  const std::regex layout(std::string(kDate) +
                          "Vantrel \\[(INFO|ERROR)\\] worker ([0-9]+) line ([0-9]+) " + filler);
  std::map<int, int> next;  // per thread, the line expected next: each thread's order holds
  std::smatch m;
  for (const auto& line : lines) {
    ASSERT_TRUE(std::regex_match(line, m, layout)) << line;
    const int t = std::stoi(m[2]), i = std::stoi(m[3]);
    // A thread's count starts at 0 on its first line and then rises by one, so a line that is
    // missing, repeated or out of order fails here.
    EXPECT_EQ(i, next[t]++);
    EXPECT_EQ(m[1], i % 2 ? "INFO" : "ERROR");
  }
}

// The child of a death test runs the fixture again and ends without destructors: its files
// go to the parent's folder, which the parent removes.
class RunLoggerDeathTest : public ::testing::Test {
 protected:
  DeathTestDir dir_;
  LogPaths paths_ = PathsIn(dir_);
  std::string log_file_ = dir_.Sub("logs/vantrel.log");
};

TEST_F(RunLoggerDeathTest, TheDefaultFatalExitWritesTheDatedLineAndEndsWithStatusTwo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern is anchored at both ends, so the dated line must be all that reaches standard
  // error.
  EXPECT_EXIT(
      DefaultFatalExit("could not send to Journald", HostSystem()), ::testing::ExitedWithCode(2),
      "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} could not send to Journald\n$");
}

TEST_F(RunLoggerDeathTest, AJournalGoneMidRunEndsTheProcessFromAWorkerThread) {
  // In this style the child starts the test program afresh and does not go on from a bare fork,
  // which suits a test that starts a thread of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's other ways out have their own statuses: 5 when adding fails, 6 when set-up fails,
  // 0 when the lost line goes unnoticed. Status 2 therefore shows that the default fatal exit
  // ended the whole process from the worker, before the join returned. No fatal callback is passed
  // to the logger, since one that returned would let the child run on.
  EXPECT_EXIT(
      {
        auto journal = std::make_unique<BoundSocket>(paths_.journal_socket, SOCK_DGRAM);
        RunLogger log(false, "Vantrel", NoAccounts(), HostSystem(), paths_);
        if (log.AddDestination("default", Header(false), {log_file_})) std::_Exit(5);
        if (log.Setup()) std::_Exit(6);
        log.Info("reaches the journal");
        journal->Close();
        std::thread worker([&log] { log.Info("lost"); });
        worker.join();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(2), "^[0-9/]{10} [0-9:]{8} could not send to Journald\n$");
}

}  // namespace
}  // namespace vantrel
