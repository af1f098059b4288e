// The text form of tables.
#include <algorithm>

#include "engine/tables/table.h"
#include "engine/util/stack_room.h"
#include "engine/values/text_elision.h"

namespace vlm {

// Works in two passes, since a column's width is known only once its name and every shown cell are
// measured. Widths count bytes, not characters.
std::string Table::getString() const {
  checkNestingRoom("format");
  using text_elision::kMaxShownRows;
  INDEX cols = columns(), rows = size();
  bool abbreviated = rows > kMaxShownRows;
  std::vector<INDEX> shown = text_elision::shownPositions(rows, kMaxShownRows);

  // cells[c][k] is the text of column c in the k-th shown row
  std::vector<std::vector<std::string>> cells(cols);
  std::vector<size_t> widths(cols);
  for (INDEX c = 0; c < cols; ++c) {
    widths[c] = getColumnName(c).size();
    for (INDEX r : shown) {
      cells[c].push_back(get(c, r)->getString());
      widths[c] = std::max(widths[c], cells[c].back().size());
    }
  }
  std::string text;
  auto addLine = [&](auto&& cellOf) {
    std::string line;
    for (INDEX c = 0; c < cols; ++c) {
      std::string cell = cellOf(c);
      if (c > 0) line += ' ';
      line += cell;
      // The subtraction can't wrap, as widths[c] is at least the size of the name and of each
      // shown cell. With widths 4 and 3, a row of 1 and 1 gets three padding blanks, the separator
      // and an unpadded last cell.
      if (c + 1 < cols) line.append(widths[c] - cell.size(), ' ');
    }
    text += line;
    text += '\n';
  };
  addLine([&](INDEX c) { return getColumnName(c); });
  addLine([&](INDEX c) { return std::string(widths[c], '-'); });
  for (size_t k = 0; k < shown.size(); ++k) {
    // The marker goes before the second half of the shown rows: in the 25-row test it stands
    // between 9 and 15.
    if (abbreviated && k == shown.size() / 2) text += "...\n";
    addLine([&](INDEX c) { return cells[c][k]; });
  }
  if (abbreviated) text += "[" + std::to_string(rows) + " rows x " + std::to_string(cols) + " columns]\n";
  return text;
}

std::string Table::getString(INDEX row) const {
  checkRowIndex(row);
  checkNestingRoom("format");
  std::string text;
  for (INDEX c = 0, cols = columns(); c < cols; ++c) {
    if (c > 0) text += ", ";
    text += get(c, row)->getString();
  }
  return text;
}

}  // namespace vlm
