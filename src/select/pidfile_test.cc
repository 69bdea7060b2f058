/*
 * Runs tables of file contents and of UID triples through the pidfile parser and the ownership
 * rule. Each row sets a trace with its input or name, so that a failed expectation tells which row
 * it came from. Errors are compared as whole texts, so a change to the parser's wording, quoting
 * or cut length has to be made here as well.
 */
#include "select/pidfile.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

// The rows cover both ends of the range, 1 and 4194304, and blanks on either side of the digits.
// "0042" gives 42: leading zeros neither fail nor switch to octal.
TEST(ParsePidfile, ThePidOnTheFirstLine) {
  const struct {
    std::string content;
    int32_t pid;
  } cases[] = {
      {"1234\n", 1234},
      {"1234", 1234},
      {"  1234 \t\n", 1234},
      {"1234\r\n", 1234},
      {"1\n", 1},
      {"4194304\n", 4194304},
      {"0042\n", 42},
      {"1234\n/var/lib/db\n5432\n", 1234},  // more data after the PID's line
      {"1234\ngarbage\0\n", 1234},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    Result<int32_t> r = ParsePidfile(c.content);
    // The assertion leaves the test at the first row that fails to parse, so `*r` below is read
    // only from a result that holds a PID.
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.pid);
  }
}

// The suffix of each expected text shows which check refused the line. "-1" is a number with a
// sign and so out of range, while "-" and "--5" are no numbers at all, since at most one sign is
// taken off and only when something follows it.
TEST(ParsePidfile, FailuresSayWhatIsWrong) {
  constexpr char kRange[] = ": PID out of range (1 to 4194304)";
  constexpr char kSyntax[] = ": expected a decimal PID";
  // The range check already stops at the seventh 7 (7777777 is above 4194304), yet the message
  // quotes 64 of them, because it is built from the line and not from the digits read. With "x" in
  // front, the 64 bytes are the "x" and 63 sevens.
  const std::string long_line(1000, '7');
  const struct {
    std::string content, error;
  } cases[] = {
      {"", "pidfile: no PID on the first line"},
      {"\n", "pidfile: no PID on the first line"},
      {" \t\r\n1234\n", "pidfile: no PID on the first line"},
      {"\n1234\n", "pidfile: no PID on the first line"},
      {"0\n", std::string(R"(pidfile: parsing "0")") + kRange},
      {"000\n", std::string(R"(pidfile: parsing "000")") + kRange},
      {"-1\n", std::string(R"(pidfile: parsing "-1")") + kRange},
      {"-4194304\n", std::string(R"(pidfile: parsing "-4194304")") + kRange},
      {"4194305\n", std::string(R"(pidfile: parsing "4194305")") + kRange},
      {"2147483648\n", std::string(R"(pidfile: parsing "2147483648")") + kRange},
      {"99999999999999999999999\n",
       std::string(R"(pidfile: parsing "99999999999999999999999")") + kRange},
      {"+12\n", std::string(R"(pidfile: parsing "+12")") + kSyntax},
      {"-\n", std::string(R"(pidfile: parsing "-")") + kSyntax},
      {"--5\n", std::string(R"(pidfile: parsing "--5")") + kSyntax},
      {"12 34\n", std::string(R"(pidfile: parsing "12 34")") + kSyntax},
      {"12abc\n", std::string(R"(pidfile: parsing "12abc")") + kSyntax},
      {"0x10\n", std::string(R"(pidfile: parsing "0x10")") + kSyntax},
      {"1e3\n", std::string(R"(pidfile: parsing "1e3")") + kSyntax},
      {std::string("12\0\n", 4), std::string(R"(pidfile: parsing "12\x00")") + kSyntax},
      {"\x1b]0;owned\a\n", std::string(R"(pidfile: parsing "\x1b]0;owned\a")") + kSyntax},
      // A line without an end is quoted no further than 64 bytes.
      {long_line, "pidfile: parsing \"" + long_line.substr(0, 64) + "\" (cut)" + kRange},
      {"x" + long_line, "pidfile: parsing \"x" + long_line.substr(0, 63) + "\" (cut)" + kSyntax},
  };
  for (const auto& c : cases) {
    // Cut so that the rows of a thousand digits do not fill the failure output.
    SCOPED_TRACE(c.content.substr(0, 80));
    Result<int32_t> r = ParsePidfile(c.content);
    ASSERT_FALSE(r.ok()) << *r;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

// Another owner's pidfile names what that owner could signal herself: the kernel lets her
// signal a process whose real or saved UID is hers, whatever its effective UID.
TEST(PidfileMayName, RootsAnyOtherOwnersOwnOnly) {
  // The effective UID is no parameter, so a row about it can show only that the real and saved
  // UIDs decide: owner 1000 is accepted with 1000 and 0 in either order, and refused with 0 and 0.
  const struct {
    std::string name;
    uint32_t owner, ruid, suid;
    bool allowed;
  } cases[] = {
      {"root's pidfile, root's process", 0, 0, 0, true},
      {"root's pidfile, a service's process", 0, 113, 113, true},
      {"a service's own pidfile", 113, 113, 113, true},
      {"a user's pidfile, a setuid program the user started", 1000, 1000, 0, true},
      {"a user's pidfile, a process that kept her UID as its saved one", 1000, 0, 1000, true},
      {"a worker with her effective UID only, real and saved root's", 1000, 0, 0, false},
      {"a service's worker with its effective UID only", 113, 0, 0, false},
      {"a user's pidfile naming another user's process", 1000, 1001, 1001, false},
      {"a service's pidfile naming a user's process", 113, 1000, 1000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PidfileMayName(c.owner, c.ruid, c.suid), c.allowed);
  }
}

}  // namespace
}  // namespace vantrel
