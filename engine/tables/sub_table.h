// A view of some rows of a source table: a range [start, start + length) or the rows at
// the positions of an index vector (the vector object itself is kept, so positions
// appended to it later show in the view). reset moves the view without copying rows;
// columns are read from the source when asked for.
#pragma once

#include "engine/tables/table.h"

namespace vlm {

class SubTable : public Table {
 public:
  SubTable(const TablePtr& source, INDEX start, INDEX length);
  SubTable(const TablePtr& source, const ConstantPtr& rowIndexes);

  // Shows rows [start, start + length) of the source; throws when they are not all there.
  void reset(INDEX start, INDEX length);
  // Shows the rows at the positions of `rowIndexes` (an integral vector).
  void reset(const ConstantPtr& rowIndexes);

  const TablePtr& getSource() const { return source_; }
  // The source row shown as row `row` of the view.
  INDEX getSourceRow(INDEX row) const;

  // ---- constant and table --------------------------------------------------------------
  using Table::getValue;
  ConstantPtr getValue() const override;  // a new in-memory table of the viewed rows
  INDEX size() const override;
  INDEX columns() const override { return source_->columns(); }
  // The viewed part of a column, as a new vector.
  ConstantPtr getColumn(INDEX index) const override;
  using Table::getColumn;
  ConstantPtr get(INDEX column, INDEX row) const override;
  using Table::get;
  TABLE_TYPE getTableType() const override { return SUBTBL; }
  const std::string& getColumnName(INDEX index) const override { return source_->getColumnName(index); }
  INDEX getColumnIndex(const std::string& name) const override { return source_->getColumnIndex(name); }
  int getColumnType(INDEX index) const override { return source_->getColumnType(index); }
  int getColumnScale(INDEX index) const override { return source_->getColumnScale(index); }

 private:
  void checkRange() const;

  TablePtr source_;
  INDEX start_ = 0;
  INDEX length_ = 0;
  ConstantPtr rowIndexes_;  // set when the view shows positions, not a range
};

}  // namespace vlm
