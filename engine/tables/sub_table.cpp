/*
 * Presents some rows of a source table as a table, chosen by a contiguous range or by a vector of
 * positions. A set rowIndexes_ overrides start_ and length_, and each reset() selects its own
 * form. Reads go to the source at each call; getValue() gathers the columns into a BasicTable.
 */
#include "engine/tables/sub_table.h"

#include "engine/tables/basic_table.h"
#include "engine/tables/row_positions.h"

namespace vlm {

SubTable::SubTable(const TablePtr& source, INDEX start, INDEX length) : source_(source) {
  if (!source_) throw RuntimeException("A sub table needs a source table.");
  reset(start, length);
}

SubTable::SubTable(const TablePtr& source, const ConstantPtr& rowIndexes) : source_(source) {
  if (!source_) throw RuntimeException("A sub table needs a source table.");
  reset(rowIndexes);
}

// checkRange() tests the members, so the new range is stored first and put back on a throw.
// rowIndexes_ is cleared last, so a refused range leaves the earlier rows in place.
void SubTable::reset(INDEX start, INDEX length) {
  INDEX oldStart = start_, oldLength = length_;
  start_ = start;
  length_ = length;
  try {
    checkRange();
  } catch (...) {
    start_ = oldStart;
    length_ = oldLength;
    throw;
  }
  rowIndexes_ = nullptr;
}

// Only the kind of value is tested here; getColumn() passes the source's size along when it reads
// the positions.
void SubTable::reset(const ConstantPtr& rowIndexes) {
  if (!rowIndexes || !rowIndexes->isVector() || !row_positions::isIndexValue(rowIndexes))
    throw RuntimeException("The rows of a sub table must be given as an integral vector of positions.");
  rowIndexes_ = rowIndexes;
}

// Sums in long long, so that two large values can't wrap around and pass. Of 10 source rows, start
// 8 with length 2 passes and length 3 throws.
void SubTable::checkRange() const {
  if (start_ < 0 || length_ < 0 || start_ + static_cast<long long>(length_) > source_->size())
    throw RuntimeException("The sub table rows [" + std::to_string(start_) + ", " +
                           std::to_string(static_cast<long long>(start_) + length_) +
                           ") are outside its source table of " + std::to_string(source_->size()) + " rows.");
}

INDEX SubTable::size() const { return rowIndexes_ ? rowIndexes_->size() : length_; }

// With start_ 5, row 2 is source row 7; with positions 4, 9, 1 it is source row 1.
INDEX SubTable::getSourceRow(INDEX row) const {
  checkRowIndex(row);
  return rowIndexes_ ? rowIndexes_->getIndex(row) : start_ + row;
}

ConstantPtr SubTable::getColumn(INDEX index) const {
  checkColumnIndex(index);
  VectorPtr column = source_->getColumn(index).cast<Vector>();
  if (!rowIndexes_) {
    // Tested again because the source's size may differ from what it was at reset().
    checkRange();
    return column->getSubVector(start_, length_);
  }
  std::vector<INDEX> positions = row_positions::read(rowIndexes_, source_->size());
  return column->getByIndices(positions.data(), static_cast<INDEX>(positions.size()));
}

ConstantPtr SubTable::get(INDEX column, INDEX row) const { return source_->get(column, getSourceRow(row)); }

ConstantPtr SubTable::getValue() const {
  INDEX n = columns();
  std::vector<ConstantPtr> cols(n);
  std::vector<std::string> names(n);
  for (INDEX i = 0; i < n; ++i) {
    names[i] = getColumnName(i);
    cols[i] = getColumn(i);
  }
  return new BasicTable(cols, names);
}

}  // namespace vlm
