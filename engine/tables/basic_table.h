// The in-memory table: named columns that are the very vector objects it was given
// (not copies), so a change to such a vector shows in the table and an append to the
// table grows the vector. getValue gives a copy that shares nothing.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "engine/tables/column_values.h"
#include "engine/tables/rows_in_place.h"
#include "engine/tables/table.h"
#include "engine/tables/table_publication.h"
#include "engine/values/removed_elements.h"

namespace vlm {

class BasicTable : public Table {
  // Writes rows straight into the columns (direct_rows.h).
  friend class DirectRows;

 public:
  // A table over `columns` named `names` (as many names as columns, non-empty and
  // unique). Vectors are kept as they are and must have one length; scalars repeat to
  // that length (one row when every column is a scalar). A vector given twice is
  // copied the second time, so no two columns share storage. Throws RuntimeException
  // on bad input.
  BasicTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names);
  // Lets its columns go (Vector::releaseAsColumn).
  ~BasicTable() override;

  // ---- constant ----------------------------------------------------------------------
  using Table::getValue;
  ConstantPtr getValue() const override;
  ConstantPtr getValue(INDEX capacity) const override;
  INDEX size() const override { return size_; }
  INDEX columns() const override { return static_cast<INDEX>(columns_.size()); }
  ConstantPtr getColumnRef(INDEX index) const override { return getColumn(index); }
  // The column object itself (shared, not a copy).
  ConstantPtr getColumn(INDEX index) const override;
  using Table::getColumn;
  ConstantPtr columnToChange(INDEX index) override;
  // Its columns are its own: each can be changed (a keyed table refuses its keys), unless
  // the table is read-only or a read-only snapshot of another (freezeColumns).
  std::string columnChangeRefusal(INDEX index) const override {
    return isReadOnly() ? readOnlyRefusal() : frozenRefusal_;
  }
  void makeReadOnly() override;
  // Makes this table a read-only snapshot of the rows of another table (a stream table's):
  // no column can be changed in place, from outside the table (Vector::checkChange) or
  // through it (columnToChange), and `refusal` says why.
  void freezeColumns(const std::string& refusal);
  // columnToChange for a caller that made the copy beforehand, outside its own locks:
  // `copy` is window->getValue(), where `window` was column `index` and reads frozen
  // storage (SubVector::readsFrozenStorage). While the column is still that window the
  // copy becomes the table's own column; otherwise (the column changed meanwhile) this
  // is columnToChange(index) and the copy is dropped.
  ConstantPtr columnToChange(INDEX index, const ConstantPtr& window, const ConstantPtr& copy);
  // Column `index` as it is, for a table built over the same rows in the same order (a
  // join that keeps every left row once): the vector is marked as shared by tables, and
  // each table copies it before changing it (see Vector::sharedByTables). Null when the
  // column can't be shared (this table is shared between sessions, or something other
  // than a table holds the column and could change it); the caller copies it then.
  VectorPtr shareColumn(INDEX index) const;
  ConstantPtr get(INDEX column, INDEX row) const override;
  using Table::get;
  long long getAllocatedMemory() const override;

  // ---- table -------------------------------------------------------------------------
  TABLE_TYPE getTableType() const override { return BASICTBL; }
  const std::string& getColumnName(INDEX index) const override;
  void setColumnName(INDEX index, const std::string& name) override;
  INDEX getColumnIndex(const std::string& name) const override;
  int getColumnType(INDEX index) const override;
  int getColumnScale(INDEX index) const override;
  bool isAppendable() const override { return true; }
  bool isEditable() const override { return true; }
  bool isSchemaEditable() const override { return true; }
  int getPartitionCount() const override { return 0; }
  bool segmentExists(const ConstantPtr& partition) const override { return false; }

  // Structural edits answer true when done and throw RuntimeException on bad input.
  // Added columns take the vector's own name (or "col" and their position when it has
  // none).
  bool join(const std::vector<ConstantPtr>& columns) override;
  bool join(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names);
  bool clear() override;
  bool reorderColumns(const std::vector<int>& newOrder) override;
  bool replaceColumn(INDEX index, const ConstantPtr& column) override;
  bool drop(std::vector<int>& columns) override;

  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using Table::append;
  // Rows written in place (Table::appendInPlace): each column i of type io.types[i] that
  // keeps its elements in storage of its own (a LONG-, INT- or DOUBLE-wide vector) gets
  // room past its last row. Not opened for a shared table, a reader's view, a column
  // shared by tables or resized outside, or values not as said; refused when a column
  // refuses its values or no memory is left for the rows.
  InPlaceResult appendInPlace(INDEX rows, RowsInPlace& io, const std::vector<ConstantPtr>& values,
                              void (*fill)(void*), void* context, std::string& errMsg) override;
  bool update(std::vector<ConstantPtr>& values, const ConstantPtr& indexes, std::vector<std::string>& colNames,
              std::string& errMsg) override;
  bool remove(const ConstantPtr& indexes, std::string& errMsg) override;
  bool remove(const RemovedElements& rows, std::string& errMsg) override;
  using Table::remove;
  using Table::update;
  void sortBy(Heap* heap, const ConstantPtr& sortKeys, const ConstantPtr& sortOrder) override;

  // A shared table gives readers the view it published (table_publication.h), which
  // they take without waiting for an append; when none is published (before the first
  // read, during an update or delete), one is made under the table's lock. A table with
  // a column that can't give read-only windows (Vector::frozenPrefix: a column that is
  // itself a view of another vector) gives a table over its current column objects,
  // under its lock; writers replace (copy) a column that such a snapshot still holds
  // before changing it. Either way a snapshot never changes and every column of it has
  // its row count. Other tables are their own snapshot.
  TablePtr snapshot() override;

 protected:
  using PreparedRows = column_values::PreparedRows;
  // Checks and converts the values of an append (a list of columns, or one table);
  // throws RuntimeException with the reason.
  PreparedRows prepareRows(const std::vector<ConstantPtr>& values) const;
  // The common append that needs no check nor conversion (what a writer of rows through
  // buffers of the table's own column types sends): one vector per column, each of its
  // column's type and scale, all of one length, none a column of this table, every
  // column of the table's length (one resized outside takes the general path). Sets
  // `rows` to their length and answers true; false otherwise.
  bool directRows(const std::vector<ConstantPtr>& values, INDEX& rows) const;
  // The append of a writer that sends its own buffers of the columns' types (one vector
  // per column, held by the writer alone, all of one length), to a table no one else
  // holds (not shared, no reader's view, no column shared by tables or a view): the
  // fixed-width values are copied as they are, without the checks and calls of the
  // general path. Sets `rows` and answers true when it appended; false, having changed
  // nothing, when the values or the table are not so. A column that fails is cut back
  // with those before it and the failure raised.
  bool appendOwnBuffers(const std::vector<ConstantPtr>& values, INDEX& rows);
  // Columns [0, count) that grew past the table's rows are cut back to them.
  void cutBackColumns(size_t count);
  // Appends prepared rows to every column; on a refusal the columns are cut back and
  // RuntimeException is thrown.
  void appendPrepared(const PreparedRows& rows);
  // The same for `rows` rows of one value per column, ready as they are.
  void appendColumns(const std::vector<ConstantPtr>& values, INDEX rows);
  // appendColumns once the columns are known to have the table's length.
  void appendCheckedColumns(const std::vector<ConstantPtr>& values, INDEX rows);
  // Before a change of rows the table holds (a shared table's lock held): withdraws the
  // published view and copies each column that another holder still references: a
  // reader's view or snapshot, a reader of a shared table's column, another table that
  // shares the column; and each column that is a view onto another vector's storage.
  void detachFromReaders();
  // The same for column `index` (the published view withdrawn before).
  void detachColumn(INDEX index);
  // Whether detachColumn copies `column`: another holder than this table sees it.
  bool heldElsewhere(const Vector& column) const;
  // Drops the rows `rows` names from each column in place (Vector::removeRanges), which
  // needs no room, except from a column that another holder sees (heldElsewhere): that
  // one becomes a copy of the kept rows, weighed and made before any column changes.
  // Throws MemoryException, nothing changed, when the limit has no room for such copies.
  // A table that keeps row positions of its own moves them too.
  virtual void removeRows(const RemovedElements& rows);
  // Before an append of these rows (a shared table's lock held): a column that another
  // holder references as above, whose storage a reader's view shows and would have to
  // move, or that is a view onto another vector's storage, is replaced by a copy with
  // room for the rows.
  void prepareColumnsForAppend(const std::vector<ConstantPtr>& values, INDEX rows);
  // After an append: the view published for readers shows the new rows.
  void republishAfterAppend();
  // Every column puts its rows in the order `order` gives (a permutation of the rows: row
  // i becomes the one at order[i]), in place (the column objects stay).
  void reorderRows(const std::vector<INDEX>& order);
  // Column `index` becomes `column`, which the table holds as its column instead of the
  // vector it lets go (Vector::holdAsColumn): every vector that becomes a column, or
  // stops being one, goes through here, the constructor, join, drop and the destructor.
  void setColumnObject(INDEX index, VectorPtr column);
  // Each column says again what this table lets a change from outside it do (after the
  // table's names or refusals changed).
  void describeColumns() const;
  // Builds a copy of this table over the given columns (same kind, same keys).
  virtual TablePtr copyOver(const std::vector<ConstantPtr>& columns) const;

  std::vector<VectorPtr> columns_;
  std::vector<std::string> names_;
  // The view readers of a shared table take without its lock (getColumn withdraws it,
  // since the column it hands out may then be changed from outside).
  mutable TablePublication publication_;

 private:
  // Makes `column` (a vector or scalar) a column of `rows` rows that shares storage with
  // no column of this table; `name` is used in errors.
  VectorPtr adoptColumn(const ConstantPtr& column, INDEX rows, const std::string& name) const;
  void rebuildNameIndex();
  void checkColumnSizes() const;

  // Tables of up to kNamesSearched columns find a name by comparing the names in turn
  // (cheaper than hashing, and a small table is built often); wider ones index them.
  static constexpr size_t kNamesSearched = 8;
  std::unordered_map<std::string, INDEX> nameIndex_;
  INDEX size_ = 0;
  std::string frozenRefusal_;  // freezeColumns
};

}  // namespace vlm
