#include "linux/proc_parse.h"

#include <gtest/gtest.h>

#include <random>

using namespace std::string_view_literals;

namespace vantrel::procfs {
namespace {

TEST(ProcParse, PidNames) {
  struct Case {
    std::string_view name;
    std::optional<int32_t> want;
  };
  // The limits sit on both sides of INT32_MAX: 2147483647 is accepted, while 2147483648 must be
  // refused rather than wrap to a negative PID. A plus sign and leading zeros are allowed, so "+7"
  // and "007" both name process 7.
  const Case cases[] = {
      {"1", 1},
      {"4194304", 4194304},
      {"2147483647", 2147483647},
      {"+7", 7},
      {"007", 7},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"2147483648", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"self", std::nullopt},
      {"12a", std::nullopt},
      {" 12", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePidName(c.name), c.want);
  }
}

TEST(ProcParse, StatusFieldsAndIds) {
  const std::string_view status =
      "Name:\t  long-daemon-nam \t\n"
      "Umask:\t0022\n"
      "no tab on this line\n"
      "Uid:\t1000\t1001\t4294967294\t1003\n"
      "Gid\t5\t6\t7\t8\n"  // the colon is optional
      "Groups:\t4 24  27\t100 \n"
      "Uid:\t9\t9\t9\t9\n";  // only the first line of a key counts
  StatusFields f = SplitStatus(status);
  // ASSERT rather than EXPECT: the lines below dereference these optionals, which is undefined
  // when one is empty, so the test has to stop here.
  ASSERT_TRUE(f.uid && f.gid && f.groups && f.name);
  EXPECT_EQ(TrimBlanks(*f.name), "long-daemon-nam");
  EXPECT_EQ(ParseIdQuad(*f.uid), (std::array<uint32_t, 4>{1000, 1001, 4294967294u, 1003}));
  EXPECT_EQ(ParseIdQuad(*f.gid), (std::array<uint32_t, 4>{5, 6, 7, 8}));
  EXPECT_EQ(ParseGroupList(*f.groups), (std::vector<uint32_t>{4, 24, 27, 100}));
  // Comparing with an empty vector demands a present but empty list; an empty optional, which
  // means malformed, would fail here.
  EXPECT_EQ(ParseGroupList(" "), std::vector<uint32_t>{});
  EXPECT_EQ(ParseGroupList(""), std::vector<uint32_t>{});

  EXPECT_FALSE(SplitStatus("Name: x\nUid 1 2 3 4\n").uid);  // no tab: ignored
}

TEST(ProcParse, MalformedIdsAreRejected) {
  // An empty piece counts as malformed: the trailing tab of "1\t2\t3\t" leaves the fourth piece
  // empty, and the leading tab of the last entry leaves the first one empty. 4294967296 is one
  // more than 32 bits hold.
  for (std::string_view bad :
       {""sv, "1\t2\t3"sv, "1\t2\t3\t"sv, "1\t2\t3\t-4"sv, "1\t2\t3\t4294967296"sv, "1 \t2\t3\t4"sv,
        "a\tb\tc\td"sv, "\t1\t2\t3\t4"sv}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseIdQuad(bad));
  }
  EXPECT_EQ(ParseIdQuad("1\t2\t3\t4\t5"), (std::array<uint32_t, 4>{1, 2, 3, 4}));
  for (std::string_view bad : {"1 x"sv, "-1"sv, "4294967296"sv, "1,2"sv}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseGroupList(bad));
  }
}

TEST(ProcParse, CmdlineAndName) {
  // The sv suffix keeps the length of the literal. Passed as a plain C string, the text would end
  // at its first NUL and the parser would see just "a".
  EXPECT_EQ(JoinCmdline("a\0\0b\0"sv), "a b");
  EXPECT_EQ(JoinCmdline(""sv), "");
  EXPECT_EQ(JoinCmdline("\0\0"sv), "");
  // An octal escape takes at most three digits, so this is "sleep", one NUL, then "1000".
  EXPECT_EQ(JoinCmdline("sleep\0001000"sv), "sleep 1000");
  EXPECT_EQ(JoinCmdline("no-nul at end"sv), "no-nul at end");

  struct Case {
    std::string_view status_name, cmdline, want;
  };
  // Names of 15 bytes may have been cut, so they are candidates for extension. With an empty
  // command line the element is ".", which does not begin with the name, so the name stays as it
  // is.
  const Case cases[] = {
      // Cut at 15 bytes: the first argument's final element completes it.
      {"systemd-journal", "/usr/lib/systemd/systemd-journald\0"sv, "systemd-journald"},
      {"systemd-journal", "systemd-journald\0--x\0\0"sv, "systemd-journald"},
      // The element must begin with the name.
      {"systemd-journal", "/usr/bin/other\0"sv, "systemd-journal"},
      // 14 bytes is never extended.
      {"systemd-journa", "/usr/lib/systemd/systemd-journald\0"sv, "systemd-journa"},
      // A trailing slash does not hide the element; an empty command line gives ".".
      {"abcdefghijklmno", "/opt/abcdefghijklmnopq/\0"sv, "abcdefghijklmnopq"},
      {"abcdefghijklmno", ""sv, "abcdefghijklmno"},
      {"abcdefghijklmno", "abcdefghijklmno\0"sv, "abcdefghijklmno"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status_name);
    EXPECT_EQ(ExtendName(c.status_name, FirstArgBase(c.cmdline)), c.want);
  }
  EXPECT_EQ(PathBase(""), ".");
  EXPECT_EQ(PathBase("///"), "/");
  EXPECT_EQ(StripComm("bash\n"), "bash");
  EXPECT_EQ(StripComm("bash\n\n"), "bash\n");
}

// The stat file's name as the status file shows it: a line feed and a backslash escaped as
// the kernel escapes them there, blanks trimmed, a ")" inside the name kept.
TEST(ProcParse, StatusNameFromStat) {
  const struct {
    std::string_view stat;
    std::optional<std::string> want;
  } cases[] = {
      {"42 (sleep) S 1 42 42 0 -1", "sleep"},
      {"42 (a\nb\\c) S 1", "a\\nb\\\\c"},
      {"42 (a) b) (c)) S 1", "a) b) (c)"},
      {"42 ( \tpad \t) S 1", "pad"},
      {"42 () S 1", ""},
      {"42 sleep S 1", std::nullopt},
      {"42 (sleep S 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stat));
    EXPECT_EQ(StatusNameFromStat(c.stat), c.want);
  }
}

TEST(ProcParse, StatStartTicks) {
  // Field 22 counts the PID as 1 and the name as 2; the name ends at the last ")".
  std::string stat = "42 (a) b) (c) S";
  // Each field holds ten times its own number, so a count that is off by one would show up as 210
  // or 230 instead of 220.
  for (int field = 4; field <= 52; ++field) stat += " " + std::to_string(field * 10);
  stat += "\n";
  EXPECT_EQ(ParseStatStartTicks(stat), 220u);
  EXPECT_EQ(ParseStatStartTicks("1 (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 "
                                "18446744073709551615 5"),
            18446744073709551615u);
  for (std::string_view bad :
       {"1 (x S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 7"sv,    // no ")"
        "1 (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"sv,     // 21 fields
        "1 (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 -7"sv,  // negative
        "1 (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 7x"sv,
        "1 (x) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 18446744073709551616"sv, ""sv}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseStatStartTicks(bad));
  }
}

TEST(ProcParse, StatState) {
  // The state follows the last ")", whatever the name holds.
  EXPECT_EQ(ParseStatState("42 (a) Z (c) S 1 2\n"), 'S');
  EXPECT_EQ(ParseStatState("7 (x) Z 1 7 7"), 'Z');
  EXPECT_EQ(ParseStatState("7 (x)\tX 1"), 'X');
  for (std::string_view bad : {"7 (x Z 1"sv, "7 (x)"sv, "7 (x) ZZ 1"sv, ""sv}) {
    EXPECT_FALSE(ParseStatState(bad)) << bad;
  }
  // Field 20 holds the thread count.
  std::string stat = "42 (a) b) Z";
  // Here each field holds its own number, so the expected values below are simply the field
  // positions.
  for (int field = 4; field <= 52; ++field) stat += " " + std::to_string(field);
  EXPECT_EQ(ParseStatThreads(stat), 20u);
  EXPECT_EQ(ParseStatState(stat), 'Z');
  EXPECT_EQ(ParseStatStartTicks(stat), 22u);
  EXPECT_FALSE(ParseStatThreads("7 (x) Z 1 2 3"));
}

TEST(ProcParse, StatFieldsInOnePass) {
  // A name may hold ") R 1 1 1 1": only what follows the last ")" counts.
  const std::string tail = " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 777 1000 100\n";
  // The fourteen zeros of the tail are fields 8 to 21, which puts 777 at field 22. The four
  // numbers after Z are fields 4 to 7.
  ProcStat f = ParseStatFields("42 (x) R 1 1 1 1) Z 7 42 40 34817" + tail);
  EXPECT_EQ(f.state, 'Z');
  EXPECT_EQ(f.ppid, 7);
  EXPECT_EQ(f.pgrp, 42);
  EXPECT_EQ(f.session, 40);
  EXPECT_EQ(f.tty_nr, 34817u);  // pts/1
  EXPECT_EQ(f.start_ticks, 777u);

  // The kernel writes the terminal as a signed number: its 32 bits are the device number.
  f = ParseStatFields("1 (x) S 0 0 0 -2147483392" + tail);
  // -2147483392 plus 2^32 is 2147483904, which is 0x80000100.
  EXPECT_EQ(f.tty_nr, 0x80000100u);
  EXPECT_EQ(f.ppid, 0);

  // A field that does not parse is absent alone; a short file ends the fields it lacks.
  f = ParseStatFields("1 (x) SS 2147483648 -2147483649 +3 4x" + tail);
  EXPECT_FALSE(f.state);
  // One above INT32_MAX; the next field is one below INT32_MIN.
  EXPECT_FALSE(f.ppid);
  EXPECT_FALSE(f.pgrp);
  // Unlike ParsePidName, these fields do not accept a plus sign.
  EXPECT_FALSE(f.session);
  EXPECT_FALSE(f.tty_nr);
  EXPECT_EQ(f.start_ticks, 777u);
  f = ParseStatFields("1 (x) S -2147483648 5");
  // The parser keeps any value that fits 32 bits, negative ones included; ReadParentPid is what
  // turns a negative parent away.
  EXPECT_EQ(f.ppid, INT32_MIN);
  EXPECT_EQ(f.pgrp, 5);
  EXPECT_FALSE(f.session);
  EXPECT_FALSE(f.start_ticks);
  f = ParseStatFields("1 (x S 2 3 4 5");
  EXPECT_FALSE(f.state);
  EXPECT_FALSE(f.ppid);
}

TEST(ProcParse, StatusNsPidCount) {
  // The NSpgid line must not add to the count. SignalRootFor depends on these numbers: a count of
  // 0 or 1 leaves own_namespace set, a larger one clears it.
  EXPECT_EQ(ParseStatusNsPidCount("Name:\tx\nNSpid:\t42\nNSpgid:\t42\n"), 1u);
  EXPECT_EQ(ParseStatusNsPidCount("Name:\tx\nNSpid:\t4711\t3\t1\n"), 3u);
  EXPECT_EQ(ParseStatusNsPidCount("NSpid:\t9"), 1u);
  EXPECT_EQ(ParseStatusNsPidCount("Name:\tx\nPid:\t9\n"), 0u);
  EXPECT_EQ(ParseStatusNsPidCount(""), 0u);
}

TEST(ProcParse, BootTimeUptimeAndCreationTime) {
  EXPECT_EQ(ParseBootTime("cpu 1 2\nintr 5\nbtime 1700000000\nprocesses 9\n"), 1700000000);
  EXPECT_FALSE(ParseBootTime("cpu 1 2\n"));
  EXPECT_FALSE(ParseBootTime("btime x\n"));
  EXPECT_EQ(ParseUptime("658.16 1189.64\n"), 658.16);
  EXPECT_FALSE(ParseUptime("nan 1"));
  EXPECT_FALSE(ParseUptime("-5 1"));
  EXPECT_FALSE(ParseUptime(""));
}

// Whole seconds; a time that 64 bits of milliseconds cannot hold saturates at the last whole
// second they do, and never wraps around into the past.
TEST(ProcParse, CreationTime) {
  struct Case {
    const char* name;
    int64_t boot;
    uint64_t ticks;
    int64_t hz;
    int64_t want;
  };
  // Each overflow case hits a different step. UINT64_MAX / 100 plus the boot time still fits in 64
  // bits, and the multiplication by 1000 does not; INT64_MAX + 1 fails at the addition; at a rate
  // of 1 the quotient itself is already beyond int64_t. In the normal case 12345 / 100 gives 123
  // whole seconds.
  const Case cases[] = {
      {"normal", 1700000000, 12345, 100, int64_t{1700000123} * 1000},
      {"whole seconds only", 0, 99, 100, 0},
      {"no tick rate counts as 100", 1700000000, 500, 0, int64_t{1700000005} * 1000},
      {"the last second that fits", 0, uint64_t{INT64_MAX / 1000} * 100, 100, kMaxCreateTimeMs},
      {"one second more", 0, uint64_t{INT64_MAX / 1000 + 1} * 100, 100, kMaxCreateTimeMs},
      {"x 1000 overflows", 1700000000, UINT64_MAX, 100, kMaxCreateTimeMs},
      {"+ overflows", INT64_MAX, 100, 100, kMaxCreateTimeMs},
      {"ticks beyond 63 bits", 0, UINT64_MAX, 1, kMaxCreateTimeMs},
      {"before the epoch", INT64_MIN, 0, 100, kMinCreateTimeMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CreateTimeMs(c.boot, c.ticks, c.hz), c.want);
  }
  EXPECT_EQ(kMaxCreateTimeMs % 1000, 0);
  EXPECT_EQ(kMinCreateTimeMs % 1000, 0);
}

TEST(ProcParse, SocketLinks) {
  EXPECT_EQ(ParseSocketLink("socket:[12345]"), 12345u);
  // The whole link has to match: a missing bracket, another prefix, a sign or a blank inside the
  // number each refuse it.
  for (std::string_view bad : {"socket:[]"sv, "socket:[12"sv, "pipe:[12]"sv, "socket:[1 2]"sv,
                               "/dev/null"sv, "socket:[-1]"sv, "anon_inode:[eventfd]"sv}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseSocketLink(bad));
  }
}

constexpr std::string_view kTcpHeader =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// Every parser over random and mutated bytes: no crash, and no value from a field that
// does not parse. Run under the sanitizers this finds out-of-bounds reads.
TEST(ProcParse, SurvivesArbitraryBytes) {
  // Each sample is well formed for one kind of parser, so a few edits leave text that gets past
  // the first checks. The last one passes its length because it contains NULs.
  const std::string seeds[] = {
      "Name:\tbash\nUid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\t1 2\n",
      "1 (bash) S 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 123 4\n",
      std::string(kTcpHeader) + "0: 0100007F:0016 00000000:0000 0A 0 0 0 0 0 0 5\n",
      "Num R P F Type St Inode Path\n0: 2 0 0 0001 01 301 /a\n",
      std::string("a\0b\0\0", 5),
  };
  // The fixed seed makes every run produce the same inputs, so a failure can be repeated.
  std::mt19937 rng(12345);
  const char alphabet[] = "0123456789abcdefABCDEF:()[] \t\n\0/-+xsocket";
  for (int iter = 0; iter < 20000; ++iter) {
    std::string s = seeds[iter % std::size(seeds)];
    const int edits = 1 + static_cast<int>(rng() % 8);
    // Erasing can empty the string, and the modulo by its size below would then divide by zero.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t pos = rng() % s.size();
      switch (rng() % 3) {
        case 0:
          // Subtracting 1 drops the terminator alone; the NUL in the middle of the alphabet stays
          // a candidate.
          s[pos] = alphabet[rng() % (sizeof alphabet - 1)];
          break;
        case 1:
          s.erase(pos, 1 + rng() % 4);
          break;
        default:
          s.insert(pos, 1, static_cast<char>(rng() % 256));
      }
    }
    // The fields are views into s, so s must stay unchanged until the last use of f.
    StatusFields f = SplitStatus(s);
    if (f.uid) ParseIdQuad(*f.uid);
    if (f.groups) ParseGroupList(*f.groups);
    ExtendName(TrimBlanks(f.name.value_or("")), FirstArgBase(s));
    JoinCmdline(s);
    ParseStatStartTicks(s);
    ParseBootTime(s);
    ParseUptime(s);
    ParseSocketLink(s);
    std::vector<SocketRow> rows;
    // The same text is read as IPv6 and as IPv4, since the address length a row needs differs
    // between the two. All three calls append to the same rows.
    ParseInetTable(s, SocketTable::kTcp6, rows);
    ParseInetTable(s, SocketTable::kTcp, rows);
    ParseUnixTable(s, rows);
    for (const SocketRow& r : rows) {
      EXPECT_TRUE(r.family == 1 || r.family == 2 || r.family == 10);
      if (r.family == 10) FormatIPv6(r.laddr);
    }
  }
}

}  // namespace
}  // namespace vantrel::procfs
