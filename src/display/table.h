// A table for people: columns lined up by the columns each cell takes on a terminal, and
// lines cut to a terminal's width.
//
// Widths come from the program's own width table (common/utf8.h TextWidth), never from the
// locale, so a table lines up the same wherever it is printed. The cells are shown as they
// are given: a caller escapes what it took from outside (common/quote.h) before adding it,
// so that no cell holds a character that moves the cursor or hides itself.
//
// Not safe for concurrent use; Render only reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

enum class Align { kLeft, kRight };

// The most columns a cell of a column other than the last counts for when the column's width
// is found. Names, command lines and account names are chosen by users, a process name up to
// 128 KiB: uncapped, one such cell would pad every line of the table to its width, and on a
// terminal every line would be cut inside the padding. 32 holds every account name useradd
// allows and the names programs go by (the kernel keeps 15 bytes, and the longer names seen,
// such as "gnome-shell-calendar-server", stay below 30), and numbers and ages never come near
// it, so on an ordinary system no column reaches it. One value serves every column: each
// user-chosen column has the same kind of text, and the others are far narrower.
inline constexpr size_t kColumnCap = 32;

struct TableColumn {
  std::string_view heading;
  Align align = Align::kLeft;
  // A wider cell (or heading) still counts as `cap` columns for the width, is written whole
  // and followed by one blank: only its own line leaves the line-up. The last column, never
  // padded, takes no cap.
  size_t cap = kColumnCap;
};

struct TableLayout {
  bool headers = true;  // the header line of the headings first
  // The terminal's columns: a longer line is cut to them. 0: lines are never cut.
  size_t width = 0;
};

// The mark that ends a line where it was cut: one column wide.
inline constexpr std::string_view kCutMark = "\u2026";

class TextTable {
 public:
  explicit TextTable(std::vector<TableColumn> columns);

  // Adds a row: one cell per column, missing cells empty, cells beyond the columns dropped.
  void AddRow(std::vector<std::string> cells);

  size_t rows() const { return rows_.size(); }

  // Every line, each ending with a line feed: the header line (unless left out), then the
  // rows in the order added. Each column is as wide as its widest cell or heading, each
  // counted as at most the column's cap; the cells are aligned in it, the columns one blank
  // apart, and a cell wider than its column pushes the rest of its own line only. The last
  // column is not padded, and a line ends with no blank. With a width, a line that would take
  // more columns is cut to it.
  std::string Render(const TableLayout& layout) const;

 private:
  struct Cell {
    std::string text;
    size_t width = 0;
  };
  void AppendLine(std::string& out, const std::vector<Cell>& cells,
                  const std::vector<size_t>& widths, size_t limit) const;

  std::vector<TableColumn> columns_;
  std::vector<std::vector<Cell>> rows_;
};

// `text` when it takes at most `columns` columns; otherwise its longest start that leaves
// one column, followed by kCutMark. Characters are never split, a wide one that would cross
// the edge is left out whole, and the combining marks of the last character kept stay with
// it. `columns` 0 means no limit.
std::string CutToColumns(std::string_view text, size_t columns);

}  // namespace vantrel
