#include "log/syslog_destination.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "support/log_test_util.h"

namespace vantrel {
namespace {

using testing::BoundSocket;
using testing::TestDir;

// The rows cover the newline rule: it is added when missing, not doubled when present, and an
// empty message still gets one. Only the last character counts, so a newline in the middle stays
// and another follows at the end. `100%d` shows that the message is appended, not used as a
// format.
TEST(SyslogRecordTest, LayoutAndTrailingNewline) {
  const struct {
    int priority;
    std::string_view message, want;
  } rows[] = {
      {14, "main: hi", "<14>Mar  5 14:07:09 Vantrel[42]: main: hi\n"},
      {14, "ends in one\n", "<14>Mar  5 14:07:09 Vantrel[42]: ends in one\n"},
      {11, "two\nlines", "<11>Mar  5 14:07:09 Vantrel[42]: two\nlines\n"},
      {15, "", "<15>Mar  5 14:07:09 Vantrel[42]: \n"},
      {15, "100%d", "<15>Mar  5 14:07:09 Vantrel[42]: 100%d\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.message));
    EXPECT_EQ(SyslogRecord(r.priority, "Mar  5 14:07:09", "Vantrel", 42, r.message), r.want);
  }
}

// Facility 1 times 8 gives 8; adding severities 7, 6 and 3 gives 15, 14 and 11.
TEST(SyslogRecordTest, PriorityIsFacilityUserAndTheLevelsSeverity) {
  EXPECT_EQ(SyslogPriority(LogLevel::kDebug), 15);
  EXPECT_EQ(SyslogPriority(LogLevel::kInfo), 14);
  EXPECT_EQ(SyslogPriority(LogLevel::kError), 11);
}

class SyslogDestinationTest : public ::testing::Test {
 protected:
  std::unique_ptr<SyslogDestination> Make(bool debug, std::vector<std::string> paths = {}) {
    if (paths.empty()) paths = {dir_.Sub("missing"), primary_, dir_.Sub("other")};
    auto d = std::make_unique<SyslogDestination>(
        debug, paths, [this](const std::string& t) { fatal_.push_back(t); }, HostSystem());
    EXPECT_EQ(d->SetPrefix("Vantrel"), std::nullopt);
    return d;
  }
  std::string Record(BoundSocket& s) {
    auto d = s.Receive(1000);
    return d ? d->data : std::string("<nothing>");
  }

  TestDir dir_;
  std::string primary_ = dir_.Sub("log.sock");
  std::vector<std::string> fatal_;
  // The destination puts its own process id in the tag, and it runs in this same process.
  const std::string pid_ = std::to_string(::getpid());
};

TEST_F(SyslogDestinationTest, RecordsPerLevelOnADatagramSocket) {
  BoundSocket server(primary_, SOCK_DGRAM);
  ASSERT_TRUE(server.ok());
  auto d = Make(true);
  ASSERT_EQ(d->Setup(), std::nullopt);
  d->Write(LogLevel::kDebug, "d");
  d->Write(LogLevel::kInfo, "i\n");
  d->Write(LogLevel::kError, "e");
  // The day is padded with a space, as in "Mar  5", so its first place may be blank.
  const std::string stamp = "[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9]";
  // The levels use separate connections, but all lead to one server socket, which queues the
  // records in the order they were written.
  EXPECT_TRUE(std::regex_match(Record(server),
                               std::regex("<15>" + stamp + " Vantrel\\[" + pid_ + "\\]: d\n")));
  EXPECT_TRUE(std::regex_match(Record(server),
                               std::regex("<14>" + stamp + " Vantrel\\[" + pid_ + "\\]: i\n")));
  EXPECT_TRUE(std::regex_match(Record(server),
                               std::regex("<11>" + stamp + " Vantrel\\[" + pid_ + "\\]: e\n")));
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(SyslogDestinationTest, DebugIsDroppedWhileTheSwitchIsOff) {
  BoundSocket server(primary_, SOCK_DGRAM);
  auto d = Make(false);
  ASSERT_EQ(d->Setup(), std::nullopt);
  d->Write(LogLevel::kDebug, "hidden");
  d->Write(LogLevel::kInfo, "shown");
  // The debug message was written first, so it would be read here if it had been sent.
  EXPECT_NE(Record(server).find("]: shown\n"), std::string::npos);
  EXPECT_FALSE(server.Receive(100).has_value());
}

TEST_F(SyslogDestinationTest, StreamSocketsAreTriedAfterEveryDatagramPath) {
  // The stream socket stands first; a datagram socket later in the list still wins.
  BoundSocket stream(primary_, SOCK_STREAM);
  // `Reconnect` goes through all paths as datagram sockets before it tries any as a stream, so the
  // third path beats the second.
  BoundSocket dgram(dir_.Sub("other"), SOCK_DGRAM);
  auto d = Make(true);
  ASSERT_EQ(d->Setup(), std::nullopt);
  d->Write(LogLevel::kInfo, "to the datagram socket");
  EXPECT_NE(Record(dgram).find("to the datagram socket"), std::string::npos);

  // With the datagram socket closed, a new destination fails on all three paths in the first round
  // and reaches the stream socket in the second.
  dgram.Close();
  auto only_stream = Make(true);
  ASSERT_EQ(only_stream->Setup(), std::nullopt);
  only_stream->Write(LogLevel::kInfo, "over a stream");
  only_stream->Write(LogLevel::kError, "and another");
  // The two messages travel over different stream connections, so the checks look for each one and
  // leave their order open.
  const std::string got = stream.ReadStreams();
  EXPECT_NE(got.find("<14>"), std::string::npos);
  EXPECT_NE(got.find("]: over a stream\n"), std::string::npos);
  EXPECT_NE(got.find("]: and another\n"), std::string::npos);
}

TEST_F(SyslogDestinationTest, ARecordTooLongForADatagramIsCutNotFatal) {
  // Any user can start a process whose command line is far larger than a datagram socket
  // takes; logging it must not end the run.
  std::string message = "cmdline ";
  while (message.size() < (1u << 20)) message += "\u00e9x\u20ac";  // 2-, 1- and 3-byte characters
  // New sockets get the default send buffer; a host tuned to take 1 MiB datagrams cannot
  // show the cut.
  const std::string wmem = testing::ReadWholeFile("/proc/sys/net/core/wmem_default");
  // The 64 bytes allow for the text before the message: "<15>", a 15-character stamp and the tag
  // with a 7-digit process id come to 38. An unreadable setting gives an empty string, which
  // `stoull` would reject with an exception, so it is tested first.
  if (!wmem.empty() && std::stoull(wmem) > message.size() + 64) {
    GTEST_SKIP() << "this host's sockets take datagrams of " << wmem;
  }
  BoundSocket server(primary_, SOCK_DGRAM);
  ASSERT_TRUE(server.ok());
  auto d = Make(true);
  ASSERT_EQ(d->Setup(), std::nullopt);
  d->Write(LogLevel::kDebug, message);
  d->Write(LogLevel::kInfo, "after");

  const std::string got = Record(server);
  const std::string head = "Vantrel[" + pid_ + "]: ";
  const size_t body = got.find(head);
  ASSERT_NE(body, std::string::npos);
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix.
  EXPECT_EQ(got.rfind("<15>", 0), 0u);
  // 1024 is the limit used when the buffer size is unknown; a longer record shows that the cut
  // followed the real buffer.
  EXPECT_GT(got.size(), 1024u);
  EXPECT_LT(got.size(), message.size());
  ASSERT_EQ(got.back(), '\n');
  const std::string kept = got.substr(body + head.size(), got.size() - body - head.size() - 1);
  // What was kept is an exact start of the message, so `message[kept.size()]` is the first byte
  // dropped. A cut landing on the last byte of the euro sign, E2 82 AC, moves back two bytes to E2
  // and drops the whole character.
  EXPECT_EQ(message.compare(0, kept.size(), kept), 0);
  // Cut between characters: what follows the kept part starts a character.
  EXPECT_NE(static_cast<unsigned char>(message[kept.size()]) & 0xC0, 0x80);
  // The next datagram is the next message, so the part cut off was not sent as a record of its
  // own.
  EXPECT_NE(Record(server).find("]: after\n"), std::string::npos);
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(SyslogDestinationTest, SetupFailsOncePerConnectionWhenNothingListens) {
  auto d = Make(true);
  MaybeError err = d->Setup();
  ASSERT_TRUE(err.has_value());
  // Each connection tries three paths as two kinds, six attempts in all, but reports a single
  // error.
  std::string want;
  for (int i = 0; i < 8; ++i)
    want += i ? "\nUnix syslog delivery error" : "Unix syslog delivery error";
  EXPECT_EQ(err->text(), want);
}

TEST_F(SyslogDestinationTest, AFailedWriteIsRetriedOnAFreshConnection) {
  auto server = std::make_unique<BoundSocket>(primary_, SOCK_DGRAM);
  auto d = Make(true);
  ASSERT_EQ(d->Setup(), std::nullopt);
  // The service restarts: its old socket is gone, a new one listens at the same path.
  server.reset();
  BoundSocket restarted(primary_, SOCK_DGRAM);
  // The first send fails on the old connection; `Write` then reconnects only the one for this
  // level, finds the new socket at the same path and sends the record again.
  d->Write(LogLevel::kInfo, "after the restart");
  EXPECT_NE(Record(restarted).find("]: after the restart\n"), std::string::npos);
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(SyslogDestinationTest, AWriteThatFailsTwiceIsFatalWithTheLevelsName) {
  auto server = std::make_unique<BoundSocket>(primary_, SOCK_DGRAM);
  auto d = Make(true);
  ASSERT_EQ(d->Setup(), std::nullopt);
  server.reset();
  d->Write(LogLevel::kDebug, "a %d");
  d->Write(LogLevel::kInfo, "b");
  d->Write(LogLevel::kError, "c\n");
  // The stored texts hold the messages as given: `%d` is not expanded and the newline after "c"
  // stays in the middle. The error level appears as ERR, the syslog word.
  EXPECT_EQ(fatal_, (std::vector<std::string>{
                        "could not write a %d to syslog USER:DEBUG facility/level",
                        "could not write b to syslog USER:INFO facility/level",
                        "could not write c\n to syslog USER:ERR facility/level",
                    }));
}

TEST_F(SyslogDestinationTest, ANewPrefixReconnectsUnderTheNewTag) {
  BoundSocket server(primary_, SOCK_DGRAM);
  auto d = Make(true);
  ASSERT_EQ(d->Setup(), std::nullopt);
  // Connections are open this time, so `SetPrefix` runs `Setup` itself and returns its result; no
  // separate call is needed before writing.
  ASSERT_EQ(d->SetPrefix("Other"), std::nullopt);
  EXPECT_EQ(d->prefix(), "Other");
  d->Write(LogLevel::kInfo, "x");
  EXPECT_NE(Record(server).find(" Other[" + pid_ + "]: x\n"), std::string::npos);
}

TEST_F(SyslogDestinationTest, ShutdownClosesAndSetupReconnects) {
  BoundSocket server(primary_, SOCK_DGRAM);
  auto d = Make(true);
  ASSERT_EQ(d->Setup(), std::nullopt);
  EXPECT_EQ(d->Shutdown(), std::nullopt);
  // The first call set each descriptor to -1, so the second finds nothing to close and reports no
  // error.
  EXPECT_EQ(d->Shutdown(), std::nullopt);
  ASSERT_EQ(d->Setup(), std::nullopt);
  // `Reconnect` closes the old descriptor before opening another, so setting up twice still leaves
  // one connection per severity and the message arrives once.
  ASSERT_EQ(d->Setup(), std::nullopt);
  d->Write(LogLevel::kInfo, "again");
  EXPECT_NE(Record(server).find("]: again\n"), std::string::npos);
  EXPECT_FALSE(server.Receive(100).has_value());
}

}  // namespace
}  // namespace vantrel
