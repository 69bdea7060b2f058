#include "display/table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "linux/host.h"
#include "support/pseudo_terminal.h"

namespace vantrel {
namespace {

using testing::PseudoTerminal;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CutToColumns, KeepsWholeCharactersAndMarksTheCut) {
  const struct {
    const char* name;
    std::string text;
    size_t columns;
    std::string want;
  } cases[] = {
      {"fits", "sleep 100", 9, "sleep 100"},
      {"no limit", "sleep 100", 0, "sleep 100"},
      {"one column too many", "sleep 1000", 9, "sleep 10\u2026"},
      {"only the mark", "sleep", 1, "\u2026"},
      {"wide characters that fit exactly", "\u65e5\u672c", 4, "\u65e5\u672c"},
      // Two columns are left before the mark: the second ideograph would need a third.
      {"a wide character is not split", "\u65e5\u672c\u8a9e", 4, "\u65e5\u2026"},
      {"a wide character at the edge is left out", "ab\u65e5\u672c", 4, "ab\u2026"},
      {"combining marks stay with their letter", "e\u0301e\u0301e\u0301e\u0301", 3,
       "e\u0301e\u0301\u2026"},
      {"a letter's marks fit although the columns are used up", "ab\u0301\u0302cd", 3,
       "ab\u0301\u0302\u2026"},
      {"escapes are cut like any text", "a\\x1b[2Jb", 5, "a\\x1\u2026"},
      {"a byte that starts no sequence counts one", "\xff\xff\xff\xff", 3, "\xff\xff\u2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = CutToColumns(c.text, c.columns);
    EXPECT_EQ(got, c.want);
    if (c.columns > 0) {
      EXPECT_LE(TextWidth(got), c.columns);
    }
  }
}

TextTable Sample() {
  TextTable t({{"PID", Align::kRight}, {"NAME"}, {"AGE", Align::kRight}, {"COMMAND"}});
  t.AddRow({"7", "sleep", "45s", "sleep 100"});
  t.AddRow({"4242", "\u65e5\u672c", "3h05m", "/usr/bin/\u65e5\u672c --flag"});
  t.AddRow({"31", "e\u0301t\u00e9", "2d04h", ""});
  return t;
}

TEST(TextTable, LinesUpColumnsByTheirWidthOnATerminal) {
  // The wide name takes four columns, the one with a combining accent three: both are padded
  // to the five of "sleep", by columns, not by bytes.
  EXPECT_EQ(Sample().Render({}),
            " PID NAME    AGE COMMAND\n"
            "   7 sleep   45s sleep 100\n"
            "4242 \u65e5\u672c  3h05m /usr/bin/\u65e5\u672c --flag\n"
            "  31 e\u0301t\u00e9   2d04h\n");
}

TEST(TextTable, WithoutHeadersTheRowsAloneSetTheWidths) {
  TextTable t({{"PID", Align::kRight}, {"A-LONG-HEADING"}, {"LAST"}});
  t.AddRow({"1", "x", "y"});
  t.AddRow({"10"});  // the missing cells are empty
  EXPECT_EQ(t.Render({false, 0}), " 1 x y\n10\n");
  EXPECT_EQ(t.Render({true, 0}),
            "PID A-LONG-HEADING LAST\n"
            "  1 x              y\n"
            " 10\n");
  EXPECT_EQ(TextTable({{"PID"}}).Render({false, 0}), "");
  EXPECT_EQ(TextTable({{"PID"}}).Render({true, 0}), "PID\n");
}

TEST(TextTable, CutsEachLineToTheWidth) {
  const struct {
    size_t width;
    std::vector<std::string> want;
  } cases[] = {
      {0,
       {" PID NAME    AGE COMMAND", "   7 sleep   45s sleep 100",
        "4242 \u65e5\u672c  3h05m /usr/bin/\u65e5\u672c --flag", "  31 e\u0301t\u00e9   2d04h"}},
      {26,
       {" PID NAME    AGE COMMAND", "   7 sleep   45s sleep 100",
        "4242 \u65e5\u672c  3h05m /usr/bin\u2026", "  31 e\u0301t\u00e9   2d04h"}},
      {12,
       {" PID NAME  \u2026", "   7 sleep \u2026", "4242 \u65e5\u672c  \u2026",
        "  31 e\u0301t\u00e9   \u2026"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    const std::vector<std::string> lines = Lines(Sample().Render({true, c.width}));
    EXPECT_EQ(lines, c.want);
    for (const std::string& line : lines) {
      if (c.width > 0) {
        EXPECT_LE(TextWidth(line), c.width) << line;
      }
    }
  }
}

// One cell far wider than its column's cap, among short ones. The other lines come out
// exactly as with a cell just as wide as the cap in its place, on a terminal too, where they
// show their whole command; the long cell is whole in its line, which alone is cut; and the
// table grows by the long cell's length once.
TEST(TextTable, ACellPastTheCapMovesOnlyItsOwnLine) {
  const std::string at_cap(kColumnCap, 'n');
  const std::string huge(128 * 1024, 'n');
  std::string wide;  // 80 columns in 120 bytes
  for (int i = 0; i < 40; ++i) wide += "\u65e5";
  const struct {
    const char* name;
    std::string cell;
    size_t column;  // 1: NAME, left-aligned; 2: AGE, right-aligned
    size_t row;     // among the two short rows
    size_t width;   // the terminal's; 0: none
  } cases[] = {
      {"one column past the cap", at_cap + "n", 1, 1, 0},
      {"128 KiB in the first row", huge, 1, 0, 0},
      {"128 KiB in the last row", huge, 1, 2, 0},
      {"128 KiB right-aligned", huge, 2, 1, 0},
      {"wide characters count by columns", wide, 1, 1, 0},
      {"128 KiB on a terminal of 80 columns", huge, 1, 1, 80},
  };
  auto render = [](const std::string& cell, size_t column, size_t row, size_t width) {
    std::vector<std::vector<std::string>> rows = {{"7", "sleep", "45s", "sleep 100"},
                                                  {"4242", "cron", "3h05m", "cron -f"}};
    std::vector<std::string> long_row = {"31", "evil", "2d04h", "evil --x"};
    long_row[column] = cell;
    rows.insert(rows.begin() + static_cast<std::ptrdiff_t>(row), long_row);
    TextTable t({{"PID", Align::kRight}, {"NAME"}, {"AGE", Align::kRight}, {"COMMAND"}});
    for (auto& r : rows) t.AddRow(std::move(r));
    return t.Render({true, width});
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string reference = render(at_cap, c.column, c.row, 0);
    const std::vector<std::string> want = Lines(reference);
    const std::string text = render(c.cell, c.column, c.row, c.width);
    const std::vector<std::string> got = Lines(text);
    ASSERT_EQ(got.size(), 4u);
    const size_t long_line = c.row + 1;
    for (size_t i = 0; i < got.size(); ++i) {
      if (i != long_line) {
        EXPECT_EQ(got[i], want[i]);
      }
    }
    std::string whole = want[long_line];
    whole.replace(whole.find(at_cap), at_cap.size(), c.cell);
    EXPECT_EQ(got[long_line], CutToColumns(whole, c.width));
    if (c.width == 0) {
      EXPECT_EQ(text.size() - reference.size(), c.cell.size() - at_cap.size());
    }
  }
}

// A long command line on real terminals of 40 and of 200 columns: the width is the one the
// terminal tells, and what reaches the terminal fits it; where standard output is no
// terminal, the line is whole.
TEST(TextTable, OnPseudoTerminalsOf40And200Columns) {
  const std::string long_command = "/usr/bin/worker --queue=" + std::string(300, 'q');
  for (int columns : {40, 200}) {
    SCOPED_TRACE(columns);
    std::string why;
    std::optional<PseudoTerminal> tty = PseudoTerminal::Open(columns, &why);
    if (!tty) GTEST_SKIP() << "no pseudo-terminal: " << why;
    ASSERT_TRUE(IsTerminal(tty->terminal()));
    const int width = TerminalWidth(tty->terminal());
    ASSERT_EQ(width, columns);

    TextTable t({{"PID", Align::kRight}, {"NAME"}, {"COMMAND"}});
    t.AddRow({"4242", "worker", long_command});
    t.AddRow({"7", "sleep", "sleep 100"});
    const std::string text = t.Render({true, static_cast<size_t>(width)});
    ASSERT_TRUE(tty->Write(text));
    const std::vector<std::string> lines = Lines(tty->Read(text.size()));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], " PID NAME   COMMAND");
    EXPECT_EQ(TextWidth(lines[1]), static_cast<size_t>(columns));
    EXPECT_EQ(lines[1].substr(0, 36), "4242 worker /usr/bin/worker --queue=");
    EXPECT_EQ(lines[1].substr(lines[1].size() - 4), "q\u2026");
    EXPECT_EQ(lines[2], "   7 sleep  sleep 100");
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  EXPECT_FALSE(IsTerminal(pipe_fds[1]));
  EXPECT_EQ(TerminalWidth(pipe_fds[1]), 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  TextTable t({{"COMMAND"}});
  t.AddRow({long_command});
  EXPECT_EQ(t.Render({false, 0}), long_command + "\n");
}

}  // namespace
}  // namespace vantrel
