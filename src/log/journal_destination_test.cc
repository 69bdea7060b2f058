/*
 * Checks the journal's entry encoding and the destination that sends it, using sockets bound in a
 * test folder. EncodeJournalEntry is compared with fixed bytes once; elsewhere DecodeEntry turns
 * entries back into fields, so that tests compare names and values. The fixture binds the journal
 * socket before Make builds a destination on the same path; a test then writes, and NextEntry
 * receives and decodes the entry, whether it came in the datagram or in a passed file. Fatal
 * reports are gathered in `fatal_`, so a test can examine them afterwards.
 */
#include "log/journal_destination.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/log_test_util.h"

namespace vantrel {
namespace {

using testing::BoundSocket;
using testing::TestDir;

// Parses the native encoding back into its fields, in order; nothing if it is malformed.
std::optional<std::vector<std::pair<std::string, std::string>>> DecodeEntry(std::string_view data) {
  std::vector<std::pair<std::string, std::string>> fields;
  while (!data.empty()) {
    // Whichever character comes first decides the form: '=' starts a value that runs to the line
    // feed, while a line feed starts a binary length. Looking for '=' alone could find one inside
    // a length-prefixed value.
    const size_t end = data.find_first_of("=\n");
    if (end == std::string_view::npos) return std::nullopt;
    std::string name(data.substr(0, end));
    if (data[end] == '=') {
      const size_t nl = data.find('\n', end);
      if (nl == std::string_view::npos) return std::nullopt;
      fields.emplace_back(name, std::string(data.substr(end + 1, nl - end - 1)));
      data.remove_prefix(nl + 1);
      continue;
    }
    data.remove_prefix(end + 1);
    if (data.size() < 8) return std::nullopt;
    uint64_t n = 0;
    // The length is little-endian, so the last byte goes in first: 03 00 00 00 00 00 00 00 gives
    // 3. The cast keeps a byte of 0x80 or more from being sign-extended over the upper bits.
    for (int i = 7; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(data[i]);
    data.remove_prefix(8);
    if (data.size() < n + 1 || data[n] != '\n') return std::nullopt;
    // Cut by length alone, so line feeds inside the value are kept; the closing one is left out.
    fields.emplace_back(name, std::string(data.substr(0, n)));
    data.remove_prefix(n + 1);
  }
  return fields;
}

TEST(JournalEncodingTest, PlainAndLengthPrefixedFields) {
  const std::string got = EncodeJournalEntry({{"PRIORITY", "6"}, {"MESSAGE", "a\nb"}});
  // The explicit 8 is needed because the literal would otherwise end at its first zero byte. The
  // length 3 counts 'a', the line feed and 'b', not the line feed that closes the field.
  const std::string want =
      std::string("PRIORITY=6\nMESSAGE\n") + std::string("\x03\0\0\0\0\0\0\0", 8) + "a\nb\n";
  EXPECT_EQ(got, want);
}

TEST(JournalEncodingTest, ValuesSurviveTheRoundTrip) {
  // Values that could blur the two forms: empty, with '=' signs, and with line feeds last or
  // alone. 70000 is 0x11170, so a length cut to 16 bits would show.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"MESSAGE", ""},
      {"MESSAGE", "=equals=in=value"},
      {"MESSAGE", "ends in a newline\n"},
      {"MESSAGE", "\n"},
      {"SYSLOG_IDENTIFIER", "name\nwith a line feed"},
      {"MESSAGE", std::string(70000, '\n')},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(value.substr(0, 20));
    auto decoded = DecodeEntry(EncodeJournalEntry({{"PRIORITY", "3"}, {name, value}}));
    ASSERT_TRUE(decoded.has_value());
    // Exactly two: a line feed in the value must not begin a third field.
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[1].first, name);
    EXPECT_EQ((*decoded)[1].second, value);
  }
}

class JournalDestinationTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(journal_.ok()); }

  std::unique_ptr<JournalDestination> Make(bool debug) {
    auto d = std::make_unique<JournalDestination>(
        debug, socket_path_, [this](const std::string& t) { fatal_.push_back(t); }, HostSystem());
    d->SetPrefix("Vantrel");
    return d;
  }

  // The next entry the journal received, decoded, following a passed descriptor if any.
  std::vector<std::pair<std::string, std::string>> NextEntry() {
    auto d = journal_.Receive();
    if (!d) {
      ADD_FAILURE() << "no datagram";
      return {};
    }
    std::string data = d->data;
    last_was_passed_file_ = d->passed_fd >= 0;
    if (d->passed_fd >= 0) {
      EXPECT_TRUE(data.empty());
      // The receiver reads the file while the sender may still hold it, so its content and size
      // must be fixed. The mask below lets further seals be set as well.
      const int seals = ::fcntl(d->passed_fd, F_GET_SEALS);
      EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW),
                F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
      // Opening the /proc path gives a fresh offset of 0; the passed descriptor shares the
      // sender's offset, which may stand behind the data.
      data = testing::ReadWholeFile("/proc/self/fd/" + std::to_string(d->passed_fd));
      ::close(d->passed_fd);
    }
    auto fields = DecodeEntry(data);
    EXPECT_TRUE(fields.has_value());
    return fields.value_or(std::vector<std::pair<std::string, std::string>>{});
  }

  TestDir dir_;
  // Members are built in this order: the path needs the folder, and the socket needs the path.
  std::string socket_path_ = dir_.Sub("journal.sock");
  BoundSocket journal_{socket_path_, SOCK_DGRAM};
  std::vector<std::string> fatal_;
  bool last_was_passed_file_ = false;
};

TEST_F(JournalDestinationTest, OneEntryPerMessageWithPriorityAndMessageFirst) {
  auto d = Make(true);
  const struct {
    LogLevel level;
    std::string priority;
  } rows[] = {{LogLevel::kDebug, "7"}, {LogLevel::kInfo, "6"}, {LogLevel::kError, "3"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.priority);
    // The %d must arrive unchanged: Write takes finished text, not a format.
    d->Write(r.level, "main: multi\nline %d");
    auto fields = NextEntry();
    ASSERT_EQ(fields.size(), 5u);
    EXPECT_FALSE(last_was_passed_file_);
    EXPECT_EQ(fields[0], std::make_pair(std::string("PRIORITY"), r.priority));
    EXPECT_EQ(fields[1],
              std::make_pair(std::string("MESSAGE"), std::string("main: multi\nline %d")));
    // Only the first two fields have a fixed place; the map leaves the order of the other three
    // open.
    std::map<std::string, std::string> rest(fields.begin() + 2, fields.end());
    EXPECT_EQ(rest["SYSLOG_FACILITY"], "1");
    EXPECT_EQ(rest["SYSLOG_IDENTIFIER"], "Vantrel");
    EXPECT_EQ(rest["DOCUMENTATION"], kJournalDocumentation);
  }
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(JournalDestinationTest, DebugIsDroppedWhileTheSwitchIsOff) {
  auto d = Make(false);
  d->Write(LogLevel::kDebug, "hidden");
  d->Write(LogLevel::kInfo, "shown");
  auto fields = NextEntry();
  ASSERT_GE(fields.size(), 2u);
  EXPECT_EQ(fields[1].second, "shown");
  EXPECT_FALSE(journal_.Receive(100).has_value());
}

TEST_F(JournalDestinationTest, EntryTooLargeForADatagramGoesThroughASealedMemoryFile) {
  auto d = Make(true);
  std::string big(3 << 20, 'x');
  // The line feed forces the length-prefixed form, so the file carries a binary length too.
  big[1000] = '\n';
  d->Write(LogLevel::kInfo, big);
  auto fields = NextEntry();
  EXPECT_TRUE(last_was_passed_file_);
  ASSERT_GE(fields.size(), 2u);
  EXPECT_EQ(fields[0].second, "6");
  EXPECT_EQ(fields[1].second, big);
  EXPECT_TRUE(fatal_.empty());
}

TEST_F(JournalDestinationTest, AJournalThatWentAwayIsFatal) {
  auto d = Make(true);
  journal_.Close();
  d->Write(LogLevel::kInfo, "lost");
  EXPECT_EQ(fatal_, std::vector<std::string>{"could not send to Journald"});
}

TEST_F(JournalDestinationTest, ConcurrentEntriesArriveWhole) {
  auto d = Make(true);
  constexpr int kThreads = 8, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([d = d.get(), t] {
      for (int i = 0; i < kEach; ++i) {
        d->Write(LogLevel::kInfo,
                 std::to_string(t) + ":" + std::to_string(i) + std::string(500, 'p'));
      }
    });
  }
  std::map<std::string, int> seen;
  // Entries are received before the threads are joined: the socket's queue is limited, and writers
  // blocked on a full queue would never finish.
  for (int n = 0; n < kThreads * kEach; ++n) {
    auto fields = NextEntry();
    ASSERT_EQ(fields.size(), 5u);
    seen[fields[1].second]++;
  }
  for (auto& th : threads) th.join();
  // Each text is unique through its thread and number, so 1600 different texts among 1600 entries
  // mean that none came twice.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_TRUE(fatal_.empty());
}

TEST(JournalReachableTest, OnlyAListeningDatagramSocket) {
  TestDir dir;
  BoundSocket dgram(dir.Sub("d.sock"), SOCK_DGRAM);
  BoundSocket stream(dir.Sub("s.sock"), SOCK_STREAM);
  ASSERT_TRUE(dgram.ok() && stream.ok());
  ::mkdir(dir.Sub("dir").c_str(), 0700);
  EXPECT_TRUE(JournalReachable(dir.Sub("d.sock")));
  EXPECT_FALSE(JournalReachable(dir.Sub("s.sock")));
  EXPECT_FALSE(JournalReachable(dir.Sub("dir")));
  EXPECT_FALSE(JournalReachable(dir.Sub("missing")));
  dgram.Close();
  EXPECT_FALSE(JournalReachable(dir.Sub("d.sock")));
}

}  // namespace
}  // namespace vantrel
