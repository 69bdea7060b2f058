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

struct TableColumn {
  std::string_view heading;
  Align align = Align::kLeft;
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
  // rows in the order added. Each column is as wide as its widest cell or heading, the cells
  // aligned in it, the columns one blank apart; the last column is not padded, and a line
  // ends with no blank. With a width, a line that would take more columns is cut to it.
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
