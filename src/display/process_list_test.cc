/*
 * Checks the texts made from process records: the table, the ages in it, the bare count and the
 * delimited pids. The table tests share a fixture with its own passwd file; they build records
 * with Rec and render them with List, both tied to one fixed present. Most layout checks compare
 * text blank by blank, so a changed width, order or escape fails them.
 */
#include "display/process_list.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "display/table.h"
#include "support/account_db.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// Rec counts start times back from this instant and List passes it on as the present, so an age
// comes out the same however long the test takes.
const Clock::time_point kNow = Clock::time_point(1'700'000'000s);

// Below an hour one unit is shown, from an hour on two, the second padded to two digits. The rest
// is cut off, not rounded: 2 days, 4 hours and 59 minutes give 2d04h. A negative age, from a start
// after the present, counts as zero.
TEST(AgeText, TwoUnitsAtMostTheLargerFirst) {
  const struct {
    Duration age;
    const char* text;
  } cases[] = {
      {0s, "0s"},
      {999ms, "0s"},
      {45s, "45s"},
      {59s, "59s"},
      {60s, "1m"},
      {12min + 59s, "12m"},
      {59min + 59s, "59m"},
      {1h, "1h00m"},
      {3h + 5min, "3h05m"},
      {23h + 59min + 59s, "23h59m"},
      {24h, "1d00h"},
      {2 * 24h + 4h + 59min, "2d04h"},
      {400 * 24h, "400d00h"},
      {-5s, "0s"},
      {-48h, "0s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AgeText(c.age), c.text);
  }
}

// Wider than the cap of the USER column.
const std::string kLongAccount(40, 'u');

// files_ is declared before accounts_ because accounts_ is built from it and members are
// constructed in declaration order. The passwd file is written only in the constructor's body,
// once accounts_ exists, so the account names in the tests depend on the database reading it later
// than that.
class ProcessListTest : public ::testing::Test {
 protected:
  ProcessListTest() : accounts_(testing::MakeDb(files_, 1000)) {
    files_.Write("passwd",
                 "root:x:0:0:root:/root:/bin/sh\n"
                 "alice:x:1000:1000::/home/alice:/bin/sh\n"
                 "b\x1b[7mob:x:2000:2000::/home/bob:/bin/sh\n" +
                     kLongAccount + ":x:4000:4000::/:/bin/sh\n");
  }

  // A record with every field the list shows.
  static std::shared_ptr<ProcInfo> Rec(int32_t pid, uint32_t euid, std::string name,
                                       std::string cmd, Duration age) {
    auto r = std::make_shared<ProcInfo>();
    r->PID = pid;
    r->ppid = 1;
    r->UIDs = ProcUIDs{{euid}, {euid}, {euid}, {euid}};
    r->state = 'S';
    r->Start = kNow - std::chrono::duration_cast<Clock::duration>(age);
    r->Name = std::move(name);
    r->Cmd = std::move(cmd);
    return r;
  }

  std::string List(const std::vector<std::shared_ptr<ProcInfo>>& procs, ListLayout layout = {}) {
    return ProcessList(procs, kNow, accounts_, layout);
  }

  testing::TestDir files_;
  AccountDb accounts_;
};

// The records go in unsorted, with a null that gives no line. Pid 31337 makes its column five
// wide, and uid 3000, which has no passwd entry, is shown as its number.
TEST_F(ProcessListTest, OneLineEachInPidOrderUnderTheHeader) {
  const std::string list = List({Rec(4242, 1000, "sleep", "sleep 100", 45s),
                                 Rec(7, 0, "sshd", "sshd: /usr/sbin/sshd -D", 2 * 24h + 4h),
                                 nullptr, Rec(31337, 3000, "worker", "python3 w.py", 3h + 5min)});
  EXPECT_EQ(list,
            "  PID PPID USER  STATE   AGE NAME   COMMAND\n"
            "    7    1 root  S     2d04h sshd   sshd: /usr/sbin/sshd -D\n"
            " 4242    1 alice S       45s sleep  sleep 100\n"
            "31337    1 3000  S     3h05m worker python3 w.py\n");
  // Without the header the widths come from this one row alone, so no heading widens a column and
  // single blanks separate the cells.
  EXPECT_EQ(List({Rec(7, 0, "sshd", "sshd -D", 1min)}, {false, 0}), "7 1 root S 1m sshd sshd -D\n");
  EXPECT_EQ(List({}), "PID PPID USER STATE AGE NAME COMMAND\n");
  EXPECT_EQ(List({}, {false, 0}), "");
}

TEST_F(ProcessListTest, AbsentValuesShowAsADash) {
  auto bare = std::make_shared<ProcInfo>();
  bare->PID = 12;
  // The command here is set but empty, so its cell stays blank and the line ends right after the
  // name; the record with only a pid gets a dash there.
  auto empty_cmd = Rec(2, 0, "kthreadd", "", 1h);
  EXPECT_EQ(List({bare, empty_cmd}),
            "PID PPID USER STATE   AGE NAME     COMMAND\n"
            "  2    1 root S     1h00m kthreadd\n"
            " 12    - -    -         - -        -\n");
}

// Names, command lines and account names are chosen by users: each character that is not
// printable is escaped as the log escapes it, and the columns line up by what is shown.
TEST_F(ProcessListTest, EscapesWhatUsersChose) {
  // Widths follow the escaped forms: the first name takes nine columns once escaped, while the two
  // ideographs, left as they are, take four and get five blanks of padding.
  const std::string list = List({Rec(10, 2000, "x\x1b[2Jy", "rm\n-rf\t/ \u202e\xff", 5s),
                                 Rec(11, 1000, "\u65e5\u672c", "\u65e5\u672c --x", 5s)});
  EXPECT_EQ(list,
            "PID PPID USER       STATE AGE NAME      COMMAND\n"
            " 10    1 b\\x1b[7mob S      5s x\\x1b[2Jy rm\\n-rf\\t/ \\u202e\\xff\n"
            " 11    1 alice      S      5s \u65e5\u672c      \u65e5\u672c --x\n");
  EXPECT_EQ(list.find('\x1b'), std::string::npos);
}

TEST_F(ProcessListTest, OnATerminalEveryLineFitsItsWidth) {
  const std::vector<std::shared_ptr<ProcInfo>> procs = {
      Rec(4242, 1000, "worker", "/usr/bin/worker " + std::string(100, 'x'), 45s),
      Rec(7, 1000, "sleep", "sleep 1", 45s)};
  const std::string list = List(procs, {true, 60});
  std::istringstream lines(list);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(TextWidth(line), 60u) << line;
    got.push_back(line);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], "   7    1 alice S     45s sleep  sleep 1");
  // The command starts after 33 columns, which leaves 27: 26 for its text and one for the mark.
  EXPECT_EQ(TextWidth(got[2]), 60u);
  EXPECT_EQ(got[2].substr(0, 43), "4242    1 alice S     45s worker /usr/bin/w");
  // Four bytes: the x, then the mark's three in UTF-8.
  EXPECT_EQ(got[2].substr(got[2].size() - 4), "x\u2026");
  // Elsewhere the line is whole.
  EXPECT_NE(List(procs).find("/usr/bin/worker " + std::string(100, 'x') + "\n"), std::string::npos);
}

// One user's process named with 128 KiB, or owned by an account wider than the cap, moves
// only its own line: the others keep their command where the header puts it, whole on a
// terminal of 80 columns, and the list grows by the long name once.
TEST_F(ProcessListTest, AnOverlongNameMovesOnlyItsOwnLine) {
  const std::string huge(128 * 1024, 'n');
  // Four blanks fill STATE after the S, one separates the columns, and two right-align 45s in the
  // five columns that 2d04h needs.
  const std::string spaces(7, ' ');
  const std::string huge_line = " 4242    1 alice S" + spaces + "45s " + huge + " evil --x";
  const struct {
    const char* name;
    uint32_t euid;
    std::string proc_name;
    size_t width;
    std::string long_line;  // whole
  } cases[] = {
      {"a name of 128 KiB", 1000, huge, 0, huge_line},
      {"a name of 128 KiB on a terminal of 80 columns", 1000, huge, 80, huge_line},
      {"an account name past the cap", 4000, "evil", 0,
       " 4242    1 " + kLongAccount + " S" + spaces + "45s evil  evil --x"},
  };
  // The capped column takes 32, the others 5, 4, 5, 5 and 5 columns, each with its blank.
  constexpr size_t kCommandAt = 62;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string list = List({Rec(7, 0, "sshd", "sshd -D", 2 * 24h + 4h),
                                   Rec(4242, c.euid, c.proc_name, "evil --x", 45s),
                                   Rec(31337, 1000, "sleep", "sleep 100", 3h + 5min)},
                                  {true, c.width});
    std::istringstream in(list);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].substr(kCommandAt), "COMMAND");
    EXPECT_EQ(lines[1].substr(kCommandAt), "sshd -D");
    EXPECT_EQ(lines[3].substr(kCommandAt), "sleep 100");
    EXPECT_EQ(lines[2], CutToColumns(c.long_line, c.width));
    // The other three lines take 70, 70 and 72 bytes and the long line adds its line feed: 213,
    // under the 240 allowed. Padding them to a name of 128 KiB would break the bound.
    EXPECT_LT(list.size(), c.long_line.size() + 3 * 80);
  }
}

TEST(CountLine, TheNumberAloneOnALine) {
  EXPECT_EQ(CountLine(0), "0\n");
  EXPECT_EQ(CountLine(10000), "10000\n");
}

TEST(PidsText, InPidOrderWithTheDelimiterBetweenAndALineFeedAfter) {
  auto rec = [](int32_t pid) {
    auto pi = std::make_shared<ProcInfo>();
    pi->PID = pid;
    return pi;
  };
  const std::vector<std::shared_ptr<ProcInfo>> procs = {rec(4242), nullptr, rec(7), rec(100)};
  const struct {
    std::vector<std::shared_ptr<ProcInfo>> procs;
    std::string delimiter;
    std::string text;
  } cases[] = {
      {procs, "\n", "7\n100\n4242\n"},
      {procs, ",", "7,100,4242\n"},
      {procs, "", "71004242\n"},
      {procs, " -p ", "7 -p 100 -p 4242\n"},
      {{rec(12)}, ",", "12\n"},
      // Nothing selected: nothing at all, not an empty line that $(...) would keep as a word.
      {{}, ",", ""},
      {{nullptr}, "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The closing line feed does not depend on the delimiter, so an empty delimiter just runs the
    // pids together: 7, 100 and 4242 give 71004242.
    EXPECT_EQ(PidsText(c.procs, c.delimiter), c.text);
  }
}

}  // namespace
}  // namespace vantrel
