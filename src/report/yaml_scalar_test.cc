// How the YAML report writes texts and expressions, seen in the encoded document.
#include "report/yaml_scalar.h"

#include <gtest/gtest.h>

#include "report/report.h"
#include "support/fake_system.h"
#include "support/report_sample.h"

namespace vantrel {
namespace {

// Cuts out what stands strictly between the first `from` and the first `to` found after it begins;
// neither marker is part of the result. If either is absent the result is "<missing>", which no
// table row expects, so a renamed or reordered key fails the comparison instead of throwing.
std::string Between(const std::string& doc, std::string_view from, std::string_view to) {
  const size_t a = doc.find(from);
  // When `from` was not found, `a` is npos, and a search starting there finds nothing either, so
  // the check below runs before any offset is used.
  const size_t b = doc.find(to, a);
  if (a == std::string::npos || b == std::string::npos) return "<missing>";
  return doc.substr(a + from.size(), b - a - from.size());
}

// What follows "Process Name: " for a process of that name, up to the next key.
std::string WrittenName(std::string_view name) {
  // Goes through the whole encoder rather than AppendYamlDoubleQuoted or AppendYamlLiteral, so a
  // row checks the choice of style together with the indentation. The key stands at column 2,
  // which is why literal lines are expected at column 4.
  auto p = std::make_shared<ProcInfo>();
  p->Name = std::string(name);
  const Args none;
  const ReportHeader header = ReportHeaderOf(none);
  const std::optional<ProcList> procs = ProcList{p};
  return Between(EncodeYaml(Procs{&header, &procs, nullptr, &testing::UtcZone()}),
                 "  Process Name: ", "  Process Binary Executable: ");
}

std::string WrittenExpression(std::string_view text) {
  Args args;
  // The expression reaches the document through the header built from these arguments, so the
  // process list can stay absent.
  args.FilterName = testing::SampleRegex(text);
  const ReportHeader header = ReportHeaderOf(args);
  const std::optional<ProcList> none;
  return Between(EncodeYaml(Procs{&header, &none, nullptr, &testing::UtcZone()}),
                 "  Exclude Name Regex: ", "  Include Name Regex: ");
}

// One case of a table. The views own nothing and here point at string literals; as their length is
// taken up to the first NUL, a text with a NUL inside would be cut short.
struct Row {
  const char* name;
  std::string_view text;
  std::string_view written;  // including the line break
};

TEST(YamlTextTest, PlainWhereAReaderKeepsTheText) {
  // Many rows are near misses of a YAML 1.1 type: a base-60 integer may not begin with 0, so 01:30
  // stays a string; a bare date needs two-digit month and day, so 2024-3-5 is none; only .inf is
  // infinity, not .infinity. The last row is the exception to the test's name: a "#" without a
  // blank before it starts no comment, yet a text value holding one is quoted.
  const Row rows[] = {
      {"word", "exampled", "exampled\n"},
      {"path with blank", "/opt/a b/bin", "/opt/a b/bin\n"},
      {"version", "1.2.3", "1.2.3\n"},
      {"tag-like version", "v1.0", "v1.0\n"},
      {"colon inside", "a:b", "a:b\n"},
      {"IPv6 address", "fe80::1", "fe80::1\n"},
      {"IPv4 address", "0.0.0.0", "0.0.0.0\n"},
      {"non-ASCII", "caf\u00e9", "caf\u00e9\n"},
      {"boolean prefix", "trueish", "trueish\n"},
      {"short date", "2024-3-5", "2024-3-5\n"},
      {"leading zero before colon", "01:30", "01:30\n"},
      {"dash word", "-v", "-v\n"},
      {"colon word", ":x", ":x\n"},
      {"double equals", "==", "==\n"},
      {"infinity spelled out", ".infinity", ".infinity\n"},
      {"hash inside word is still quoted", "a#b", "\"a#b\"\n"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
  // tells which one failed.
  for (const Row& r : rows) EXPECT_EQ(WrittenName(r.text), r.written) << r.name;
}

TEST(YamlTextTest, QuotedByTheQuotingRule) {
  // Plain, 1:30 would be read in base 60 as 1 * 60 + 30 = 90, and 1_000 as 1000. The raw literals
  // hold their backslashes as they stand, so C:\x has one and its written form two; the line break
  // follows in an ordinary literal because \n inside a raw one would be two characters.
  const Row rows[] = {
      {"empty", "", "\"\"\n"},
      {"boolean", "true", "\"true\"\n"},
      {"short boolean", "y", "\"y\"\n"},
      {"no", "no", "\"no\"\n"},
      {"OFF", "OFF", "\"OFF\"\n"},
      {"integer", "123", "\"123\"\n"},
      {"hex", "0x1f", "\"0x1f\"\n"},
      {"negative hex", "-0x1F", "\"-0x1F\"\n"},
      {"float", "1.5", "\"1.5\"\n"},
      {"exponent", "1.5e+3", "\"1.5e+3\"\n"},
      {"underscores", "1_000", "\"1_000\"\n"},
      {"octal prefix", "0o17", "\"0o17\"\n"},
      {"leading space", " x", "\" x\"\n"},
      {"trailing space", "x ", "\"x \"\n"},
      {"trailing colon", "x:", "\"x:\"\n"},
      {"address ::", "::", "\"::\"\n"},
      {"address ::1", "::1", "\"::1\"\n"},
      {"sexagesimal", "1:30", "\"1:30\"\n"},
      {"colon blank", "a: b", "\"a: b\"\n"},
      {"comment", "a #b", "\"a #b\"\n"},
      {"backslash", R"(C:\x)",
       R"("C:\\x")"
       "\n"},
      {"double quotes", R"("q")",
       R"("\"q\"")"
       "\n"},
      {"single quotes", "'q'", "\"'q'\"\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(WrittenName(r.text), r.written) << r.name;
  // Each character is tried at the start of a text, where YAML gives it a meaning or forbids it.
  // None needs an escape inside double quotes, so the expected form is the text between two
  // quotes; a quote or backslash added to this set would need another expectation.
  for (char c : std::string_view("!&*,>@[]`{|}%")) {
    const std::string text = std::string(1, c) + "a";
    EXPECT_EQ(WrittenName(text), "\"" + text + "\"\n") << text;
  }
}

// Texts that a YAML 1.1 reader would take for something else, or reject, if written plain.
TEST(YamlTextTest, QuotedForYaml11Readers) {
  // Some literals are split in two because a \x escape takes every hex digit that follows: "\x01b"
  // would be one character, not 0x01 and the letter b.
  const Row rows[] = {
      {"null", "null", "\"null\"\n"},
      {"Null", "Null", "\"Null\"\n"},
      {"NULL", "NULL", "\"NULL\"\n"},
      {"tilde", "~", "\"~\"\n"},
      {"lone dash", "-", "\"-\"\n"},
      {"lone question mark", "?", "\"?\"\n"},
      {"lone colon", ":", "\":\"\n"},
      {"sequence entry", "- x", "\"- x\"\n"},
      {"complex key", "? x", "\"? x\"\n"},
      {"colon blank start", ": x", "\": x\"\n"},
      {"value key", "=", "\"=\"\n"},
      {"merge key", "<<", "\"<<\"\n"},
      {"infinity", ".inf", "\".inf\"\n"},
      // A YAML 1.2 reader takes these for floats.
      {"exponent without point", "1e5", "\"1e5\"\n"},
      {"signed exponent without point", "-1E+5", "\"-1E+5\"\n"},
      {"point and exponent", ".5e3", "\".5e3\"\n"},
      {"negative infinity", "-.Inf", "\"-.Inf\"\n"},
      {"positive infinity", "+.INF", "\"+.INF\"\n"},
      {"not a number", ".NaN", "\".NaN\"\n"},
      {"date", "2024-03-05", "\"2024-03-05\"\n"},
      {"date-time", "2024-03-05T14:07:09+01:00", "\"2024-03-05T14:07:09+01:00\"\n"},
      {"date and time with blank", "2024-03-05 14:07:09", "\"2024-03-05 14:07:09\"\n"},
      {"negative sexagesimal", "-1:30", "\"-1:30\"\n"},
      {"sexagesimal float", "1:30.5", "\"1:30.5\"\n"},
      {"sexagesimal with underscore", "1_0:30", "\"1_0:30\"\n"},
      {"plus hex", "+0x1f", "\"+0x1f\"\n"},
      {"plus binary", "+0b101", "\"+0b101\"\n"},
      {"tab", "a\tb", "\"a\\tb\"\n"},
      {"carriage return", "a\r\nb", "\"a\\r\\nb\"\n"},
      {"control",
       "a\x01"
       "b",
       "\"a\\x01b\"\n"},
      {"escape", "\x1b[0m", "\"\\x1b[0m\"\n"},
      {"DEL", "a\x7f", "\"a\\x7f\"\n"},
      {"bell and vertical tab", "\a\v", "\"\\a\\v\"\n"},
      {"next line", "a\u0085b", "\"a\\u0085b\"\n"},
      {"C1 control", "\u009b", "\"\\u009b\"\n"},
      {"line separator", "a\u2028b", "\"a\\u2028b\"\n"},
      {"paragraph separator", "\u2029", "\"\\u2029\"\n"},
      {"byte order mark", "\uFEFFa", "\"\\ufeffa\"\n"},
      // Plain, these would show the text other than it reads; quoted, they are escaped.
      {"right-to-left override", "gnp.\u202eexe", "\"gnp.\\u202eexe\"\n"},
      {"zero width space", "ro\u200bot", "\"ro\\u200bot\"\n"},
      {"no-break space", "a\u00a0b", "\"a\\u00a0b\"\n"},
      {"tag character", "a\U000E0001", "\"a\\U000e0001\"\n"},
      {"private use", "\ue000", "\"\\ue000\"\n"},
      {"bidirectional isolate in a literal block", "a\n\u2066b", "\"a\\n\\u2066b\"\n"},
      // YAML would read \xff as U+00FF: a byte that is not UTF-8 becomes U+FFFD, one per byte.
      {"invalid byte", "a\xff", "\"a\\ufffd\"\n"},
      {"truncated sequence",
       "\xe2\x82"
       "b",
       "\"\\ufffd\\ufffdb\"\n"},
      {"non-ASCII kept inside quotes", "caf\u00e9\t\U0001F600", "\"caf\u00e9\\t\U0001F600\"\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(WrittenName(r.text), r.written) << r.name;
}

TEST(YamlTextTest, LineBreaks) {
  // The header must match the number of final line breaks: "|" gives back just one, so "a\n\n"
  // needs "|+". Blanks within a line are kept after the four columns of indentation, so a line of
  // two blanks is written as six.
  const Row rows[] = {
      {"two lines", "a b\nc", "|-\n    a b\n    c\n"},
      {"final line break", "a\n", "|\n    a\n"},
      {"two final line breaks", "a\n\n", "|+\n    a\n\n"},
      {"three final line breaks", "a\n\n\n", "|+\n    a\n\n\n"},
      {"empty line inside", "a\n\nb", "|-\n    a\n\n    b\n"},
      {"leading line break", "\nabc", "|-\n\n    abc\n"},
      {"indented later line", "a\n  b\n", "|\n    a\n      b\n"},
      {"blank-only line", "a\n  \nb", "|-\n    a\n      \n    b\n"},
      {"indicator start is literal content", "-\nx", "|-\n    -\n    x\n"},
      // A literal block cannot give these back: its indentation would be taken from a
      // first line that begins with a blank, or there is no line at all.
      {"first line indented", " a\nb", "\" a\\nb\"\n"},
      {"first non-empty line indented", "\n a", "\"\\n a\"\n"},
      {"line breaks only", "\n", "\"\\n\"\n"},
      {"two line breaks only", "\n\n", "\"\\n\\n\"\n"},
      {"quoted anyway for the comment", "a\n#b", "\"a\\n#b\"\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(WrittenName(r.text), r.written) << r.name;
}

// In a sequence entry the first key follows "- " and so still stands at column 2, with its literal
// lines at column 4. The unset name is written as a bare null, unlike the text "null", which is
// quoted.
TEST(YamlTextTest, LiteralBlockInsideASequenceEntry) {
  auto p = std::make_shared<ProcInfo>();
  p->Cmd = "a\nb";
  const Args none;
  const ReportHeader header = ReportHeaderOf(none);
  const std::optional<ProcList> procs = ProcList{p};
  const std::string doc = EncodeYaml(Procs{&header, &procs, nullptr, &testing::UtcZone()});
  // Searches the whole document, since the dash before the key and the key that follows the block
  // are part of what is checked.
  EXPECT_NE(doc.find("Process Info:\n- Command Line: |-\n    a\n    b\n  Process Name: null\n"),
            std::string::npos)
      << doc;
}

TEST(YamlExpressionTest, PlainOnlyWhenYamlReadsTheSameString) {
  // Expressions part from text values in several rows: a#b and a backslash stay plain here. "a\nb"
  // is quoted and not written as a literal block; plain, its line break would be folded into a
  // blank.
  const Row rows[] = {
      {"anchored name", "^exampled$", "^exampled$\n"},
      {"class escape", R"(\d+)", "\\d+\n"},
      {"path", "^/usr/s?bin/", "^/usr/s?bin/\n"},
      {"alternation", "(a|b)", "(a|b)\n"},
      {"any", ".*", ".*\n"},
      {"hash without blank", "a#b", "a#b\n"},
      {"empty", "", "\"\"\n"},
      {"flow sequence", "[a-z]+d", "\"[a-z]+d\"\n"},
      {"flow mapping", "{a}", "\"{a}\"\n"},
      {"anchor", "&a", "\"&a\"\n"},
      {"tag", "!t", "\"!t\"\n"},
      {"boolean", "true", "\"true\"\n"},
      {"no", "no", "\"no\"\n"},
      {"integer", "123", "\"123\"\n"},
      {"hex", "0x1f", "\"0x1f\"\n"},
      {"null", "~", "\"~\"\n"},
      {"date", "2024-03-05", "\"2024-03-05\"\n"},
      {"mapping", "a: b", "\"a: b\"\n"},
      {"key without value", "a:", "\"a:\"\n"},
      {"comment", "a #b", "\"a #b\"\n"},
      {"sequence", "- x", "\"- x\"\n"},
      {"double-quoted scalar", R"("q")",
       R"("\"q\"")"
       "\n"},
      {"single-quoted scalar", "'q'", "\"'q'\"\n"},
      {"trailing blank", "a ", "\"a \"\n"},
      {"folded lines", "a\nb", "\"a\\nb\"\n"},
      {"tab", "a\tb", "\"a\\tb\"\n"},
      {"document marker", "--- a", "\"--- a\"\n"},
      {"backslash and quote inside", R"(\"x)", "\\\"x\n"},
      {"right-to-left override", "a\u202eb", "\"a\\u202eb\"\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(WrittenExpression(r.text), r.written) << r.name;
}

}  // namespace
}  // namespace vantrel
