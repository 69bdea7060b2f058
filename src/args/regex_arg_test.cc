#include "args/regex_arg.h"

#include <gtest/gtest.h>

#include <string>

namespace vantrel {
namespace {

TEST(RegexArg, MatchingSemantics) {
  const struct {
    std::string pattern;
    std::string text;
    bool matches;
  } cases[] = {
      {"leep", "sleep", true},  // a search, not a whole-text match
      {"^sleep$", "sleep", true},
      {"^sleep$", "sleep 10", false},
      {"", "anything", true},  // the empty expression matches every text
      {"", "", true},
      // Negated classes may match a line feed.
      {"a[^x]b", "a\nb", true},
      {"a\\Db", "a\nb", true},
      // "^" and "$" hold at the ends of the whole text only, unless (?m).
      {"^b", "a\nb", false},
      {"(?m)^b", "a\nb", true},
      {"a$", "a\nb", false},
      {"(?m)a$", "a\nb", true},
      {"\\Ab", "a\nb", false},
      {"a\\z", "b\na", true},
      // "." does not match a line feed, unless (?s).
      {"a.b", "a\nb", false},
      {"(?s)a.b", "a\nb", true},
      // Case matters, unless (?i).
      {"SLEEP", "sleep", false},
      {"(?i)SLEEP", "sleep", true},
      // Perl extensions and Unicode classes.
      {"(?:ab)+?c", "xababc", true},
      {"\\bsh\\b", "bash", false},
      {"\\bsh\\b", "/bin/sh -c", true},
      {"\\d\\s\\w", "1 a", true},
      {"\\Qa.b\\E", "axb", false},
      {"\\Qa.b\\E", "a.b", true},
      {"\\p{Greek}", "\xCE\xB1", true},
      {"\\P{Greek}", "\xCE\xB1", false},
      {"^caf.$", "caf\xC3\xA9", true},  // "." is one character, not one byte
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.text);
    RegexArg re;
    MaybeError e = re.UnmarshalFlag(c.pattern);
    ASSERT_FALSE(e) << e->text();
    EXPECT_EQ(re.Matches(c.text), c.matches);
  }
}

TEST(RegexArg, TextFormIsTheSourceAsGiven) {
  RegexArg re;
  ASSERT_FALSE(re.UnmarshalFlag("(?i)^Sleep\\s+$"));
  EXPECT_EQ(re.String(), "(?i)^Sleep\\s+$");
  EXPECT_EQ(re.MarshalFlag(), "(?i)^Sleep\\s+$");
  EXPECT_EQ(re.MarshalText(), "(?i)^Sleep\\s+$");
  const RegexArg copy = re;  // copies share the compiled expression
  EXPECT_TRUE(copy.Matches("SLEEP "));
}

TEST(RegexArg, CompileErrorKeepsTheOldValue) {
  RegexArg re;
  ASSERT_FALSE(re.UnmarshalFlag("^old$"));
  for (const char* bad : {"(", "a)", "[z-a]", "x{2,1}", "\\8", "(?P<n>a", "a**", "\xff"}) {
    SCOPED_TRACE(bad);
    MaybeError e = re.UnmarshalText(bad);
    ASSERT_TRUE(e);
    EXPECT_FALSE(e->text().empty());
    EXPECT_EQ(re.String(), "^old$");
    EXPECT_TRUE(re.Matches("old"));
  }
}

// Whether a name cut at 15 bytes could match once lengthened: false only where every match
// must begin with a literal that the cut name departs from. Each "no" is checked against
// the matcher itself, with the cut name lengthened in many ways.
TEST(RegexArg, WhetherATextBeginningWithAStartCouldMatch) {
  const std::string cut = "averylongprocna";
  const struct {
    std::string pattern;
    bool could;
  } cases[] = {
      {"^nginx$", false},
      {"^nginx", false},
      {"^averylongprocname$", true},  // the rest may come from the command line
      {"^averylong", true},           // the cut name begins with it
      {"^averylongprocnb", false},
      {"^averylongprocnx?", true},  // "x" is optional: the literal ends before it
      {"^averylongprocnb*", true},
      {"^averylongprocnb{0,2}", true},
      {"^averylongprocnb+", false},  // at least one "b"
      {"^a\\.b", false},             // escaped punctuation is a literal
      {"^averylongprocna\\.x", true},
      {"nginx", true},        // unanchored: the lengthened part may hold it
      {"^nginx|proc", true},  // another way to match, unanchored
      {"^(nginx)", true},     // no literal read past a group
      {"(?i)^NGINX", true},   // flags first: not read
      {"^(?i)nginx", true},
      {"^\\wnginx", true},  // a class, not a literal
      {"(?m)^nginx", true},
      {"^", true},
      {"", true},
  };
  const std::string tails[] = {"", "m", "me", "me$", "nginx", "\nnginx", "x nginx"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    RegexArg re;
    ASSERT_FALSE(re.UnmarshalFlag(c.pattern));
    EXPECT_EQ(re.CouldMatchSomeTextBeginningWith(cut), c.could);
    if (!c.could) {
      for (const std::string& tail : tails) EXPECT_FALSE(re.Matches(cut + tail)) << tail;
    }
    // A start shorter than the literal, which the literal continues, could match.
    EXPECT_TRUE(re.CouldMatchSomeTextBeginningWith(""));
  }
  RegexArg none;
  EXPECT_FALSE(none.CouldMatchSomeTextBeginningWith(cut));
}

}  // namespace
}  // namespace vantrel

namespace vantrel {
namespace {

// The POSIX extended mode of the classic process finders' patterns.
TEST(RegexArg, PosixExtendedAsTheProcessFindersReadIt) {
  constexpr size_t kAll = std::string_view::npos;
  const struct {
    std::string pattern;
    bool ignore_case;
    bool whole;
    size_t leading;
    std::string text;
    bool matches;
  } cases[] = {
      {"leep", false, false, kAll, "sleep", true},
      {"leep", false, true, kAll, "sleep", false},  // whole: the match covers the text
      {"s.*p", false, true, kAll, "sleep", true},
      {"a|sleep", false, true, kAll, "sleep", true},  // longest, not first, alternative
      {"sle{2}p", false, true, kAll, "sleep", true},
      {"[[:digit:]]+", false, true, kAll, "123", true},
      {"SLEEP", true, true, kAll, "sleep", true},
      {"SLEEP", false, false, kAll, "sleep", false},
      // "^" and "$" at the ends of the text only; "." matches a line feed.
      {"^b", false, false, kAll, "a\nb", false},
      {"a.b", false, false, kAll, "a\nb", true},
      // Bytes, not characters: "." is one byte.
      {"^caf..$", false, false, kAll, "caf\xC3\xA9", true},
      // Only the first bytes of a longer text: the kernel's 15 of a name.
      {"na$", false, false, 15, "vtlongprocessname1", true},
      {"vtlongprocessname1", false, false, 15, "vtlongprocessname1", false},
      {"vtlongprocessna", false, true, 15, "vtlongprocessname1", true},
      {"sleep", false, true, 15, "sleep", true},
      // The C library's word classes and boundaries.
      {"\\bsh\\b", false, false, kAll, "/bin/sh -c", true},
      {"\\bsh\\b", false, false, kAll, "bash", false},
      {"^\\w+\\s\\S$", false, false, kAll, "ab c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern + " on " + c.text);
    RegexArg re;
    MaybeError e = re.UnmarshalPosix(c.pattern, c.ignore_case, c.whole, c.leading);
    ASSERT_FALSE(e) << e->text();
    EXPECT_EQ(re.Matches(c.text), c.matches);
  }
}

TEST(RegexArg, PosixModeRefusesPerlSyntaxAndAFlagPatternIsNoLongerWhole) {
  for (const char* perl : {"(?i)a", "a(?:b)", "\\pL", "(", "\\1"}) {
    RegexArg re;
    EXPECT_TRUE(re.UnmarshalPosix(perl, false, false)) << perl;
  }
  RegexArg re;
  ASSERT_FALSE(re.UnmarshalPosix("leep", false, true, 2));
  ASSERT_FALSE(re.UnmarshalFlag("leep"));
  EXPECT_TRUE(re.Matches("sleep"));  // neither whole nor cut any more
}

}  // namespace
}  // namespace vantrel
