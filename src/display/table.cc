#include "display/table.h"

#include <algorithm>
#include <utility>

#include "common/utf8.h"

namespace vantrel {

TextTable::TextTable(std::vector<TableColumn> columns) : columns_(std::move(columns)) {}

void TextTable::AddRow(std::vector<std::string> cells) {
  std::vector<Cell> row(columns_.size());
  for (size_t i = 0; i < row.size() && i < cells.size(); ++i) {
    row[i].width = TextWidth(cells[i]);
    row[i].text = std::move(cells[i]);
  }
  rows_.push_back(std::move(row));
}

void TextTable::AppendLine(std::string& out, const std::vector<Cell>& cells,
                           const std::vector<size_t>& widths, size_t limit) const {
  std::string line;
  size_t content_end = 0;  // where the line's text ends, before any padding
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    const bool last = i + 1 == cells.size();
    const size_t pad = widths[i] > c.width ? widths[i] - c.width : 0;  // none past the cap
    if (i > 0) line += ' ';
    if (columns_[i].align == Align::kRight) line.append(pad, ' ');
    line += c.text;
    if (!c.text.empty()) content_end = line.size();
    if (columns_[i].align == Align::kLeft && !last) line.append(pad, ' ');
  }
  line.resize(content_end);
  if (limit > 0) line = CutToColumns(line, limit);
  out += line;
  out += '\n';
}

std::string TextTable::Render(const TableLayout& layout) const {
  std::vector<Cell> headings(columns_.size());
  for (size_t i = 0; i < columns_.size(); ++i) {
    headings[i].text = std::string(columns_[i].heading);
    headings[i].width = TextWidth(headings[i].text);
  }
  std::vector<size_t> widths(columns_.size(), 0);
  // The last column is never padded, so its cells count whole; a cell of another column
  // counts as at most the cap, so that no single cell sets the width of every line.
  auto widen = [this, &widths](const std::vector<Cell>& cells) {
    for (size_t i = 0; i < cells.size(); ++i) {
      const bool last = i + 1 == cells.size();
      const size_t counted = last ? cells[i].width : std::min(cells[i].width, columns_[i].cap);
      widths[i] = std::max(widths[i], counted);
    }
  };
  if (layout.headers) widen(headings);
  for (const auto& row : rows_) widen(row);

  std::string out;
  if (layout.headers) AppendLine(out, headings, widths, layout.width);
  for (const auto& row : rows_) AppendLine(out, row, widths, layout.width);
  return out;
}

std::string CutToColumns(std::string_view text, size_t columns) {
  if (columns == 0 || TextWidth(text) <= columns) return std::string(text);
  const size_t room = columns - 1;  // one column for the mark
  size_t used = 0;
  size_t end = 0;  // the bytes kept
  size_t i = 0;
  while (i < text.size()) {
    size_t n = Utf8SequenceLength(text.substr(i));
    const int w = n == 0 ? 1 : CodePointWidth(Utf8Decode(text.substr(i), n));
    if (n == 0) n = 1;
    if (used + static_cast<size_t>(w) > room) break;
    used += static_cast<size_t>(w);
    i += n;
    end = i;
  }
  std::string out(text.substr(0, end));
  out += kCutMark;
  return out;
}

}  // namespace vantrel
