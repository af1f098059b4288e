// Where the cells of a pivot land (select ... pivot by rowKeys, columnKey): the cell
// group at each row and column of the result, rows and columns each in ascending order
// of their labels.
//
// The grid holds one number per (row, column), so it can be far larger than the
// query's input: it counts against the engine's memory limit, and building it or
// reading a column of it stops between blocks when the run is cancelled.
#pragma once

#include <vector>

#include "engine/sql/group_index.h"
#include "engine_support/memory_budget.h"

namespace vlm::sql {

class PivotGrid {
 public:
  // `cells` groups the rows by every key, `rowGroups` by the row keys, `colGroups` by
  // the column key; rowRank[g] / colRank[g] is the place of row group / column group g
  // in the result's order.
  PivotGrid(const GroupIndex& cells, const GroupIndex& rowGroups, const GroupIndex& colGroups,
            const std::vector<INDEX>& rowRank, const std::vector<INDEX>& colRank);

  INDEX rows() const noexcept { return rows_; }
  INDEX columns() const noexcept { return columns_; }
  // The cell group (or -1: no input row has that pair of keys) at each of the result
  // rows `rows` in result column `column`, appended to `out`.
  void appendColumn(INDEX column, const std::vector<INDEX>& rows, std::vector<INDEX>& out) const;

 private:
  INDEX rows_;
  INDEX columns_;
  memory_budget::ScratchArray<INDEX> cellAt_;  // [column * rows_ + row]
};

}  // namespace vlm::sql
