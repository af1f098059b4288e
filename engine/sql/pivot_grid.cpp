/*
 * Lays the cell groups out in a dense column-major array at their ranked row and column, then
 * reads one column at a time for a chosen list of rows. Places that no cell group claims keep the
 * -1 of the first pass.
 */
#include "engine/sql/pivot_grid.h"

#include <algorithm>

#include "engine_support/cancellation.h"

namespace vlm::sql {

PivotGrid::PivotGrid(const GroupIndex& cells, const GroupIndex& rowGroups, const GroupIndex& colGroups,
                     const std::vector<INDEX>& rowRank, const std::vector<INDEX>& colRank)
    : rows_(rowGroups.groupCount()),
      columns_(colGroups.groupCount()),
      cellAt_(static_cast<size_t>(rows_) * static_cast<size_t>(columns_)) {
  const size_t size = cellAt_.size();
  constexpr size_t kBlock = 1 << 16;
  for (size_t begin = 0; begin < size; begin += kBlock) {
    cancellation::check();
    std::fill(cellAt_.data() + begin, cellAt_.data() + std::min(size, begin + kBlock), INDEX(-1));
  }
  for (INDEX g = 0; g < cells.groupCount(); ++g) {
    cancellation::checkEveryBlock(g);
    // All rows of a cell group share both keys, so its first row is enough to find them. With 3
    // rows, column rank 2 and row rank 1 give index 2 * 3 + 1 = 7.
    INDEX first = cells.firstRows()[g];
    size_t column = static_cast<size_t>(colRank[colGroups.groupOfRow()[first]]);
    cellAt_[column * static_cast<size_t>(rows_) + static_cast<size_t>(rowRank[rowGroups.groupOfRow()[first]])] = g;
  }
}

void PivotGrid::appendColumn(INDEX column, const std::vector<INDEX>& rows, std::vector<INDEX>& out) const {
  cancellation::check();
  const INDEX* cells = cellAt_.data() + static_cast<size_t>(column) * static_cast<size_t>(rows_);
  for (INDEX r : rows) out.push_back(cells[r]);
}

}  // namespace vlm::sql
