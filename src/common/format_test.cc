/*
 * Pins the exact output of the message formatter, the file mode notation, error values and the
 * quoting functions, mostly by comparing whole strings. Errors are joined into aggregates, nested,
 * given a context and then formatted raw and escaped, while quoted texts are read back to their
 * bytes. Each test builds its own values, so the tests do not depend on their order.
 */
#include "common/format.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "common/quote.h"
#include "support/escaped_text.h"

namespace vantrel {
namespace {

using testing::EscapedText;

TEST(Format, Placeholders) {
  EXPECT_EQ(Sprintf("PID %d of %s", 42, std::string("x")), "PID 42 of x");
  EXPECT_EQ(Sprintf("%v", Error("boom")), "boom");
  EXPECT_EQ(Sprintf("%v", Duration(90'000'000'000)), "1m30s");
  // One signal in three forms: its description, its number through the alternate flag, and its
  // number through %d.
  EXPECT_EQ(Sprintf("'%v' ('%#v') %d", SignalNum{15}, SignalNum{15}, SignalNum{15}),
            "'terminated' ('15') 15");
  EXPECT_EQ(Sprintf("%v", SignalNum{0}), "signal 0");
  EXPECT_EQ(Sprintf("%v", FileMode{0640}), "-rw-r-----");
  EXPECT_EQ(Sprintf("100%% %v", true), "100% true");
  // The largest uint64_t would come out as -1 if unsigned values were stored as int64_t.
  EXPECT_EQ(Sprintf("%d %d", uint64_t{18446744073709551615u}, int64_t{-5}),
            "18446744073709551615 -5");
  EXPECT_EQ(Sprintf("%d and %s", 1), "1 and %!s(MISSING)");
}

// Argument texts for terminals and log lines: escaped, while the format's own line feeds,
// verbatim texts and the line feeds between an aggregate's members stay.
TEST(Format, EscapedArgumentTexts) {
  // The name carries a line feed that would start a forged log line, and a terminal sequence from
  // \x1b to \x07.
  const std::string name = "evil\n2024/01/01 00:00:00 Vantrel [INFO] forged\x1b]0;x\x07";
  EXPECT_EQ(Format("main: '%s'\n%v", {name, Verbatim{"Args{\n  a\n}"}}, ArgTexts::kEscaped),
            "main: 'evil\\n2024/01/01 00:00:00 Vantrel [INFO] forged\\x1b]0;x\\a'\nArgs{\n  a\n}");
  EXPECT_EQ(Format("'%s'", {name}), "'" + name + "'");  // raw by default
  // 1500 ns prints as 1.5µs; its micro sign and the é are printable, so escaping leaves them.
  EXPECT_EQ(
      Format("%v %v %d %v", {Duration(1500), SignalNum{15}, 7, "caf\u00e9"}, ArgTexts::kEscaped),
      "1.5\u00b5s terminated 7 caf\u00e9");

  // One member holds a line feed of its own, to be told apart from those between members: agg has
  // three members, but its raw text spans four lines.
  ErrorAggregate inner;
  inner.Add(Error("open /home/a\nb: denied"));
  inner.Add(Error("c\u009b"));
  ErrorAggregate outer;
  outer.Add(Error("first"));
  outer.Add(*inner.ToError());
  const Error agg = *outer.ToError();
  EXPECT_EQ(agg.text(), "first\nopen /home/a\nb: denied\nc\u009b");
  EXPECT_EQ(agg.member_texts(),
            (std::vector<std::string>{"first", "open /home/a\nb: denied", "c\u009b"}));
  EXPECT_EQ(EscapedErrorText(agg), "first\nopen /home/a\\nb: denied\nc\\u009b");
  EXPECT_EQ(Format("e: %v", {agg}, ArgTexts::kEscaped), "e: " + EscapedErrorText(agg));
  EXPECT_EQ(Format("e: %v", {agg}), "e: " + agg.text());
  // With no members the whole text is escaped as one piece, so its line feed does not survive.
  EXPECT_EQ(EscapedErrorText(Error("a\nb")), "a\\nb");
  EXPECT_EQ(EscapedErrorText(agg.WithContext("scan")),
            "scan: first\nopen /home/a\\nb: denied\nc\\u009b");
}

TEST(FileModeString, Notation) {
  EXPECT_EQ(FileModeString(FileMode{0}), "----------");
  EXPECT_EQ(FileModeString(FileMode{0777}), "-rwxrwxrwx");
  EXPECT_EQ(FileModeString(FileMode{(1u << 23) | 0755}), "urwxr-xr-x");
  // Two type bits give two letters and no placeholder dash, so the result has 11 characters
  // instead of 10.
  EXPECT_EQ(FileModeString(FileMode{(1u << 31) | (1u << 20) | 0700}), "dtrwx------");
}

TEST(Error, KindFromErrno) {
  EXPECT_TRUE(Error::FromErrno(EACCES).IsPermission());
  EXPECT_TRUE(Error::FromErrno(EPERM).IsPermission());
  EXPECT_TRUE(Error::FromErrno(ENOENT).IsNotExist());
  EXPECT_TRUE(Error::FromErrno(ESRCH).IsNotExist());
  EXPECT_EQ(Error::FromErrno(EIO).kind(), ErrorKind::kOther);
  EXPECT_EQ(Error::FromErrno(ENOENT, "open x").text(), "open x: No such file or directory");
  ErrorAggregate agg;
  // An empty aggregate converts to no error, so a caller can return ToError() directly as its
  // success value.
  EXPECT_FALSE(agg.ToError());
  agg.Add(Error("a"));
  agg.Add(Error("b"));
  EXPECT_EQ(agg.ToError()->text(), "a\nb");
}

// Every character that is not printable is escaped, in QuoteText and EscapedText alike;
// what is printable stays, non-ASCII letters included.
TEST(Quote, EscapesEveryCharacterThatIsNotPrintable) {
  // The row with a NUL gives its length, 6, because a string_view built from the pointer alone
  // would end at that NUL.
  const struct {
    const char* name;
    std::string_view in;
    std::string_view escaped;  // EscapedText; QuoteText adds the quotes
  } rows[] = {
      {"printable ASCII", "a b~", "a b~"},
      {"short escapes", "\a\b\f\n\r\t\v", R"(\a\b\f\n\r\t\v)"},
      {"other C0 controls and DEL", std::string_view("\x00\x1b[2J\x7f", 6), R"(\x00\x1b[2J\x7f)"},
      {"C1 controls", "\u0085\u009b31m", R"(\u0085\u009b31m)"},
      {"spaces other than the blank", "\u00a0\u2003\u3000", R"(\u00a0\u2003\u3000)"},
      {"line and paragraph separators", "a\u2028b\u2029", R"(a\u2028b\u2029)"},
      {"invisible format characters", "\u00ad\u200b\u202e\u2066\ufeff",
       R"(\u00ad\u200b\u202e\u2066\ufeff)"},
      {"format character beyond the BMP", "\U000E0001", R"(\U000e0001)"},
      {"private use", "\uE000\U000F0000", R"(\ue000\U000f0000)"},
      {"unassigned and noncharacters", "\u0378\uFDD0\uFFFF", R"(\u0378\ufdd0\uffff)"},
      {"printable non-ASCII stays", "caf\u00e9 \u00a1 \u8fdb\u7a0b \U0001F600 \uFFFD",
       "caf\u00e9 \u00a1 \u8fdb\u7a0b \U0001F600 \uFFFD"},
      {"bytes that are not UTF-8", "a\xff\xc3(\xed\xa0\x80", R"(a\xff\xc3(\xed\xa0\x80)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(EscapedText(r.in), r.escaped);
    EXPECT_EQ(QuoteText(r.in), "\"" + std::string(r.escaped) + "\"");
    // The quoted form reads back to the very bytes.
    std::string back;
    // A failed read ends the test here, before back is compared.
    ASSERT_TRUE(UnquoteText(QuoteText(r.in), &back));
    EXPECT_EQ(back, r.in);
  }
  // Only the quoted form escapes quotes and backslashes.
  EXPECT_EQ(EscapedText(R"(a"b\n)"), R"(a"b\n)");
  // The raw literal holds a backslash and an n, which EscapedText leaves looking like an escaped
  // line feed; doubling the backslash keeps the quoted form reversible.
  EXPECT_EQ(QuoteText(R"(a"b\n)"), R"("a\"b\\n")");
}

TEST(Quote, QuoteAndUnquote) {
  EXPECT_EQ(QuoteText("foo"), "\"foo\"");
  EXPECT_EQ(QuoteText("a\"b\\c\n\x01\xff caf\xC3\xA9"), "\"a\\\"b\\\\c\\n\\x01\\xff caf\xC3\xA9\"");
  std::string out;
  ASSERT_TRUE(UnquoteText("\"^sleep$\"", &out));
  EXPECT_EQ(out, "^sleep$");
  ASSERT_TRUE(UnquoteText(R"("a\tb\x41\101\u00e9\"")", &out));
  EXPECT_EQ(out, "a\tbAA\xC3\xA9\"");
  // In order: a lone quote, no closing quote, no opening quote, a bare quote inside, an unknown
  // escape, and \x with one digit.
  for (const char* bad : {"\"", "\"abc", "abc\"", "\"a\"b\"", "\"\\q\"", "\"\\x4\""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(UnquoteText(bad, &out));
  }
}

}  // namespace
}  // namespace vantrel
