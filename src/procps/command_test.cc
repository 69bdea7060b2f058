/*
 * Pins down the parser through tables: a case gives a tool and the words of a command line, and a
 * loop runs them through `ParseProcps`. One table holds lines that must parse, with a predicate on
 * the resulting command; another holds lines that must fail, with the exact message and whether
 * the usage text goes with it. Tool names and signal texts are tested directly on their own
 * functions. Failure output carries the words of the case, which is how a failing row is found.
 */
#include "procps/command.h"

#include <gtest/gtest.h>

#include <functional>

namespace vantrel {
namespace {

// Converts the C strings through the iterator pair of the vector's constructor, so that a table
// row can list its words bare.
std::vector<std::string> Words(std::initializer_list<const char*> w) {
  return {w.begin(), w.end()};
}

TEST(ProcpsTool, IsTheBaseNameOfTheProgramExactly) {
  EXPECT_EQ(ProcpsToolOf("pgrep"), ProcpsTool::kPgrep);
  EXPECT_EQ(ProcpsToolOf("/usr/lib/vantrel/procps/pkill"), ProcpsTool::kPkill);
  EXPECT_EQ(ProcpsToolOf("./pidwait"), ProcpsTool::kPidwait);
  // Near misses: the name must match as a whole, and "pgrep/" leaves nothing behind its last
  // slash.
  for (const char* other : {"vantrel", "/usr/bin/vantrel", "pgrep2", "xpkill", "pgrep/", ""}) {
    EXPECT_EQ(ProcpsToolOf(other), std::nullopt) << other;
  }
}

// Command lines that parse, and what each must set.
TEST(ProcpsParse, OptionsAsTheClassicToolsReadThem) {
  // `holds` checks just the fields a line is about. A default is checked where that is the point,
  // as `signal == 15` for "-f", which shows that the word was not taken for a signal.
  struct Case {
    ProcpsTool tool;
    std::vector<std::string> words;
    std::function<bool(const ProcpsCommand&)> holds;
  };
  // Word order matters for pkill, where a leading signal is sought in the first word alone.
  // "RTMIN+2" must come out as 34 + 2 = 36.
  const std::vector<Case> cases = {
      {ProcpsTool::kPgrep, Words({"-lf", "sleep"}),
       [](const auto& c) { return c.list_name && c.full && c.pattern == "sleep"; }},
      {ProcpsTool::kPgrep, Words({"sleep", "-x"}),  // the pattern may come first
       [](const auto& c) { return c.exact && c.pattern == "sleep"; }},
      {ProcpsTool::kPgrep, Words({"-d,", "x"}), [](const auto& c) { return c.delimiter == ","; }},
      {ProcpsTool::kPgrep, Words({"-d", "", "x"}),
       [](const auto& c) { return c.delimiter.empty(); }},
      {ProcpsTool::kPgrep, Words({"--delim=:", "x"}),
       [](const auto& c) { return c.delimiter == ":"; }},
      {ProcpsTool::kPgrep, Words({"--list-full", "x"}), [](const auto& c) { return c.list_full; }},
      {ProcpsTool::kPgrep, Words({"-P", "1,2", "-P3"}),
       [](const auto& c) {
         // No pattern may remain: "1,2" and the attached "3" were both taken as values, and they
         // add up in one list.
         return c.parent == std::vector<int32_t>{1, 2, 3} && !c.pattern;
       }},
      {ProcpsTool::kPgrep, Words({"-u", "root,1000", "-U", "0"}),
       [](const auto& c) {
         // IDs of users stay texts, digits included, unlike the numbers of -P.
         return c.euid == std::vector<std::string>{"root", "1000"} &&
                c.uid == std::vector<std::string>{"0"};
       }},
      {ProcpsTool::kPgrep, Words({"-r", "D,Z"}), [](const auto& c) { return c.runstates == "DZ"; }},
      {ProcpsTool::kPgrep, Words({"-s", "1,", "-u", ",0,,root"}),  // empty members: nothing
       [](const auto& c) {
         // The empty members of "1," and ",0,,root" are dropped from number lists and text lists
         // alike.
         return c.session == std::vector<int32_t>{1} &&
                c.euid == std::vector<std::string>{"0", "root"};
       }},
      {ProcpsTool::kPgrep, Words({"-O", "12abc"}), [](const auto& c) { return c.older == 12u; }},
      {ProcpsTool::kPgrep, Words({"--", "-x"}),  // after "--", a word is the pattern
       [](const auto& c) { return c.pattern == "-x" && !c.exact; }},
      {ProcpsTool::kPgrep, Words({"--ns", "1", "--nslist", "pid,net", "x"}),
       [](const auto& c) { return c.ns == 1 && c.nslist == "pid,net"; }},
      {ProcpsTool::kPkill, Words({"-HUP", "-x", "sshd"}),
       [](const auto& c) { return c.signal == 1 && c.exact; }},
      {ProcpsTool::kPkill, Words({"-9", "x"}), [](const auto& c) { return c.signal == 9; }},
      {ProcpsTool::kPkill, Words({"-sigusr1", "x"}), [](const auto& c) { return c.signal == 10; }},
      {ProcpsTool::kPkill, Words({"--signal", "KILL", "x"}),
       [](const auto& c) { return c.signal == 9; }},
      {ProcpsTool::kPkill, Words({"--signal=RTMIN+2", "x"}),
       [](const auto& c) { return c.signal == 36; }},
      {ProcpsTool::kPkill, Words({"-f", "x"}),  // a first word that is no signal is an option
       [](const auto& c) { return c.full && c.signal == 15; }},
      {ProcpsTool::kPkill, Words({"-e", "-c", "x"}),
       [](const auto& c) { return c.echo && c.count; }},
      {ProcpsTool::kPidwait, Words({"-e", "-F", "/run/x.pid"}),
       [](const auto& c) { return c.echo && c.pidfile == "/run/x.pid"; }},
  };
  for (const Case& c : cases) {
    ProcpsParse p = ParseProcps(c.tool, c.words);
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    // Ends the whole test at the first line that does not parse; the message is built only on
    // failure, when `*p.error` has a value.
    ASSERT_FALSE(p.error) << shown << ": " << *p.error;
    EXPECT_TRUE(c.holds(p.command)) << shown;
  }
}

// Syntax errors: status 2, with the usage text for an option the tool does not know.
TEST(ProcpsParse, SyntaxErrors) {
  struct Case {
    ProcpsTool tool;
    std::vector<std::string> words;
    std::string message;
    bool usage;
  };
  // Some rows pin down a border between tools or an order: -e is unknown to pgrep but not to
  // pkill, "-x -HUP" fails at H because only the first word may be a signal, and the candidates of
  // "--li" come in table order.
  const std::vector<Case> cases = {
      {ProcpsTool::kPgrep, {}, "no matching criteria specified", false},
      {ProcpsTool::kPgrep, Words({"-l"}), "no matching criteria specified", false},
      {ProcpsTool::kPgrep, Words({"a", "b"}), "only one pattern can be provided", false},
      {ProcpsTool::kPgrep, Words({"-P", "abc"}), "not a number: abc", false},
      {ProcpsTool::kPgrep, Words({"-P", "1,-2"}), "not a number: -2", false},
      {ProcpsTool::kPgrep, Words({"-Z", "x"}), "invalid option -- 'Z'", true},
      {ProcpsTool::kPgrep, Words({"-P"}), "option requires an argument -- 'P'", true},
      {ProcpsTool::kPgrep, Words({"--li", "x"}),
       "option '--li' is ambiguous; possibilities: '--list-name' '--list-full' '--lightweight'",
       true},
      {ProcpsTool::kPgrep, Words({"--count=1", "x"}), "option '--count' doesn't allow an argument",
       true},
      {ProcpsTool::kPgrep, Words({"-e", "x"}), "invalid option -- 'e'", true},
      {ProcpsTool::kPgrep, Words({"-n", "-o", "x"}), "", true},
      {ProcpsTool::kPgrep, Words({"-P", "", "x"}), "", true},  // a list without members
      {ProcpsTool::kPgrep, Words({"-u", ",", "x"}), "", true},
      {ProcpsTool::kPgrep, Words({"-t", "", "x"}), "", true},
      {ProcpsTool::kPgrep, Words({"-v", "-n", "x"}), "", true},
      {ProcpsTool::kPgrep, Words({"-L", "x"}), "-L without -F makes no sense", false},
      {ProcpsTool::kPkill, Words({"-v", "x"}), "invalid option -- 'v'", true},
      {ProcpsTool::kPkill, Words({"-w", "x"}), "invalid option -- 'w'", true},
      {ProcpsTool::kPkill, Words({"-l", "x"}), "invalid option -- 'l'", true},
      {ProcpsTool::kPkill, Words({"--signal", "NOSUCH", "x"}), "Unknown signal \"NOSUCH\".", false},
      {ProcpsTool::kPkill, Words({"-x", "-HUP", "x"}), "invalid option -- 'H'", true},
      {ProcpsTool::kPidwait, Words({"-d,", "x"}), "invalid option -- 'd'", true},
  };
  for (const Case& c : cases) {
    ProcpsParse p = ParseProcps(c.tool, c.words);
    std::string shown;
    for (const auto& w : c.words) shown += w + " ";
    // Has to be an ASSERT, since the next line reads the value of `p.error`.
    ASSERT_TRUE(p.error) << shown;
    EXPECT_EQ(*p.error, c.message) << shown;
    EXPECT_EQ(p.usage, c.usage) << shown;
  }
}

TEST(ProcpsParse, HelpAndVersionNeedNoCriterion) {
  // No pattern is given here, and none is missed, because `Run` returns on these options before it
  // looks for a criterion.
  EXPECT_TRUE(ParseProcps(ProcpsTool::kPgrep, Words({"-h"})).command.help);
  EXPECT_TRUE(ParseProcps(ProcpsTool::kPkill, Words({"--version"})).command.version);
  EXPECT_FALSE(ParseProcps(ProcpsTool::kPidwait, Words({"-V"})).error);
}

TEST(ProcpsSignal, NamesAndNumbers) {
  // The numbers end at 64: "RTMIN+30" just reaches it and "RTMIN+31" goes past. "SIG" alone is
  // left with an empty name, and "9x" fails because a leading digit allows only a number.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"9", 9},
      {"0", 0},
      {"64", 64},
      {"65", std::nullopt},
      {"HUP", 1},
      {"SIGHUP", 1},
      {"hup", 1},
      {"SigTerm", 15},
      {"RTMIN", 34},
      {"RTMAX-1", 63},
      {"RTMIN+30", 64},
      {"RTMIN+31", std::nullopt},
      {"NOSUCH", std::nullopt},
      {"", std::nullopt},
      {"9x", std::nullopt},
      {"SIG", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(ProcpsSignal(text), want) << text;
  }
}

}  // namespace
}  // namespace vantrel
