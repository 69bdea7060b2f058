/*
 * Runs the option parse on literal word and environment lists and compares the error, the record
 * and the text on both streams with exact expected values. Apart from the random-word test, the
 * tests go through Parse, which adds the program name, fixes the terminal width and captures the
 * streams. Tables of rows go to ExpectFailures or ExpectSuccesses; tests that look at something
 * else loop themselves. Account names resolve against a small database built on first use and then
 * shared. One test walks the option table and uses the dump of the record to see which field an
 * option changes; the last feeds seeded random words to the parse.
 */
#include "cli/options.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/option_table.h"
#include "linux/accounts.h"
#include "support/account_db.h"
#include "support/test_files.h"

namespace vantrel {
namespace {

using testing::MakeDb;
using testing::TestDir;

// One parse with the program name prepended, and what it printed.
struct Parsed {
  // Stays the first member: Parse fills this aggregate by position, the outcome first and then two
  // empty texts that it replaces once the streams have been written.
  ParseOutcome outcome;
  // Text of the stream for the help screen. It is empty after a success and after any failure
  // other than kHelp.
  std::string out;
  // Text of the error stream: the failure's message and one newline, or empty after a success or a
  // help run.
  std::string err;

  // Returns a reference into this object, so the Parsed has to outlive its use. The record counts
  // only when `outcome.error` is absent; EnvironmentFailureStillVisitsLaterOptions reads it after
  // a failure on purpose, to see how far the environment pass went.
  const Args& args() const { return outcome.args; }
};

// The account database the parses look names up in: "alice" is a user (UID 1000) and a
// group (GID 2000) of that name, "staff" only a group, "bob" only a user.
const AccountDb& Accounts() {
  // Declared before the database because the database's initialiser writes its files here. Both
  // are function-local statics: they are built on the first call, in this order, and destroyed in
  // reverse, so the reference this function returns stays good for all tests. The lambda needs no
  // capture to use `dir`, since it has static storage.
  static const TestDir dir;
  static const AccountDb db = [] {
    // The user alice has primary GID 1000 while the group alice below has GID 2000, so the two
    // kinds of ID cannot be mistaken for each other. bob has no group of his name, which makes
    // `--gid bob` a failing lookup.
    dir.Write("passwd",
              "alice:x:1000:1000::/home/alice:/bin/sh\n"
              "bob:x:1001:1001::/home/bob:/bin/sh\n");
    // staff exists as a group and not as a user, so `--gid staff` parses while `--ruid staff`
    // fails with "no such user". That alice is a member of it makes no user called staff.
    dir.Write("group", "alice:x:2000:\nstaff:x:50:alice\n");
    return MakeDb(dir, 0);
  }();
  return db;
}

// Takes `words` by value because it inserts into them; the caller's row stays as it was and can
// still be shown in a trace. With `env` left out the parse sees an empty environment, not that of
// the test process, so a VANTREL_ variable set in the developer's shell changes no result.
Parsed Parse(std::vector<std::string> words, const std::vector<std::string>& env = {}) {
  // ParseArgs takes the first word as the program's path, so without this the first option would
  // be swallowed: {"-d"} becomes {"vantrel", "-d"}. HelpEndsTheReading relies on this very name
  // for the usage line.
  words.insert(words.begin(), "vantrel");
  std::ostringstream out, err;
  // Width 0 stands for "no terminal", which keeps the help screen the same wherever the tests run.
  // HelpEndsTheReading builds its expected screen with the same 0, so the two have to change
  // together.
  Parsed p{ParseArgs(words, env, 0, Accounts(), out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Brackets keep empty words and blanks visible in a trace: {"-o", "", "a b"} gives "[-o][][a b]",
// and an empty list gives an empty string.
std::string Join(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) s += "[" + w + "]";
  return s;
}

using K = ParseErrorKind;

// Rows are written by position, so the order of the members is part of each table. `message`
// leaves out the final newline, which ExpectFailures adds when it compares the printed text.
struct ErrorCase {
  std::vector<std::string> words;
  std::vector<std::string> env;
  ParseErrorKind kind;
  std::string message;
};

// Each failure must have its kind, its exact message, and that message alone on standard
// error.
void ExpectFailures(const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    // All rows share the assertions below, so the trace is what tells which row failed: it puts
    // the joined words and environment into the failure output.
    SCOPED_TRACE(Join(c.words) + " env " + Join(c.env));
    Parsed p = Parse(c.words, c.env);
    // Fatal because the next lines dereference the error. A fatal failure returns from this helper
    // alone: the later rows of this call are skipped, but the calling test carries on with its
    // next statement.
    ASSERT_TRUE(p.outcome.error);
    EXPECT_EQ(p.outcome.error->kind, c.kind);
    EXPECT_EQ(p.outcome.error->message, c.message);
    // Comparing the whole stream, not a part of it, also shows that the message was printed once
    // and with nothing before or after it. This matters for the environment pass, which goes on
    // after a failure and must still print a single message.
    EXPECT_EQ(p.err, c.message + "\n");
    EXPECT_EQ(p.out, "");
  }
}

// The tail of every kInvalidChoice message, shared by the tables. Its order and the "or" are part
// of the exact text, so a new format has to be added here too. It is a plain pointer, which is why
// the rows wrap the text before it in std::string: two character pointers cannot be added.
constexpr const char* kFormats = "json, cjson, xml, cxml, yml or toml";

// An "=" right after the first short option attaches a value, so `-d=1` is a flag with a value;
// further into a cluster it is read as a name, so `-dv=x` fails on `='. An option that leads a
// cluster takes the rest as its value, hence `d=json' in `-fd=json`. The bytes C3 A9 are one UTF-8
// character and are reported whole. Number edges: "08" has a digit that octal lacks, 2147483648 is
// one past the largest 32-bit signed value, and 0x1_0000_0000 is 2^32, one past the largest 32-bit
// mode.
TEST(ParseArgs, CommandLineFailures) {
  // clang-format off
  ExpectFailures({
      {{"-x"}, {}, K::kUnknownFlag, "unknown flag `x'"},
      {{"-dx"}, {}, K::kUnknownFlag, "unknown flag `x'"},
      {{"-d\xC3\xA9"}, {}, K::kUnknownFlag, "unknown flag `\xC3\xA9'"},
      {{"-="}, {}, K::kUnknownFlag, "unknown flag `='"},
      {{"-dv=x"}, {}, K::kUnknownFlag, "unknown flag `='"},
      {{"--nope=1"}, {}, K::kUnknownFlag, "unknown flag `nope'"},
      {{"--Debug"}, {}, K::kUnknownFlag, "unknown flag `Debug'"},  // case matters
      {{"--deb"}, {}, K::kUnknownFlag, "unknown flag `deb'"},      // no abbreviations
      {{"--=x"}, {}, K::kUnknownFlag, "unknown flag `'"},
      {{"-f"}, {}, K::kExpectedArgument, "expected argument for flag `-f, --out-format'"},
      {{"--out-mode"}, {}, K::kExpectedArgument, "expected argument for flag `--out-mode'"},
      // Only the last option of a cluster may take the next word.
      {{"-vfd", "json"}, {}, K::kExpectedArgument,
       "expected argument for flag `-f, --out-format'"},
      {{"-f", "-d"}, {}, K::kExpectedArgument,
       "expected argument for flag `-f, --out-format', but got option `-d'"},
      {{"-o", "--out-mode"}, {}, K::kExpectedArgument,
       "expected argument for flag `-o, --out', but got option `--out-mode'"},
      // Only the signed options take a word such as -1 as their value.
      {{"--out-uid", "-1"}, {}, K::kExpectedArgument,
       "expected argument for flag `--out-uid', but got option `-1'"},
      {{"--out-mode", "-0"}, {}, K::kExpectedArgument,
       "expected argument for flag `--out-mode', but got option `-0'"},
      {{"-s", "-TERM"}, {}, K::kExpectedArgument,
       "expected argument for flag `-s, --signal', but got option `-TERM'"},
      {{"-p", "--1"}, {}, K::kExpectedArgument,
       "expected argument for flag `-p, --pid', but got option `--1'"},
      {{"-f", "--"}, {}, K::kExpectedArgument,
       "expected argument for flag `-f, --out-format', but got double dash `--'"},
      {{"--debug=true"}, {}, K::kBoolFlagValue, "bool flag `-d, --debug' cannot have an argument"},
      {{"-d=1"}, {}, K::kBoolFlagValue, "bool flag `-d, --debug' cannot have an argument"},
      {{"--debug="}, {}, K::kBoolFlagValue, "bool flag `-d, --debug' cannot have an argument"},
      {{"--conns=1"}, {}, K::kBoolFlagValue, "bool flag `--conns' cannot have an argument"},
      {{"--help=1"}, {}, K::kBoolFlagValue, "bool flag `-h, --help' cannot have an argument"},
      {{"-f", "yaml"}, {}, K::kInvalidChoice,
       std::string("Invalid value `yaml' for option `-f, --out-format'. Allowed values are: ") +
           kFormats},
      {{"-fJSON"}, {}, K::kInvalidChoice,
       std::string("Invalid value `JSON' for option `-f, --out-format'. Allowed values are: ") +
           kFormats},
      {{"--out-format="}, {}, K::kInvalidChoice,
       std::string("Invalid value `' for option `-f, --out-format'. Allowed values are: ") +
           kFormats},
      {{"-fd=json"}, {}, K::kInvalidChoice,
       std::string("Invalid value `d=json' for option `-f, --out-format'. Allowed values are: ") +
           kFormats},
      {{"-p", "08"}, {}, K::kConversion,
       "invalid argument for flag `-p, --pid' (expected a PID): parseInt: parsing \"08\": "
       "invalid syntax"},
      {{"--pid=2147483648"}, {}, K::kConversion,
       "invalid argument for flag `-p, --pid' (expected a PID): parseInt: parsing "
       "\"2147483648\": value out of range"},
      {{"--out-mode", "0x1_0000_0000"}, {}, K::kConversion,
       "invalid argument for flag `--out-mode' (expected an octal mode such as 0600): parseUint: parsing "
       "\"0x1_0000_0000\": value out of range"},
      {{"--out-gid", "+1"}, {}, K::kConversion,
       "invalid argument for flag `--out-gid' (expected a GID): parseUint: parsing \"+1\": "
       "invalid syntax"},
      {{"-s", "foo"}, {}, K::kConversion,
       "invalid argument for flag `-s, --signal' (expected a signal name or number): signal number: parsing \"foo\": "
       "invalid syntax"},
      {{"-s", "12345678901234567890"}, {}, K::kConversion,
       "invalid argument for flag `-s, --signal' (expected a signal name or number): signal number: parsing "
       "\"12345678901234567890\": value out of range"},
      // A malformed quoted value is a conversion failure whatever the option's type.
      {{"-n", "\"^sleep$"}, {}, K::kConversion,
       "invalid argument for flag `-n, --name-filter' (expected a regular expression): invalid "
       "syntax"},
      {{"-f\"json"}, {}, K::kConversion,
       "invalid argument for flag `-f, --out-format' (expected a report format): invalid syntax"},
      {{"--out-uid=\"1\\q\""}, {}, K::kConversion,
       "invalid argument for flag `--out-uid' (expected a UID): invalid syntax"},
      // The first failure ends the reading.
      {{"-x", "-f", "yaml"}, {}, K::kUnknownFlag, "unknown flag `x'"},
  });
  // clang-format on
}

// Conversion failures say what was expected in an operator's words, and how to put the
// value right.
TEST(ParseArgs, ConversionFailuresSayWhatToWrite) {
  // Follows the cause whenever a number has no unit or an unknown one. The unit "d" gets a further
  // hint after it, so "1d" ends in " (a day is 24h)" while "10min" does not.
  const std::string units = ": the units are ns, us, ms, s, m and h, as in 90s, 1.5h or 2h45m";
  // The fixed front of each failure of this option. The environment row below spells its own front
  // out because it concerns -a, and it shows that a value from a variable gets the same units hint
  // as one from the command line.
  const std::string max_age =
      "invalid argument for flag `-A, --max-age' (expected a duration "
      "such as 90s): ";
  const std::string pid = "invalid argument for flag `-p, --pid' (expected a PID): parseInt: ";
  // The hint comes when the text looks like several numbers joined by a comma, a blank or a
  // semicolon, as in "11,12". A word such as "eleven" gets the plain "invalid syntax", since
  // repeating the option would not help there.
  const std::string one_each = ": invalid syntax; repeat -p once per PID, as in -p 11 -p 12";
  // clang-format off
  ExpectFailures({
      {{"-A", "10min"}, {}, K::kConversion,
       max_age + "unknown unit \"min\" in duration \"10min\"" + units},
      {{"-A", "1d"}, {}, K::kConversion,
       max_age + "unknown unit \"d\" in duration \"1d\"" + units + " (a day is 24h)"},
      {{"-A", "10"}, {}, K::kConversion, max_age + "missing unit in duration \"10\"" + units},
      {{"--max-age="}, {}, K::kConversion,
       max_age + "invalid duration \"\": write a number and a unit, as in 90s, 1.5h or 2h45m"},
      {{}, {"VANTREL_AGE_MIN=5"}, K::kConversion,
       "invalid argument for flag `-a, --min-age' (expected a duration such as 90s): missing "
       "unit in duration \"5\"" + units},
      {{"-s", "KIL"}, {}, K::kConversion,
       "invalid argument for flag `-s, --signal' (expected a signal name or number): signal "
       "number: parsing \"KIL\": invalid syntax"},
      {{"-p", "11,12"}, {}, K::kConversion, pid + "parsing \"11,12\"" + one_each},
      {{"-p", "11 12"}, {}, K::kConversion, pid + "parsing \"11 12\"" + one_each},
      {{"--pid=11;12"}, {}, K::kConversion, pid + "parsing \"11;12\"" + one_each},
      {{"-p", "eleven"}, {}, K::kConversion, pid + "parsing \"eleven\": invalid syntax"},
      {{"--out-mode", "rw-r-----"}, {}, K::kConversion,
       "invalid argument for flag `--out-mode' (expected an octal mode such as 0600): "
       "parseUint: parsing \"rw-r-----\": invalid syntax"},
      {{"--out-uid", "alice"}, {}, K::kConversion,
       "invalid argument for flag `--out-uid' (expected a UID): parseUint: parsing \"alice\": "
       "invalid syntax"},
      {{"--out-gid", "staff"}, {}, K::kConversion,
       "invalid argument for flag `--out-gid' (expected a GID): parseUint: parsing \"staff\": "
       "invalid syntax"},
      {{}, {"VANTREL_CONNS=yes"}, K::kConversion,
       "invalid argument for flag `--conns' (expected true or false): parseBool: parsing "
       "\"yes\": invalid syntax"},
  });
  // clang-format on
}

// Looks at the front of the message alone, because what follows is the regular expression
// library's own text. Both expressions are malformed: "(" is never closed, and "a{2,1}" asks for
// at least two and at most one repetition.
TEST(ParseArgs, ConversionFailuresNameTheValueType) {
  const struct {
    std::vector<std::string> words;
    std::string prefix;
  } cases[] = {
      {{"-N", "("},
       "invalid argument for flag `-N, --no-name-filter' (expected a regular "
       "expression): "},
      {{"-u", "a{2,1}"},
       "invalid argument for flag `-u, --user-filter' (expected a regular "
       "expression): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.words));
    Parsed p = Parse(c.words);
    ASSERT_TRUE(p.outcome.error);
    EXPECT_EQ(p.outcome.error->kind, K::kConversion);
    // substr clamps its length to the text, so a message shorter than the prefix shows up as a
    // plain mismatch and not as an exception.
    EXPECT_EQ(p.outcome.error->message.substr(0, c.prefix.size()), c.prefix);
    // Strictly longer than the prefix: a cause must follow the colon, even though its wording is
    // left open.
    EXPECT_GT(p.outcome.error->message.size(), c.prefix.size());
    EXPECT_EQ(p.err, p.outcome.error->message + "\n");
  }
}

// Values from variables go through the same conversions and messages as words, apart from the
// quotes. With VANTREL_SIG=nope and VANTREL_AGE_MIN=x the signal is reported because its row comes
// later in the option table, whatever the order of the entries. In the last row -f was given as a
// word, so VANTREL_FMT=yaml is not converted and the bad VANTREL_DEBUG is the one failure left.
TEST(ParseArgs, EnvironmentFailures) {
  // clang-format off
  ExpectFailures({
      {{}, {"VANTREL_DEBUG=yes"}, K::kConversion,
       "invalid argument for flag `-d, --debug' (expected true or false): parseBool: parsing \"yes\": "
       "invalid syntax"},
      {{}, {"VANTREL_FMT=yaml"}, K::kInvalidChoice,
       std::string("Invalid value `yaml' for option `-f, --out-format'. Allowed values are: ") +
           kFormats},
      {{}, {"VANTREL_FMT="}, K::kInvalidChoice,
       std::string("Invalid value `' for option `-f, --out-format'. Allowed values are: ") +
           kFormats},
      // Environment values keep their quotes.
      {{}, {"VANTREL_FMT=\"json\""}, K::kInvalidChoice,
       std::string("Invalid value `\"json\"' for option `-f, --out-format'. Allowed values "
                   "are: ") +
           kFormats},
      // Every option is visited; the failure reported is the last in table order.
      {{}, {"VANTREL_SIG=nope", "VANTREL_AGE_MIN=x"}, K::kConversion,
       "invalid argument for flag `-s, --signal' (expected a signal name or number): signal number: parsing "
       "\"nope\": invalid syntax"},
      {{}, {"VANTREL_FRC_ROOT=2", "VANTREL_DEBUG=yes"}, K::kConversion,
       "invalid argument for flag `-R, --force-allow-root' (expected true or false): parseBool: "
       "parsing \"2\": invalid syntax"},
      {{"-f", "json"}, {"VANTREL_FMT=yaml", "VANTREL_DEBUG=no"}, K::kConversion,
       "invalid argument for flag `-d, --debug' (expected true or false): parseBool: parsing \"no\": "
       "invalid syntax"},
  });
  // clang-format on
}

TEST(ParseArgs, EnvironmentFailureStillVisitsLaterOptions) {
  // The first variable fails and the other two are good. Finding the signal and the age in the
  // record proves that the pass went on after the failure instead of stopping at it.
  Parsed p = Parse({}, {"VANTREL_DEBUG=yes", "VANTREL_SIG=TERM", "VANTREL_AGE_MAX=1h"});
  ASSERT_TRUE(p.outcome.error);
  EXPECT_EQ(p.outcome.error->kind, K::kConversion);
  // Fatal, since the next line reaches through the optional. The age below needs no such guard:
  // comparing an optional with a value is false when the optional is empty.
  ASSERT_TRUE(p.args().Signal);
  EXPECT_EQ(p.args().Signal->ToNative(), 15);
  EXPECT_EQ(p.args().MaxAge, std::chrono::hours(1));
}

// A successful parse prints nothing; `check` looks at the record and the leftovers.
struct SuccessCase {
  // The same leading members as in ErrorCase, so a row can move between the two kinds of table
  // with its words and environment unchanged.
  std::vector<std::string> words;
  std::vector<std::string> env;
  // A std::function, so that rows can mix the checks made by helpers such as FmtIs with lambdas
  // written in place, which all have different types. It gets the whole outcome because some rows
  // look at the leftovers and not at the record.
  std::function<void(const ParseOutcome&)> check;
};

// The counterpart of ExpectFailures: it first requires a silent parse without an error and then
// hands the outcome to the row's own check.
void ExpectSuccesses(const std::vector<SuccessCase>& cases) {
  for (const SuccessCase& c : cases) {
    SCOPED_TRACE(Join(c.words) + " env " + Join(c.env));
    Parsed p = Parse(c.words, c.env);
    // The streamed message is evaluated only when the assertion fails, which is when the error
    // exists, so dereferencing it here is sound. A failure ends the whole table, since the row's
    // check would read a record that means nothing.
    ASSERT_FALSE(p.outcome.error) << p.outcome.error->message;
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
    // A fatal assertion inside the check returns from the check alone, so the rows after it still
    // run.
    c.check(p.outcome);
  }
}

// Pins the record of a run with no words and no variables. A new field belongs here as well, so
// that a default that selects or signals something cannot slip in unseen.
TEST(ParseArgs, InitialValues) {
  Parsed p = Parse({});
  ASSERT_FALSE(p.outcome.error);
  const Args& a = p.args();
  EXPECT_FALSE(a.Version || a.DetailVersion || a.DoDebug || a.ForceAllowNonRoot ||
               a.ForceAllowRoot || a.IncludeConns);
  // Optionals in a boolean context test presence, not value: a present 0 or a present empty text
  // would make this fail.
  EXPECT_FALSE(a.Fmt || a.OutFile || a.OutUid || a.OutGid || a.MinAge || a.MaxAge || a.Signal);
  EXPECT_FALSE(a.FilterName || a.NoFilterName || a.FilterBin || a.NoFilterBin || a.FilterCmd ||
               a.NoFilterCmd || a.FilterUsr || a.NoFilterUsr);
  EXPECT_FALSE(a.ExcludePids);  // absent, not an empty list
  // The one field checked here that holds a value when nothing was given. The literal is octal:
  // 0640 is 416 in decimal, read and write for the owner and read for the group.
  EXPECT_EQ(a.OutFileMode, 0640u);
  EXPECT_FALSE(a.Parent || a.Tree || a.Pgroup || a.Session || a.Terminal || a.Uid || a.Ruid ||
               a.Gid || a.State || a.Cgroup || a.Unit || a.Ns || a.NsList || a.Pidfile);
  EXPECT_FALSE(a.Newest || a.Oldest || a.RequireMatch);
  EXPECT_TRUE(p.outcome.leftovers.empty());
}

// Makes a row's check. The closure keeps the bare pointer, so `want` has to be a string literal or
// something else that outlives the table.
auto FmtIs(const char* want) {
  return [want](const ParseOutcome& o) {
    // Fatal, as the next line dereferences the optional. ASSERT returns without a value, which the
    // lambda allows because its return type is void.
    ASSERT_TRUE(o.args.Fmt);
    EXPECT_EQ(*o.args.Fmt, want);
  };
}

// Compares the whole list, so the order of the occurrences and any duplicates count, not just
// membership.
auto PidsAre(std::vector<int32_t> want) {
  return [want](const ParseOutcome& o) {
    ASSERT_TRUE(o.args.ExcludePids);
    EXPECT_EQ(*o.args.ExcludePids, want);
  };
}

// Compares plain numbers, so a row may write its expectation in whichever base makes the point:
// ModeIs(600) and ModeIs(0600) are different modes, 600 and 384.
auto ModeIs(uint32_t want) {
  return [want](const ParseOutcome& o) { EXPECT_EQ(o.args.OutFileMode, want); };
}

// Attached, after "=" and as the next word are the three ways to give a value. One "=" after the
// name is dropped and the rest is kept, so `-o=a=b` gives "a=b", and `--out=` gives a present,
// empty text. In `-df cxml` the flag d is set and f, last in its cluster, takes the next word. A
// lone "-" and a word with three dashes are not options, so they can serve as values.
TEST(ParseArgs, ValueForms) {
  // clang-format off
  ExpectSuccesses({
      {{"-fjson"}, {}, FmtIs("json")},
      {{"-f=json"}, {}, FmtIs("json")},
      {{"-f", "json"}, {}, FmtIs("json")},
      {{"--out-format=json"}, {}, FmtIs("json")},
      {{"--out-format", "json"}, {}, FmtIs("json")},
      {{"-f", "xml", "-f", "toml"}, {}, FmtIs("toml")},  // the last occurrence wins
      {{"-df", "cxml"}, {},
       [](const ParseOutcome& o) {
         EXPECT_TRUE(o.args.DoDebug);
         EXPECT_EQ(o.args.Fmt, "cxml");
       }},
      {{"-dvV"}, {},
       [](const ParseOutcome& o) {
         EXPECT_TRUE(o.args.DoDebug && o.args.Version && o.args.DetailVersion);
       }},
      {{"-o", "-"}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.OutFile, "-"); }},
      {{"-o", "---x"}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.OutFile, "---x"); }},
      {{"--out="}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.OutFile, ""); }},
      {{"-o=a=b"}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.OutFile, "a=b"); }},
      {{"-rR", "--conns"}, {},
       [](const ParseOutcome& o) {
         EXPECT_TRUE(o.args.ForceAllowNonRoot && o.args.ForceAllowRoot && o.args.IncludeConns);
       }},
  });
  // clang-format on
}

// The prefix picks the base: none is decimal, 0 or 0o octal, 0b binary and 0x hexadecimal, and an
// underscore may follow the prefix or part the digits. So 0b1_1 is 3, and 0x_1A4 is 256 + 160 + 4
// = 420, which is octal 0644. PIDs are signed, so -1 and -0x10 are taken as values of -p and not
// as options; repeated occurrences append in order, giving {-16, 5, 7}.
TEST(ParseArgs, Integers) {
  // clang-format off
  ExpectSuccesses({
      {{}, {}, ModeIs(0640)},
      {{"--out-mode", "600"}, {}, ModeIs(600)},  // decimal: octal 1130
      {{"--out-mode", "0600"}, {}, ModeIs(0600)},
      {{"--out-mode=0o600"}, {}, ModeIs(0600)},
      {{"--out-mode", "0b1_1"}, {}, ModeIs(3)},
      {{"--out-mode", "0x_1A4"}, {}, ModeIs(0644)},
      {{"-p", "010"}, {}, PidsAre({8})},
      {{"-p", "0x10"}, {}, PidsAre({16})},
      {{"-p", "1", "-p", "2"}, {}, PidsAre({1, 2})},
      {{"-p", "-1"}, {}, PidsAre({-1})},
      {{"-p", "-0x10", "--pid=+5", "-p7"}, {}, PidsAre({-16, 5, 7})},
      {{"--out-uid", "18446744073709551615", "--out-gid", "0"}, {},
       [](const ParseOutcome& o) {
         // 2^64 - 1, the largest unsigned 64-bit value, is kept whole, so the field is 64 bits
         // wide, unlike the 32-bit mode.
         EXPECT_EQ(o.args.OutUid, UINT64_MAX);
         EXPECT_EQ(o.args.OutGid, 0u);  // present, not absent
       }},
  });
  // clang-format on
}

// Durations may be negative and fractional: 2h45m is 120 + 45 = 165 minutes and 1.5h is 90. A bare
// 0 needs no unit, though "10" is refused for lacking one. Signal names are read with or without
// SIG and in either case, and the last occurrence replaces the earlier one. -s keeps even -9 as
// given; it does not check that the signal can be sent, as --escalate does.
TEST(ParseArgs, DurationsAndSignals) {
  using std::chrono::minutes;
  // clang-format off
  ExpectSuccesses({
      {{"-a", "-5m"}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.MinAge, minutes(-5)); }},
      {{"-A", "2h45m", "--min-age=0"}, {},
       [](const ParseOutcome& o) {
         EXPECT_EQ(o.args.MaxAge, minutes(165));
         // A present zero, not an absent limit: the optional has to hold a duration for this to be
         // equal.
         EXPECT_EQ(o.args.MinAge, Duration(0));
       }},
      {{"-a1.5h"}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.MinAge, minutes(90)); }},
      {{"-s", "-9"}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.Signal->ToNative(), -9); }},
      {{"--signal=SIGKILL"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Signal->ToNative(), 9); }},
      {{"-s", "1", "-s", "term"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Signal->ToNative(), 15); }},
  });
  // clang-format on
}

// A value from the command line that starts with a double quote is read as a quoted literal with
// escapes; the same text in a variable keeps its quotes. The helpers below take the text expected
// after that step.
TEST(ParseArgs, QuotedValuesFromTheCommandLineOnly) {
  auto name_is = [](std::string want) {
    return [want](const ParseOutcome& o) {
      ASSERT_TRUE(o.args.FilterName);
      // String() gives back the text the expression was made from, so this shows what reached the
      // regular expression after the quotes were removed.
      EXPECT_EQ(o.args.FilterName->String(), want);
    };
  };
  auto out_is = [](std::string want) {
    return [want](const ParseOutcome& o) { EXPECT_EQ(o.args.OutFile, want); };
  };
  ExpectSuccesses({
      {{"-n", "\"^sleep$\""}, {}, name_is("^sleep$")},
      {{"-n\"^sleep$\""}, {}, name_is("^sleep$")},
      {{"--name-filter=\"^sleep$\""}, {}, name_is("^sleep$")},
      {{}, {"VANTREL_FLTR_NM=\"^sleep$\""}, name_is("\"^sleep$\"")},
      {{"-n", "a\"b\""}, {}, name_is("a\"b\"")},  // only a leading quote starts a literal
      {{"-f", "\"json\""}, {}, FmtIs("json")},
      {{"-o", R"("a\tb\x41\101\u00e9\U0001F600\\\"")"},
       {},
       out_is("a\tbAA\xC3\xA9\xF0\x9F\x98\x80\\\"")},
      {{"-o", "\"\""}, {}, out_is("")},
      {{"-o", "\"caf\xC3\xA9\""}, {}, out_is("caf\xC3\xA9")},
      {{"-o",
        "\"a\xFF"
        "b\""},
       {},
       out_is("a\xEF\xBF\xBD"
              "b")},  // not UTF-8: U+FFFD
  });
  // Malformed literals: a lone quote, no closing quote, an inner quote that is not escaped, the
  // escapes \' and \q, \x with one digit, \400 (256, too large for a byte), a surrogate, a code
  // point past 10FFFF, a raw newline, and a final quote that is escaped and so closes nothing.
  for (const char* bad : {"\"", "\"abc", "\"a\"b\"", "\"\\'\"", "\"\\q\"", "\"\\x4\"", "\"\\400\"",
                          "\"\\uD800\"", "\"\\U00110000\"", "\"a\nb\"", "\"\\\""}) {
    SCOPED_TRACE(bad);
    Parsed p = Parse({"-o", bad});
    ASSERT_TRUE(p.outcome.error);
    // The message is the same for all of them and does not quote the value, so the raw newline in
    // one of the literals cannot break it into two lines.
    EXPECT_EQ(p.outcome.error->message,
              "invalid argument for flag `-o, --out' (expected a file path): invalid syntax");
  }
}

TEST(ParseArgs, Leftovers) {
  // `debug` goes along with the words to show whether -d was read as an option or kept as a word:
  // after "--" it is kept, and the flag stays false.
  auto leftovers_are = [](std::vector<std::string> want, bool debug) {
    return [want, debug](const ParseOutcome& o) {
      EXPECT_EQ(o.leftovers, want);
      EXPECT_EQ(o.args.DoDebug, debug);
    };
  };
  // The first "--" ends the options and is dropped; a second one is an ordinary word. So {"-d",
  // "--", "--", "-x"} sets debug and leaves {"--", "-x"}. Order is kept across options, as "x" and
  // "y" around -d show. "-", the empty word and words with three dashes are no options and are
  // left over too.
  ExpectSuccesses({
      {{"x", "-d", "y"}, {}, leftovers_are({"x", "y"}, true)},
      {{"--", "-d"}, {}, leftovers_are({"-d"}, false)},
      {{"-d", "--", "--", "-x"}, {}, leftovers_are({"--", "-x"}, true)},
      {{"---x", "-", ""}, {}, leftovers_are({"---x", "-", ""}, false)},
      {{"---debug"}, {}, leftovers_are({"---debug"}, false)},
  });
}

// With a signal to send, a word that is no option would silently widen the selection (a
// filter dropped, a PID not spared): the parse fails instead and names the word.
TEST(ParseArgs, StrayWordsFailARunThatSignals) {
  // Starts with the quote that closes the flag's name, which is why the rows stop at `--signal`
  // without one. This hint goes with words that do not read as numbers, the empty word and "-n"
  // after a double dash among them.
  const std::string filter =
      "': a filter is given with its option, as in -n '^sleep$' for the process name";
  // Chosen when the stray word reads as a number, such as 12 or 0x10: it is then likely a second
  // PID after -p, and the other hint about filters would mislead.
  const std::string pid =
      "': to spare more than one PID, repeat -p once per PID, as in -p 11 -p 12";
  // clang-format off
  ExpectFailures({
      {{"sleep", "-s", "TERM"}, {}, K::kStrayWord,
       "unexpected word `sleep' with flag `-s, --signal" + filter},
      {{"-s", "TERM", "-p", "11", "12"}, {}, K::kStrayWord,
       "unexpected word `12' with flag `-s, --signal" + pid},
      {{"-p", "11", "0x10", "-s", "9"}, {}, K::kStrayWord,
       "unexpected word `0x10' with flag `-s, --signal" + pid},
      {{"x", "-s", "KILL", "y"}, {}, K::kStrayWord, "unexpected word `x' with flag `-s, --signal" + filter},
      {{"-s", "TERM", "--", "-n", "sleep"}, {}, K::kStrayWord,
       "unexpected word `-n' with flag `-s, --signal" + filter},
      {{"-s", "TERM", ""}, {}, K::kStrayWord, "unexpected word `' with flag `-s, --signal" + filter},
      {{"sleep"}, {"VANTREL_SIG=TERM"}, K::kStrayWord,
       "unexpected word `sleep' with flag `-s, --signal" + filter},
      // A failing conversion is reported first.
      {{"sleep", "-s", "TERM", "-p", "x"}, {}, K::kConversion,
       "invalid argument for flag `-p, --pid' (expected a PID): parseInt: parsing \"x\": "
       "invalid syntax"},
  });
  // clang-format on
  // Help still wins, and a run of the application options alone that sends no signal
  // ignores the words as before.
  EXPECT_EQ(Parse({"sleep", "-s", "TERM", "--help"}).outcome.error->kind, K::kHelp);
  // Without a signal the words stay in `leftovers` and the options around them still take effect.
  // In the second row the trailing "--" is dropped and leaves no word behind, so a signal run may
  // end with it.
  ExpectSuccesses({
      {{"sleep", "-n", "x", "12", "-R", "-f", "json", "--conns"},
       {},
       [](const ParseOutcome& o) {
         // The extra parentheses are needed: the preprocessor does not treat braces as grouping,
         // so the comma inside them would split the macro's arguments.
         EXPECT_EQ(o.leftovers, (std::vector<std::string>{"sleep", "12"}));
         EXPECT_FALSE(o.args.Signal);
       }},
      {{"-s", "TERM", "-p", "11", "-p", "12", "--"},
       {},
       [](const ParseOutcome& o) {
         EXPECT_EQ(o.args.ExcludePids, (std::vector<int32_t>{11, 12}));
         EXPECT_EQ(o.args.Signal->ToNative(), 15);
       }},
  });
}

// A run that lists, counts, waits or selects by an option beyond the application options has
// no more use for a leftover word than one that signals: `vantrel sleeper --count` would count
// every process. The message names the first such option in table order.
TEST(ParseArgs, StrayWordsFailARunBeyondTheApplicationOptions) {
  // The same hint as for a signal run, joined to the name of whichever flag rules the words out.
  // With `--uid 0 --count nginx` that is --uid, although the word stands next to --count. An
  // option set by a variable counts as given, as VANTREL_WAIT=1m shows, and a number gets the -p
  // hint even where no -p was used.
  const std::string filter =
      "': a filter is given with its option, as in -n '^sleep$' for the process name";
  // clang-format off
  ExpectFailures({
      {{"sleeper", "--count"}, {}, K::kStrayWord,
       "unexpected word `sleeper' with flag `--count" + filter},
      {{"--list", "--pids", "sleeper"}, {}, K::kStrayWord,
       "unexpected word `sleeper' with flag `--list" + filter},
      {{"pytest", "--wait", "1h"}, {}, K::kStrayWord,
       "unexpected word `pytest' with flag `--wait" + filter},
      {{"x"}, {"VANTREL_WAIT=1m"}, K::kStrayWord, "unexpected word `x' with flag `--wait" + filter},
      {{"--uid", "0", "--count", "nginx"}, {}, K::kStrayWord,
       "unexpected word `nginx' with flag `--uid" + filter},
      {{"--require-match", "--", "-n"}, {}, K::kStrayWord,
       "unexpected word `-n' with flag `--require-match" + filter},
      {{"--pids", "4242"}, {}, K::kStrayWord,
       "unexpected word `4242' with flag `--pids': to spare more than one PID, repeat -p once "
       "per PID, as in -p 11 -p 12"},
  });
  // clang-format on
  // A flag of the environment that is off uses nothing.
  ExpectSuccesses({
      {{"x"},
       {"VANTREL_REQUIRE_MATCH=0"},
       [](const ParseOutcome& o) { EXPECT_EQ(o.leftovers, (std::vector<std::string>{"x"})); }},
  });
}

// A signal run that chooses its processes by nothing is refused after the parse, with a
// message that says how to mean it; anything that keeps only what matches chooses, the
// exclusions alone do not.
TEST(RefuseSignallingEverything, UnlessSomethingChoosesOrAllIsSaid) {
  // The message is put together as the flag, then " (from $VANTREL_SIG)" when the variable
  // supplied the signal, this text, the note on exclusions when one was given, and last the way to
  // mean it.
  const std::string tail =
      " with no filter and no selector would signal every process: choose them with one, as in "
      "-n '^sleep$' for the process name";
  const std::string all = ", or give flag `--all' to mean every process the other rules allow";
  // Present only when the run has at least one exclusion. It explains why `-s TERM -p 4242` is
  // refused although a process was named: -p spares 4242 and leaves all the others selected.
  const std::string excl = " (-p, -N, -E, -C and -U only leave processes out)";
  // Its own row type because the parse succeeds in these cases and the refusal comes from a second
  // call. With `-s TERM` and VANTREL_SIG=HUP the message does not mention the variable, since the
  // command line supplied the signal.
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> env;
    std::optional<std::string> refusal;  // none: the run goes on
  } cases[] = {
      {{"-s", "TERM"}, {}, "flag `-s, --signal'" + tail + all},
      {{}, {"VANTREL_SIG=TERM"}, "flag `-s, --signal' (from $VANTREL_SIG)" + tail + all},
      {{"-s", "TERM"}, {"VANTREL_SIG=HUP"}, "flag `-s, --signal'" + tail + all},
      {{"-s", "TERM", "-p", "4242"}, {}, "flag `-s, --signal'" + tail + excl + all},
      {{"-s", "KILL", "-N", "x", "-U", "y"}, {}, "flag `-s, --signal'" + tail + excl + all},
      {{"-s", "TERM", "-R", "-r", "--conns", "--list", "--require-match", "--echo"},
       {},
       "flag `-s, --signal'" + tail + all},
      {{"-s", "TERM", "--wait", "1s", "--escalate", "KILL"},
       {},
       "flag `-s, --signal'" + tail + all},
      // What chooses.
      {{"-s", "TERM", "--all"}, {}, std::nullopt},
      {{"--all"}, {"VANTREL_SIG=TERM"}, std::nullopt},
      {{"-s", "TERM", "-n", "x"}, {}, std::nullopt},
      {{"-s", "TERM"}, {"VANTREL_FLTR_NM=x"}, std::nullopt},
      {{"-s", "TERM", "-e", "x"}, {}, std::nullopt},
      {{"-s", "TERM", "-c", "x"}, {}, std::nullopt},
      {{"-s", "TERM", "-u", "x"}, {}, std::nullopt},
      {{"-s", "TERM", "-a", "1h"}, {}, std::nullopt},
      {{"-s", "TERM", "-A", "1h"}, {}, std::nullopt},
      {{"-s", "TERM", "--parent", "1"}, {}, std::nullopt},
      {{"-s", "TERM", "--unit", "x"}, {}, std::nullopt},
      {{"-s", "TERM", "--newest"}, {}, std::nullopt},
      {{"-s", "TERM", "--pidfile", "/run/x.pid"}, {}, std::nullopt},
      {{"-s", "TERM", "--reviewed", "/r.json"}, {}, std::nullopt},
      // No signal: nothing to refuse.
      {{"--list"}, {}, std::nullopt},
      {{"--wait", "1s"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Join(c.words) + " env " + Join(c.env));
    const Parsed p = Parse(c.words, c.env);
    // The parse must accept the run first: the refusal is a separate step, and a row that failed
    // here would say nothing about it.
    ASSERT_FALSE(p.outcome.error) << p.outcome.error->message;
    EXPECT_EQ(p.err, "");  // the refusal is the run's to print
    const std::optional<ParseError> refused = RefuseSignallingEverything(p.outcome);
    // Fatal when one side has a refusal and the other has none. After it, a present `refused`
    // means that `c.refusal` is present too, so the dereference below is sound.
    ASSERT_EQ(refused.has_value(), c.refusal.has_value());
    if (refused) {
      EXPECT_EQ(refused->kind, K::kNoCriteria);
      EXPECT_EQ(refused->message, *c.refusal);
    }
  }
}

TEST(ParseArgs, EnvironmentAndPrecedence) {
  // Compares the value and not a presence: the flag is a plain bool, so a variable that says 0 and
  // one that is not set look alike.
  auto debug_is = [](bool want) {
    return [want](const ParseOutcome& o) { EXPECT_EQ(o.args.DoDebug, want); };
  };
  // clang-format off
  ExpectSuccesses({
      {{}, {"VANTREL_DEBUG="}, debug_is(true)},  // set but empty
      {{}, {"VANTREL_DEBUG=0"}, debug_is(false)},
      {{}, {"VANTREL_DEBUG=false"}, debug_is(false)},
      {{}, {"VANTREL_DEBUG=True"}, debug_is(true)},
      {{}, {"VANTREL_DEBUG=T"}, debug_is(true)},
      {{}, {"VANTREL_DEBUGGING=1", "DEBUG=1", "VANTREL_DEBUG"}, debug_is(false)},
      {{}, {"VANTREL_DEBUG=1", "VANTREL_DEBUG=0"}, debug_is(true)},  // the first entry counts
      // A flag on the command line is true whatever its variable says.
      {{"-d"}, {"VANTREL_DEBUG=0"}, debug_is(true)},
      {{}, {"VANTREL_FMT=yml"}, FmtIs("yml")},
      // The command line wins, and the variable is not even looked at.
      {{"-f", "json"}, {"VANTREL_FMT=yaml"}, FmtIs("json")},
      {{"-s", "1"}, {"VANTREL_SIG=bogus"},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Signal->ToNative(), 1); }},
      {{}, {"VANTREL_FLTR_NM="},
       [](const ParseOutcome& o) {
         // A variable that is set but empty counts as given. For a filter that means a present,
         // empty expression, which matches any name; for a flag it means true; for the report
         // format it is an invalid choice, as EnvironmentFailures shows.
         ASSERT_TRUE(o.args.FilterName);
         EXPECT_EQ(o.args.FilterName->String(), "");
         EXPECT_TRUE(o.args.FilterName->Matches("anything at all"));
       }},
      {{}, {"VANTREL_AGE_MIN=-1.5h", "VANTREL_AGE_MAX=0", "VANTREL_SIG=sigusr1",
            "VANTREL_NFLTR_USR=^root$", "VANTREL_FRC_NONROOT=1", "VANTREL_FRC_ROOT=f",
            "VANTREL_CONNS=t"},
       [](const ParseOutcome& o) {
         // One and a half hours below zero: the sign applies to the whole duration, so this is -90
         // minutes.
         EXPECT_EQ(o.args.MinAge, std::chrono::minutes(-90));
         EXPECT_EQ(o.args.MaxAge, Duration(0));
         // The number of SIGUSR1 on the common Linux architectures; the lower-case name in the
         // variable is accepted as it is on the command line.
         EXPECT_EQ(o.args.Signal->ToNative(), 10);
         // The && tests for presence before the expression is used. Matching "root" proves that
         // the anchors ^ and $ reached the expression unchanged.
         EXPECT_TRUE(o.args.NoFilterUsr && o.args.NoFilterUsr->Matches("root"));
         EXPECT_TRUE(o.args.ForceAllowNonRoot);
         // "f" is a valid false, so the variable is read and converted but leaves the flag off.
         EXPECT_FALSE(o.args.ForceAllowRoot);
         EXPECT_TRUE(o.args.IncludeConns);
       }},
      // Options without a variable ignore look-alikes.
      {{}, {"VANTREL_OUT=/tmp/x", "VANTREL_PID=1", "VANTREL_OUT_MODE=0600"},
       [](const ParseOutcome& o) {
         EXPECT_FALSE(o.args.OutFile);
         EXPECT_FALSE(o.args.ExcludePids);
         // The default, although VANTREL_OUT_MODE is set: the variable is ignored, not converted
         // to 0600.
         EXPECT_EQ(o.args.OutFileMode, 0640u);
       }},
  });
  // clang-format on
}

TEST(ParseArgs, HelpEndsTheReading) {
  // Built with the program name and width that Parse uses. The added newline is the one ParseArgs
  // prints after the screen, which ends in a newline of its own.
  const std::string screen = HelpScreen("vantrel", 0) + "\n";
  // Help at the start, inside a cluster and after a stray word. What stands behind it is not read,
  // so the unknown -x and the invalid yaml raise no error.
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"-h"}, {"--help"}, {"-h", "-x"}, {"-dh"}, {"x", "--help", "-f", "yaml"}}) {
    SCOPED_TRACE(Join(words));
    Parsed p = Parse(words, {"VANTREL_FMT=yaml"});  // the environment pass does not run
    ASSERT_TRUE(p.outcome.error);
    EXPECT_EQ(p.outcome.error->kind, K::kHelp);
    EXPECT_EQ(p.out, screen);
    EXPECT_EQ(p.err, "");
  }
  // Words are read from left to right and the first failure wins, so a bad option or value before
  // the help flag is reported and no screen is shown. In `-f -h` the -h is seen as the option
  // found where a value was expected.
  ExpectFailures({
      {{"-x", "-h"}, {}, K::kUnknownFlag, "unknown flag `x'"},
      {{"-p", "08", "--help"},
       {},
       K::kConversion,
       "invalid argument for flag `-p, --pid' (expected a PID): parseInt: parsing \"08\": "
       "invalid syntax"},
      {{"-f", "-h"},
       {},
       K::kExpectedArgument,
       "expected argument for flag `-f, --out-format', but got option `-h'"},
  });
  // After a double dash "-h" is a word like any other, so no help is shown and it ends up in the
  // leftovers.
  ExpectSuccesses({{{"--", "-h"}, {}, [](const ParseOutcome& o) {
                      EXPECT_EQ(o.leftovers, std::vector<std::string>{"-h"});
                    }}});
}

// The dump's lines by field name.
std::map<std::string, std::string> DumpFields(const Args& args) {
  // Turns the dump back into names and values, so that TheTableCoversEveryFieldOnce can compare
  // two records without knowing the type of each field.
  std::map<std::string, std::string> fields;
  std::istringstream lines(DumpArgs(args));
  for (std::string line; std::getline(lines, line);) {
    // The first colon and blank end the name, so a value that holds ": " itself stays whole.
    const size_t colon = line.find(": ");
    // rfind from position 0 is a prefix test. Requiring the two blanks skips the "Args{" and "}"
    // lines that frame the dump.
    if (line.rfind("  ", 0) == 0 && colon != std::string::npos) {
      // For "  Name: value" the colon is at index 6: the name is the 4 characters from index 2,
      // and the value starts at index 8.
      fields[line.substr(2, colon - 2)] = line.substr(colon + 2);
    }
  }
  return fields;
}

TEST(ParseArgs, TheTableCoversEveryFieldOnce) {
  // Setting each option on its own, next to what it needs, must change exactly its own field
  // of the dump.
  std::vector<std::string> changed;
  // Driven by the table itself, so a new option is tried without being listed here. It then needs
  // an entry in `needed` if it cannot stand alone, and one in `forms` if the value for its kind
  // does not suit it.
  for (const OptionRow& opt : OptionTable()) {
    SCOPED_TRACE(opt.long_name);
    std::vector<std::string> needed;
    // The companions go into the parse that serves as the base as well as into the one under test,
    // so their own fields are equal on both sides and drop out of the comparison.
    if (opt.long_name == "wait") needed = {"-s", "TERM"};
    if (opt.long_name == "escalate") needed = {"-s", "TERM", "--wait", "1s"};
    if (opt.long_name == "nslist") needed = {"--ns", "1"};
    if (opt.long_name == "no-headers") needed = {"--list"};
    if (opt.long_name == "echo") needed = {"-s", "TERM"};
    if (opt.long_name == "delimiter") needed = {"--pids"};
    if (opt.long_name == "escalate-wait")
      needed = {"-s", "TERM", "--wait", "1s", "--escalate", "9"};
    // Values of a form of their own.
    const std::map<std::string_view, std::string> forms = {
        {"terminal", "pts/1"}, {"uid", "0"},  {"ruid", "0"},    {"gid", "0"},
        {"state", "R"},        {"unit", "x"}, {"nslist", "net"}};
    // Picks a word that the option accepts and that changes its field. An empty result means that
    // the option is a flag and takes no word at all.
    auto value_of = [&]() -> std::optional<std::string> {
      // Looked up before the kind, because these options share a kind with others but check their
      // text more closely: --state, for one, takes only state letters and would refuse the "/r"
      // used for plain texts.
      if (auto form = forms.find(opt.long_name); form != forms.end()) return form->second;
      switch (opt.kind) {
        case ValueKind::kFlag:
          return std::nullopt;
        case ValueKind::kChoice:
          return "json";
        case ValueKind::kText:
        case ValueKind::kTextList:
          return "/r";
        case ValueKind::kDuration:
        case ValueKind::kPositiveDuration:
          return "5s";
        case ValueKind::kRegex:
          return "x";
        case ValueKind::kSignal:
        case ValueKind::kSendableSignal:
          return "HUP";
        default:
          // Serves the numeric kinds. As a mode it is 7, which differs from the default 0640, so
          // the field visibly changes.
          return "7";
      }
    };
    std::vector<std::string> words = needed;
    words.push_back("--" + std::string(opt.long_name));
    if (std::optional<std::string> v = value_of()) words.push_back(*v);
    // The record to compare with: the companions alone, or no words at all for an option that
    // needs none.
    const Parsed base = Parse(needed);
    const Parsed p = Parse(words);
    ASSERT_FALSE(base.outcome.error) << base.outcome.error->message;
    ASSERT_FALSE(p.outcome.error) << p.outcome.error->message;
    const auto before = DumpFields(base.args());
    const auto after = DumpFields(p.args());
    std::vector<std::string> differing;
    // Finds fields whose value changed and fields that are new. New ones occur because the dump
    // leaves out the follow-up and selection fields while they are absent.
    for (const auto& [name, value] : after) {
      const auto it = before.find(name);
      if (it == before.end() || it->second != value) differing.push_back(name);
    }
    // The other direction: a field that was in the first dump and is gone from the second also
    // counts as changed, and the loop above cannot see it.
    for (const auto& [name, value] : before) {
      if (!after.contains(name)) differing.push_back(name);
    }
    // One name, and the one the table states for the option. Storing a value in a neighbour's
    // field, or in two fields, fails here.
    EXPECT_EQ(differing, std::vector<std::string>{std::string(opt.field_name)});
    changed.push_back(std::string(opt.field_name));
  }
  // One entry per row of the table, so this is the number of options. Adding or removing one means
  // changing it, which is a prompt to look at the other tables in these tests too.
  EXPECT_EQ(changed.size(), 51u);
}

TEST(ParseArgs, FollowUpOptions) {
  // Comparing with the optional also fails when no wait was stored, so no separate test for
  // presence is needed.
  auto wait_is = [](Duration want) {
    return [want](const ParseOutcome& o) { EXPECT_EQ(o.args.Wait, want); };
  };
  // clang-format off
  ExpectSuccesses({
      {{"-s", "TERM", "--wait", "30s"}, {}, wait_is(std::chrono::seconds(30))},
      {{"-s", "TERM", "--wait=1.5m"}, {}, wait_is(std::chrono::seconds(90))},
      {{"--wait", "1ns"}, {"VANTREL_SIG=TERM"}, wait_is(std::chrono::nanoseconds(1))},
      {{"-s", "TERM"}, {"VANTREL_WAIT=2m"}, wait_is(std::chrono::minutes(2))},
      {{"-s", "TERM", "--wait", "5s"}, {"VANTREL_WAIT=-1s"}, wait_is(std::chrono::seconds(5))},
      {{"-s", "TERM", "--wait", "1s", "--escalate", "SIGKILL"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Escalate->ToNative(), 9); }},
      {{"-s", "TERM", "--wait", "1s", "--escalate", std::to_string(SIGRTMAX)}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Escalate->ToNative(), SIGRTMAX); }},
      {{}, {"VANTREL_SIG=15", "VANTREL_WAIT=10s", "VANTREL_ESCALATE=9"},
       [](const ParseOutcome& o) {
         EXPECT_EQ(o.args.Signal->ToNative(), 15);
         EXPECT_EQ(o.args.Wait, std::chrono::seconds(10));
         EXPECT_EQ(o.args.Escalate->ToNative(), 9);
       }},
      {{"--reviewed", "/var/tmp/r.json"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Reviewed, "/var/tmp/r.json"); }},
      {{}, {"VANTREL_REVIEWED=~/r.yml"},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Reviewed, "~/r.yml"); }},
      {{"--reviewed=a.toml"}, {"VANTREL_REVIEWED=b.toml"},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Reviewed, "a.toml"); }},
      // Without them, they stay absent.
      {{"-s", "TERM"}, {},
       [](const ParseOutcome& o) {
         EXPECT_FALSE(o.args.Wait || o.args.Escalate || o.args.Reviewed);
       }},
  });
  // A wait without a signal waits for the selected processes and signals nothing.
  ExpectSuccesses({
      {{"--wait", "30s"}, {},
       [](const ParseOutcome& o) {
         EXPECT_EQ(o.args.Wait, std::chrono::seconds(30));
         // Both must be absent: a wait must not bring in a default signal, or a run meant to watch
         // processes would end them.
         EXPECT_FALSE(o.args.Signal || o.args.Escalate);
       }},
      {{}, {"VANTREL_WAIT=30s"}, wait_is(std::chrono::seconds(30))},
      // The escalation's own wait, from the command line or the environment.
      {{"-s", "TERM", "--wait", "30s", "--escalate", "KILL", "--escalate-wait", "5s"}, {},
       [](const ParseOutcome& o) {
         // The two waits are stored apart, and --escalate-wait does not replace the first. Without
         // it the field stays absent; it is not filled in from --wait.
         EXPECT_EQ(o.args.Wait, std::chrono::seconds(30));
         EXPECT_EQ(o.args.EscalateWait, std::chrono::seconds(5));
       }},
      {{"-s", "TERM", "--wait", "30s", "--escalate", "KILL"}, {"VANTREL_ESCALATE_WAIT=2s"},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.EscalateWait, std::chrono::seconds(2)); }},
      {{"-s", "TERM", "--wait", "30s", "--escalate", "KILL"}, {},
       [](const ParseOutcome& o) { EXPECT_FALSE(o.args.EscalateWait); }},
  });
  // `--escalate KILL` alone lacks both a wait and a signal, and the wait is the one named. The
  // message about the signal appears once --wait is there.
  const std::string escalate_needs_wait = "flag `--escalate' needs flag `--wait'";
  const std::string escalate_needs_signal = "flag `--escalate' needs flag `-s, --signal'";
  const std::string escalate_wait_needs_escalate =
      "flag `--escalate-wait' needs flag `--escalate'";
  // Conversions come first, so `--escalate NOPE` is reported for its value although its companions
  // are missing too. Both waits must be longer than zero, from a variable as well, unlike the
  // ages, which may be zero or negative. --escalate takes 1 up to SIGRTMAX and refuses 0, -9 and
  // SIGRTMAX + 1. The bound is put into the expected text at run time, as the C library may work
  // SIGRTMAX out by a call.
  ExpectFailures({
      {{"--escalate", "KILL"}, {}, K::kMissingCompanion, escalate_needs_wait},
      {{"-s", "TERM", "--escalate", "KILL"}, {}, K::kMissingCompanion, escalate_needs_wait},
      {{"-s", "TERM"}, {"VANTREL_ESCALATE=KILL"}, K::kMissingCompanion, escalate_needs_wait},
      // A wait alone sends no signal, so it has none to escalate from.
      {{"--wait", "1s", "--escalate", "KILL"}, {}, K::kMissingCompanion, escalate_needs_signal},
      {{"-s", "TERM", "--wait", "1s", "--escalate-wait", "5s"}, {}, K::kMissingCompanion,
       escalate_wait_needs_escalate},
      {{"-s", "TERM", "--wait", "1s"}, {"VANTREL_ESCALATE_WAIT=5s"}, K::kMissingCompanion,
       escalate_wait_needs_escalate},
      {{"-s", "TERM", "--wait", "1s", "--escalate", "KILL", "--escalate-wait", "0"}, {},
       K::kConversion,
       "invalid argument for flag `--escalate-wait' (expected a positive duration such as 30s): "
       "duration \"0\" is not longer than zero"},
      {{"-s", "TERM", "--wait", "0"}, {}, K::kConversion,
       "invalid argument for flag `--wait' (expected a positive duration such as 30s): duration "
       "\"0\" is not longer than zero"},
      {{"-s", "TERM", "--wait", "-5s"}, {}, K::kConversion,
       "invalid argument for flag `--wait' (expected a positive duration such as 30s): duration "
       "\"-5s\" is not longer than zero"},
      {{"-s", "TERM"}, {"VANTREL_WAIT=0s"}, K::kConversion,
       "invalid argument for flag `--wait' (expected a positive duration such as 30s): duration "
       "\"0s\" is not longer than zero"},
      {{"-s", "TERM", "--wait", "30"}, {}, K::kConversion,
       "invalid argument for flag `--wait' (expected a positive duration such as 30s): missing "
       "unit in duration \"30\": the units are ns, us, ms, s, m and h, as in 90s, 1.5h or "
       "2h45m"},
      {{"-s", "TERM", "--wait", "1s", "--escalate", "NOPE"}, {}, K::kConversion,
       "invalid argument for flag `--escalate' (expected a signal name or number): signal "
       "number: parsing \"NOPE\": invalid syntax"},
      // The escalation must be a signal the system can send, known before anything waits.
      {{"-s", "TERM", "--wait", "1s", "--escalate", "0"}, {}, K::kConversion,
       "invalid argument for flag `--escalate' (expected a signal name or number): signal 0 is "
       "not one this system can send (1 to " + std::to_string(SIGRTMAX) + ")"},
      {{"-s", "TERM", "--wait", "1s", "--escalate", std::to_string(SIGRTMAX + 1)}, {},
       K::kConversion,
       "invalid argument for flag `--escalate' (expected a signal name or number): signal " +
           std::to_string(SIGRTMAX + 1) + " is not one this system can send (1 to " +
           std::to_string(SIGRTMAX) + ")"},
      {{"-s", "TERM", "--wait", "1s"}, {"VANTREL_ESCALATE=-9"}, K::kConversion,
       "invalid argument for flag `--escalate' (expected a signal name or number): signal -9 is "
       "not one this system can send (1 to " + std::to_string(SIGRTMAX) + ")"},
      {{"--wait"}, {}, K::kExpectedArgument, "expected argument for flag `--wait'"},
      {{"--reviewed", "-s"}, {}, K::kExpectedArgument,
       "expected argument for flag `--reviewed', but got option `-s'"},
      // A conversion failure is reported before a missing companion.
      {{"--escalate", "NOPE"}, {}, K::kConversion,
       "invalid argument for flag `--escalate' (expected a signal name or number): signal "
       "number: parsing \"NOPE\": invalid syntax"},
  });
  // clang-format on
}

// The selection options: values kept as given (the report shows them so), every occurrence
// of a list appended in order, and only --require-match read from the environment.
TEST(ParseArgs, SelectionOptions) {
  using Ints = std::vector<int32_t>;
  using Texts = std::vector<std::string>;
  // clang-format off
  ExpectSuccesses({
      {{"--parent", "11", "--parent=0", "--parent", "0x10"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Parent, (Ints{11, 0, 16})); }},
      {{"--tree=1", "--tree", "4194304"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Tree, (Ints{1, 4194304})); }},
      {{"--pgroup", "0", "--session", "0", "--session", "+12"}, {},
       [](const ParseOutcome& o) {
         // 0 is kept as the number given; the parse does not replace it with the group of the
         // running program.
         EXPECT_EQ(o.args.Pgroup, (Ints{0}));
         EXPECT_EQ(o.args.Session, (Ints{0, 12}));
       }},
      {{"--terminal", "/dev/pts/3", "--terminal=tty02", "--terminal", "136:3"}, {},
       [](const ParseOutcome& o) {
         // Each form is checked but stored as written: "tty02" keeps its zero and "136:3" is not
         // turned into a path.
         EXPECT_EQ(o.args.Terminal, (Texts{"/dev/pts/3", "tty02", "136:3"}));
       }},
      {{"--uid", "alice", "--uid", "0", "--ruid=bob", "--gid", "staff", "--gid", "alice",
        "--gid", "4294967294"}, {},
       [](const ParseOutcome& o) {
         // The name is looked up so that an unknown one fails, but the record keeps "alice" and
         // not 1000.
         EXPECT_EQ(o.args.Uid, (Texts{"alice", "0"}));
         EXPECT_EQ(o.args.Ruid, (Texts{"bob"}));
         // 4294967294 is 2^32 - 2, the largest ID accepted. The next value is the one system calls
         // such as chown read as "no change", so it names no account.
         EXPECT_EQ(o.args.Gid, (Texts{"staff", "alice", "4294967294"}));
       }},
      // A number is an ID whether or not an account has it.
      {{"--uid", "54321"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Uid, (Texts{"54321"})); }},
      {{"--state", "S", "--state=DZ"}, {},  // the last occurrence wins
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.State, "DZ"); }},
      {{"--cgroup", "^/system\\.slice/"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Cgroup->String(), "^/system\\.slice/"); }},
      {{"--unit", "nginx", "--unit", "session-3.scope"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Unit, (Texts{"nginx", "session-3.scope"})); }},
      {{"--ns", "1", "--nslist", "net,pid,net"}, {},
       [](const ParseOutcome& o) {
         EXPECT_EQ(o.args.Ns, 1);
         // The duplicate "net" stays: the list is checked name by name and then kept as the text
         // that was given.
         EXPECT_EQ(o.args.NsList, "net,pid,net");
       }},
      {{"--ns=300"}, {},
       [](const ParseOutcome& o) {
         EXPECT_EQ(o.args.Ns, 300);
         EXPECT_FALSE(o.args.NsList);
         EXPECT_FALSE(o.args.NsFile);
       }},
      // 0 is the program's own namespaces; a value with a "/" is a namespace file, and the
      // last value given counts, whichever form it has.
      {{"--ns", "0"}, {}, [](const ParseOutcome& o) { EXPECT_EQ(o.args.Ns, 0); }},
      {{"--ns", "7", "--ns", "/run/netns/blue"}, {},
       [](const ParseOutcome& o) {
         // One option fills two fields, the number or the file, and a later occurrence clears the
         // other one. If it did not, code reading the record would find both and could not tell
         // which was given last.
         EXPECT_FALSE(o.args.Ns);
         EXPECT_EQ(o.args.NsFile, "/run/netns/blue");
       }},
      {{"--ns=./ns/net", "--ns", "12"}, {},
       [](const ParseOutcome& o) {
         EXPECT_EQ(o.args.Ns, 12);
         EXPECT_FALSE(o.args.NsFile);
       }},
      {{"--newest"}, {},
       [](const ParseOutcome& o) { EXPECT_TRUE(o.args.Newest && !o.args.Oldest); }},
      {{"--oldest"}, {},
       [](const ParseOutcome& o) { EXPECT_TRUE(o.args.Oldest && !o.args.Newest); }},
      {{"--pidfile", "/run/a.pid", "--pidfile=~/b.pid"}, {},
       [](const ParseOutcome& o) { EXPECT_EQ(o.args.Pidfile, (Texts{"/run/a.pid", "~/b.pid"})); }},
      {{"--require-match"}, {}, [](const ParseOutcome& o) { EXPECT_TRUE(o.args.RequireMatch); }},
      {{}, {"VANTREL_REQUIRE_MATCH="},
       [](const ParseOutcome& o) { EXPECT_TRUE(o.args.RequireMatch); }},
      {{}, {"VANTREL_REQUIRE_MATCH=false"},
       [](const ParseOutcome& o) { EXPECT_FALSE(o.args.RequireMatch); }},
      // Selectors take no environment variable.
      {{}, {"VANTREL_PARENT=1", "VANTREL_UID=0", "VANTREL_NEWEST=1", "VANTREL_PIDFILE=/x"},
       [](const ParseOutcome& o) {
         // The values in these variables would be valid on the command line, so their absence
         // shows that the variables were not read, not that they failed to convert.
         EXPECT_FALSE(o.args.Parent || o.args.Uid || o.args.Newest || o.args.Pidfile);
       }},
  });
  // clang-format on
}

TEST(ParseArgs, SelectionOptionFailures) {
  // Builds the message for options that have a long name only, given without its dashes;
  // `expected` is the option's own phrase, which differs even between options that take the same
  // kind of number, such as --parent and --pgroup.
  auto conversion = [](std::string flag, std::string expected, std::string cause) {
    return "invalid argument for flag `--" + flag + "' (expected " + expected + "): " + cause;
  };
  // Ends both failures of --state. Case matters in it, since T and t as well as X and x are
  // separate letters. For "DQ" the cause names "Q" alone, as D is valid.
  const std::string states = "; expected one or more of the letters R S D Z T t W X x K P I";
  // clang-format off
  ExpectFailures({
      {{"--parent", "init"}, {}, K::kConversion,
       conversion("parent", "a PID", "parseInt: parsing \"init\": invalid syntax")},
      {{"--parent", "-1"}, {}, K::kConversion,
       conversion("parent", "a PID", "PID -1 is out of range (0 to 4194304)")},
      {{"--pgroup=4194305"}, {}, K::kConversion,
       conversion("pgroup", "a process group ID", "PID 4194305 is out of range (0 to 4194304)")},
      {{"--session", "11,12"}, {}, K::kConversion,
       conversion("session", "a session ID", "parseInt: parsing \"11,12\": invalid syntax; repeat "
                  "--session once per PID, as in --session 11 --session 12")},
      {{"--tree", "0"}, {}, K::kConversion,
       conversion("tree", "a PID", "PID 0 is out of range (1 to 4194304)")},
      {{"--ns", "-7"}, {}, K::kConversion,
       conversion("ns", "a PID or a namespace file such as /run/netns/NAME",
                  "PID -7 is out of range (0 to 4194304)")},
      {{"--ns", "netns"}, {}, K::kConversion,
       conversion("ns", "a PID or a namespace file such as /run/netns/NAME",
                  "parseInt: parsing \"netns\": invalid syntax")},
      {{"--terminal", "pts/x"}, {}, K::kConversion,
       conversion("terminal", "a terminal such as pts/3", "terminal: parsing \"pts/x\": expected "
                  "pts/N, ttyN (N below 64), ttySN, one of them after /dev/, or MAJOR:MINOR")},
      {{"--uid", "nobody-here"}, {}, K::kConversion,
       conversion("uid", "a user ID or name", "user ID: parsing \"nobody-here\": no such user; "
                  "expected a number from 0 to 4294967294 or an account name")},
      // A group's name is no account's, nor the other way round.
      {{"--ruid", "staff"}, {}, K::kConversion,
       conversion("ruid", "a user ID or name", "user ID: parsing \"staff\": no such user; "
                  "expected a number from 0 to 4294967294 or an account name")},
      {{"--gid", "bob"}, {}, K::kConversion,
       conversion("gid", "a group ID or name", "group ID: parsing \"bob\": no such group; "
                  "expected a number from 0 to 4294967294 or a group name")},
      {{"--uid="}, {}, K::kConversion,
       conversion("uid", "a user ID or name", "user ID: parsing \"\": empty; expected a number "
                  "from 0 to 4294967294 or an account name")},
      {{"--state", "DQ"}, {}, K::kConversion,
       conversion("state", "run state letters such as DZ",
                  "state: parsing \"DQ\": unknown state letter \"Q\"" + states)},
      {{"--state="}, {}, K::kConversion,
       conversion("state", "run state letters such as DZ",
                  "state: parsing \"\": no state letter" + states)},
      {{"--unit", "system.slice/x"}, {}, K::kConversion,
       conversion("unit", "a unit name such as nginx.service", "unit: parsing \"system.slice/x\": "
                  "expected a unit name such as nginx.service, session-3.scope or nginx (a name "
                  "without .service, .scope or .socket means .service)")},
      {{"--ns", "1", "--nslist", "net,time"}, {}, K::kConversion,
       conversion("nslist", "namespace names such as net,pid", "namespace list: parsing "
                  "\"net,time\": unknown namespace \"time\"; expected a comma-separated list of "
                  "pid, mnt, net, ipc, uts, user, cgroup")},
      {{"--cgroup", "("}, {}, K::kConversion,
       conversion("cgroup", "a regular expression", "error parsing regexp: missing ): (")},
      {{"--nslist", "net"}, {}, K::kMissingCompanion, "flag `--nslist' needs flag `--ns'"},
      {{"--ns", "/run/netns/blue", "--nslist", "net"}, {}, K::kConflict,
       "flag `--nslist' cannot be used with a namespace file: `--ns' compares the one namespace "
       "that the file is"},
      {{"--newest", "--oldest"}, {}, K::kConflict,
       "flag `--newest' cannot be used with flag `--oldest'"},
      {{"--newest=1"}, {}, K::kBoolFlagValue, "bool flag `--newest' cannot have an argument"},
      {{"--pidfile"}, {}, K::kExpectedArgument, "expected argument for flag `--pidfile'"},
      {{}, {"VANTREL_REQUIRE_MATCH=yes"}, K::kConversion,
       conversion("require-match", "true or false", "parseBool: parsing \"yes\": invalid syntax")},
  });
  // clang-format on
}

TEST(ParseArgs, DisplayOptions) {
  // Takes the four flags in the order list, no_headers, count, echo. Each row states all of them,
  // so a flag that switched on another one would be caught.
  auto shows = [](bool list, bool no_headers, bool count, bool echo) {
    return [=](const ParseOutcome& o) {
      EXPECT_EQ(o.args.List, list);
      EXPECT_EQ(o.args.NoHeaders, no_headers);
      EXPECT_EQ(o.args.Count, count);
      EXPECT_EQ(o.args.Echo, echo);
    };
  };
  // --no-headers may stand before --list, so companions are checked once all words are read. In
  // the row with VANTREL_SIG=TERM the variable supplies the signal that --echo needs. A format
  // together with -o is accepted, because the report then goes to the file.
  ExpectSuccesses({
      {{}, {}, shows(false, false, false, false)},
      {{"--list"}, {}, shows(true, false, false, false)},
      {{"--list", "--no-headers"}, {}, shows(true, true, false, false)},
      {{"--no-headers", "--list"}, {}, shows(true, true, false, false)},
      {{"--count"}, {}, shows(false, false, true, false)},
      {{"-s", "TERM", "--echo"}, {}, shows(false, false, false, true)},
      {{"--echo"}, {"VANTREL_SIG=TERM"}, shows(false, false, false, true)},
      // Together, and with a report that has a file of its own.
      {{"--list", "--count", "-s", "TERM", "--echo", "--wait", "1s"},
       {},
       shows(true, false, true, true)},
      {{"--list", "-f", "json", "-o", "/tmp/r.json"}, {}, shows(true, false, false, false)},
      {{"--count", "-o", "/tmp/r.json"}, {"VANTREL_FMT=yml"}, shows(false, false, true, false)},
      // -o without -f writes no report: standard output is the display's alone.
      {{"--count", "-o", "/tmp/r.json"}, {}, shows(false, false, true, false)},
  });
  // The conflict names the display flag first and then the way out. It is expected whenever a
  // format is set and -o is not, whether the format came from -f or from VANTREL_FMT.
  const auto to_stdout = [](const std::string& flag) {
    return "flag `" + flag +
           "' writes to standard output, where the report of flag `-f, "
           "--out-format' goes too: give the report a file with `-o, --out'";
  };
  // `--echo --wait 1s` still lacks a signal, since a wait alone sends none. With --echo, --count
  // and --list all in conflict the message names --list, though it was typed last of the three, so
  // the order of the words does not decide it.
  ExpectFailures({
      {{"--no-headers"}, {}, K::kMissingCompanion, "flag `--no-headers' needs flag `--list'"},
      {{"--echo"}, {}, K::kMissingCompanion, "flag `--echo' needs flag `-s, --signal'"},
      {{"--echo", "--wait", "1s"},
       {},
       K::kMissingCompanion,
       "flag `--echo' needs flag `-s, --signal'"},
      {{"--list", "-f", "json"}, {}, K::kConflict, to_stdout("--list")},
      {{"--count", "-fcjson"}, {}, K::kConflict, to_stdout("--count")},
      {{"-s", "TERM", "--echo", "-f", "yml"}, {}, K::kConflict, to_stdout("--echo")},
      {{"--count"}, {"VANTREL_FMT=json"}, K::kConflict, to_stdout("--count")},
      {{"--echo", "--count", "--list", "-s", "TERM", "-f", "toml"},
       {},
       K::kConflict,
       to_stdout("--list")},
      {{"--list=1"}, {}, K::kBoolFlagValue, "bool flag `--list' cannot have an argument"},
  });
  // They have no environment variables: a variable of that name changes nothing.
  Parsed p = Parse({}, {"VANTREL_LIST=1", "VANTREL_COUNT=1", "VANTREL_ECHO=1", "VANTREL_PIDS=1",
                        "VANTREL_DELIMITER=,"});
  // Fatal, because the record read below has no meaning after a failure. "VANTREL_DELIMITER=,"
  // would also fail for want of --pids if it were read.
  ASSERT_FALSE(p.outcome.error);
  EXPECT_FALSE(p.outcome.args.List || p.outcome.args.Count || p.outcome.args.Echo ||
               p.outcome.args.Pids || p.outcome.args.Delimiter);
}

// --pids and its delimiter: any text, the empty one and a quoted one with escapes included;
// the delimiter only with --pids, and --pids not beside a report on standard output.
TEST(ParseArgs, PidsAndDelimiter) {
  // Tells an absent delimiter from an empty one: nullopt means the option was not given, "" that
  // the PIDs are to be joined with nothing between them.
  auto pids_with = [](std::optional<std::string> delimiter) {
    return [delimiter](const ParseOutcome& o) {
      EXPECT_TRUE(o.args.Pids);
      EXPECT_EQ(o.args.Delimiter, delimiter);
    };
  };
  // The delimiter may come before --pids. The quoted "\t" arrives as a backslash and a t and is
  // turned into a real tab by the parse, and " -p " is accepted as a value because it starts with
  // a blank and not with a dash.
  ExpectSuccesses({
      {{"--pids"}, {}, pids_with(std::nullopt)},
      {{"--pids", "--delimiter", ","}, {}, pids_with(",")},
      {{"--delimiter=", "--pids"}, {}, pids_with("")},
      {{"--pids", "--delimiter", "\"\\t\""}, {}, pids_with("\t")},
      {{"--pids", "--delimiter", " -p "}, {}, pids_with(" -p ")},
      {{"--pids", "-f", "json", "-o", "/tmp/r.json"}, {}, pids_with(std::nullopt)},
  });
  // An option at the end of the line has no next word to take, so `--delimiter` fails there; an
  // empty delimiter has to be written as `--delimiter=` or as a quoted empty text.
  ExpectFailures({
      {{"--delimiter", ","}, {}, K::kMissingCompanion, "flag `--delimiter' needs flag `--pids'"},
      {{"--pids", "-f", "json"},
       {},
       K::kConflict,
       "flag `--pids' writes to standard output, where the report of flag `-f, --out-format' "
       "goes too: give the report a file with `-o, --out'"},
      {{"--pids", "--delimiter"},
       {},
       K::kExpectedArgument,
       "expected argument for flag `--delimiter'"},
  });
}

// Arbitrary words never crash or hang the parse, and what it prints always matches what it
// returns.
TEST(ParseArgs, ArbitraryWordsKeepTheOutputContract) {
  // Fragments that join into nearly valid options, such as "--" + "pid" + "=" + "1". A single
  // quote mark, a backslash and the byte FF, which is not UTF-8, reach the literal and message
  // code. None holds a newline, which the last check of the loop depends on.
  const std::vector<std::string> pieces = {
      "-",        "--",    "---",  "=",   "\"",     "\\",    "d",    "f",    "h",    "p",
      "s",        "o",     "a",    "x",   "0x",     "-1",    "json", "TERM", "\xFF", "\xC3\xA9",
      "out-mode", "debug", "help", "pid", "signal", "\"a\"", "_",    "1",    "9"};
  // One good entry among values that fail to convert, an entry with an empty name and one with no
  // "=" at all.
  const std::vector<std::string> env_pool = {"VANTREL_FMT=xml",
                                             "VANTREL_DEBUG=maybe",
                                             "VANTREL_SIG=",
                                             "VANTREL_AGE_MIN=3",
                                             "=",
                                             "VANTREL_FLTR_CMD=(",
                                             "garbage"};
  // A fixed seed, and an engine whose sequence the C++ standard lays down, so a failing round
  // comes up again on each run. The plain remainders below keep that property, whereas the
  // standard distributions may give other numbers with another library.
  std::mt19937 rng(20240611);
  for (int round = 0; round < 3000; ++round) {
    // ParseArgs is called directly here, so the program's name has to be put in front by hand.
    std::vector<std::string> words = {"prog"};
    // From 0 to 5 words, so the run without any words occurs too. Each word then has 1 to 4
    // fragments and is never empty.
    const int count = static_cast<int>(rng() % 6);
    for (int i = 0; i < count; ++i) {
      std::string w;
      const int parts = 1 + static_cast<int>(rng() % 4);
      for (int k = 0; k < parts; ++k) w += pieces[rng() % pieces.size()];
      words.push_back(w);
    }
    std::vector<std::string> env;
    // About one round in three has a variable. The other rounds run without any, so the outcome
    // there depends on the words alone.
    if (rng() % 3 == 0) env.push_back(env_pool[rng() % env_pool.size()]);
    SCOPED_TRACE(Join(words) + " env " + Join(env));
    std::ostringstream out, err;
    // Goes through the overload without an account database, which the other tests do not call.
    // The width runs from 0 to 199, so the help screen is also laid out for terminals of very few
    // columns.
    ParseOutcome o = ParseArgs(words, env, static_cast<int>(rng() % 200), out, err);
    if (!o.error) {
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), "");
    } else if (o.error->kind == K::kHelp) {
      // The message of a help failure is the screen itself, with its own final newline; one more
      // follows in print.
      EXPECT_EQ(out.str(), o.error->message + "\n");
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_EQ(out.str(), "");
      EXPECT_EQ(err.str(), o.error->message + "\n");
      // Any failure other than help has a message of one line, so a log that reads line by line
      // gets it whole.
      EXPECT_EQ(o.error->message.find('\n'), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vantrel
