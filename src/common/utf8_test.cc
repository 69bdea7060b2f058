#include "common/utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace vantrel {
namespace {

TEST(TextWidth, CountsTheColumnsATerminalGives) {
  const struct {
    const char* name;
    std::string text;
    size_t width;
  } cases[] = {
      {"empty", "", 0},
      {"ASCII", "sleep 100", 9},
      {"a precomposed letter", "caf\u00e9", 4},
      {"a letter and a combining accent", "cafe\u0301", 4},
      {"an enclosing mark", "1\u20e3", 1},
      {"CJK ideographs", "\u65e5\u672c\u8a9e", 6},
      {"fullwidth letters", "\uff21\uff22", 4},
      {"Hangul syllables", "\ud55c\uae00", 4},
      {"a Hangul syllable of joined jamo", "\u1112\u1161\u11ab", 2},
      {"an emoji", "ok \U0001f600", 5},
      {"a wide character of the second plane", "\U00020000", 2},
      {"Greek and Cyrillic", "\u03b1\u0436", 2},
      {"the ellipsis", "\u2026", 1},
      {"a byte that starts no sequence",
       "a\xff"
       "b",
       3},
      {"a sequence cut short", "a\xe6\x97", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextWidth(c.text), c.width);
  }
}

TEST(CodePointWidth, EdgesOfTheTable) {
  const struct {
    uint32_t cp;
    int width;
  } cases[] = {
      {0x41, 1},   {0x7e, 1},   {0x2ff, 1},   {0x300, 0},   {0x36f, 0},    {0x370, 1},  {0x10ff, 1},
      {0x1100, 2}, {0x115f, 2}, {0x1160, 0},  {0x11ff, 0},  {0x1200, 1},   {0x2e7f, 1}, {0x3001, 2},
      {0x4e00, 2}, {0x9fff, 2}, {0xa4d0, 1},  {0xac00, 2},  {0xd7a3, 2},   {0xd7b0, 0}, {0xfe0f, 0},
      {0xff01, 2}, {0xff61, 1}, {0x1f600, 2}, {0xe0100, 0}, {0x10ffff, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cp);
    EXPECT_EQ(CodePointWidth(c.cp), c.width);
  }
}

// The table must measure a line as the tools that take its width do (wcswidth, and the
// terminals behind them): a character the C library counts as two columns but the table as
// one makes a line cut to a terminal's width wrap there. Every printable code point is
// compared, where the locale exists (C.UTF-8 is always there on the systems built for).
TEST(CodePointWidth, AgreesWithTheCLibraryForEveryPrintableCodePoint) {
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = before ? before : "C";
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  std::vector<uint32_t> differ;
  for (uint32_t cp = 0x20; cp <= 0x10ffff; ++cp) {
    if (!IsPrintable(cp)) continue;
    const int libc = wcwidth(static_cast<wchar_t>(cp));
    if (libc != CodePointWidth(cp)) differ.push_back(cp);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  std::string shown;
  for (size_t i = 0; i < differ.size() && i < 20; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, " U+%04X", differ[i]);
    shown += text;
  }
  EXPECT_TRUE(differ.empty()) << differ.size() << " code points differ, among them" << shown;
}

}  // namespace
}  // namespace vantrel
