// Quotation rows recorded for messages built later, one at a time, just before their
// callbacks: a row number and the table columns it is read from (the rows of one table
// share its columns, which stay alive as long as rows of them are recorded).
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class RecordedRows {
 public:
  // Row `row` of `columns` (one per message key) as the next recorded row.
  void record(const std::vector<ConstantPtr>& columns, int row);
  int size() const noexcept { return static_cast<int>(rows_.size()); }
  // The columns and the row of recorded row `i`, and which set of columns those are (a
  // number that stays the same for the rows of one table until restart).
  const std::vector<ConstantPtr>& columnsOf(int i) const {
    return columns_[static_cast<size_t>(rows_[static_cast<size_t>(i)].columnSet)];
  }
  int rowOf(int i) const { return rows_[static_cast<size_t>(i)].row; }
  int columnSetOf(int i) const { return rows_[static_cast<size_t>(i)].columnSet; }
  // Forgets the rows; the latest columns stay for the rows of the same table still to
  // come. Whether the numbers of column sets changed.
  bool restart();

 private:
  struct Row {
    int columnSet;  // in columns_
    int row;
  };
  std::vector<Row> rows_;
  std::vector<std::vector<ConstantPtr>> columns_;
};

}  // namespace vlm::BacktestPlugin
