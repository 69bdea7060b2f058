/*
 * Checks the exact text that the JSON, XML and TOML escapers write for a given input. Each test is
 * a table of rows run through Check, which hands an empty string to the escaper under test and
 * compares the whole result, so the JSON and TOML rows include the surrounding quotes and the XML
 * rows do not. The tests share no state, and a failing row does not stop those after it.
 */
#include "report/text_escape.h"

#include <gtest/gtest.h>

namespace vantrel {
namespace {

struct Row {
  const char* name;
  // A view carries its length, so a row can hold a NUL byte, at which a C string would end; such
  // rows pass their count of 3 by hand.
  std::string_view in;
  std::string_view want;
};

template <class F>
void Check(const Row& row, F append) {
  SCOPED_TRACE(row.name);
  std::string out;
  append(out, row.in);
  EXPECT_EQ(out, row.want);
}

TEST(JsonStringTest, Escapes) {
  // For the surrogate pair, 0xE0001 - 0x10000 = 0xD0001; its upper ten bits, 0x340, give 0xDB40
  // and its lower ten, 1, give 0xDC01. The bytes \xe2\x82 form no whole character, so each gets a
  // replacement of its own.
  const Row rows[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
      {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"other controls", std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"DEL", "\x7f", R"("\u007f")"},
      {"html characters", "<a&b>", R"("\u003ca\u0026b\u003e")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u2028\u2029")"},
      // A terminal obeys C1 controls (U+009B starts a control sequence); U+00A0 looks like a
      // blank and is none.
      {"C1 controls and the no-break space", "\u0080\u0085\u009b[2J\u009f\u00a0",
       R"("\u0080\u0085\u009b[2J\u009f\u00a0")"},
      {"bidirectional and invisible characters", "\u202e\u2066\u200b\ufeff\ue000",
       R"("\u202e\u2066\u200b\ufeff\ue000")"},
      {"beyond the basic plane, a surrogate pair", "\U000E0001 \U0010FFFD",
       R"("\udb40\udc01 \udbff\udffd")"},
      {"slash and non-ASCII stay", "/caf\u00e9/\U0001F600/\uFFFD",
       "\"/caf\u00e9/\U0001F600/\uFFFD\""},
      {"invalid byte", "a\xffz", R"("a\ufffdz")"},
      {"truncated sequence, one replacement per byte", "\xe2\x82", R"("\ufffd\ufffd")"},
      {"surrogate encoding", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
  };
  for (const Row& r : rows) Check(r, AppendJsonString);
}

TEST(XmlEscapeTest, Escapes) {
  // The byte \xc3 announces a two-byte sequence, but "(" cannot continue it, so only that byte is
  // replaced and the parenthesis stays. Character references carry no leading zeros, so U+0080 has
  // just the digits 80.
  const Row rows[] = {
      {"markup characters", R"(<a href="x">&'</a>)",
       "&lt;a href=&#34;x&#34;&gt;&amp;&#39;&lt;/a&gt;"},
      {"whitespace controls", "a\tb\nc\rd", "a&#x9;b&#xA;c&#xD;d"},
      {"other controls become U+FFFD", std::string_view("\x00\x01\x1b", 3), "\uFFFD\uFFFD\uFFFD"},
      {"DEL", "\x7f", "&#x7F;"},
      {"C1 controls and the no-break space as character references",
       "\u0080\u0085\u009b[2J\u009f\u00a0", "&#x80;&#x85;&#x9B;[2J&#x9F;&#xA0;"},
      {"bidirectional and invisible characters", "\u202e\u2066\u200b\ufeff\ue000\U000E0001",
       "&#x202E;&#x2066;&#x200B;&#xFEFF;&#xE000;&#xE0001;"},
      {"non-characters", "\uFFFE\uFFFF", "\uFFFD\uFFFD"},
      {"invalid bytes", "\xc3(\xff", "\uFFFD(\uFFFD"},
      {"non-ASCII stays", "caf\u00e9 \U0001F600", "caf\u00e9 \U0001F600"},
      {"line separator", "a\u2028b\u2029", "a&#x2028;b&#x2029;"},
  };
  for (const Row& r : rows) Check(r, AppendXmlEscaped);
}

TEST(TomlStringTest, Escapes) {
  // Beyond the basic plane TOML takes one escape of eight digits, \U000e0001, where JSON needs a
  // surrogate pair.
  const Row rows[] = {
      {"empty", "", R"("")"},
      {"quote and backslash", R"(\d+ "x")", R"("\\d+ \"x\"")"},
      {"short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other controls and DEL", std::string_view("\x00\x1b\x7f", 3), R"("\u0000\u001b\u007f")"},
      {"html characters stay", "<a&b>", R"("<a&b>")"},
      {"non-ASCII stays", "caf\u00e9 \U0001F600", "\"caf\u00e9 \U0001F600\""},
      {"no-break space and line separator", "\u00a0\u2028", R"("\u00a0\u2028")"},
      {"bidirectional and invisible characters", "\u202e\u2066\u200b\ufeff\ue000",
       R"("\u202e\u2066\u200b\ufeff\ue000")"},
      {"beyond the basic plane", "\U000E0001", R"("\U000e0001")"},
      {"C1 controls", "\u0080\u0085\u009b[2J\u009f", R"("\u0080\u0085\u009b[2J\u009f")"},
      {"invalid bytes become U+FFFD", "a\xff\xc3", "\"a\uFFFD\uFFFD\""},
  };
  for (const Row& r : rows) Check(r, AppendTomlString);
}

}  // namespace
}  // namespace vantrel
