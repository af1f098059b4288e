// Quotation rows recorded for messages built later, one at a time, just before their
// callbacks: a row number and the table columns it is read from (the rows of one table
// share its columns, which stay alive as long as rows of them are recorded).
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

class RecordedRows {
 public:
  // Row `row` of `columns` (one per message key) as the next recorded row. The columns
  // are compared with the latest recorded ones once: the rows recorded after it from the
  // same vector are taken to be of the same columns until recheck(), which the caller
  // calls whenever the vector's columns may change.
  void record(const std::vector<ConstantPtr>& columns, int row) {
    if (&columns != checked_) [[unlikely]] checkColumns(columns);
    rows_.push_back({static_cast<int>(columns_.size()) - 1, row});
  }
  void recheck() noexcept { checked_ = nullptr; }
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
  // Adds `columns` as a new set unless they are the latest one.
  void checkColumns(const std::vector<ConstantPtr>& columns);

  struct Row {
    int columnSet;  // in columns_
    int row;
  };
  std::vector<Row> rows_;
  std::vector<std::vector<ConstantPtr>> columns_;
  const std::vector<ConstantPtr>* checked_ = nullptr;  // holds the latest set's columns
};

}  // namespace vlm::BacktestPlugin
