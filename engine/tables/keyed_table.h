// In-memory tables with unique key columns. Appending a row whose key is already in the
// table updates that row instead of adding one (upsert); rows are found by key through
// a key index (row_key_index.h). A keyed table and an indexed table behave alike and differ only in the
// table type they report.
//
// A latest keyed (or indexed) table also has a time column: a row with a known key
// replaces the stored row only when its time is at or after the stored time, so each
// key keeps its latest row whatever order the rows arrive in (a null time is older than
// any time).
#pragma once

#include <string>
#include <vector>

#include "engine/tables/basic_table.h"
#include "engine/tables/row_key_index.h"

namespace vlm {

class KeyedTable : public BasicTable {
 public:
  // A table over `columns` named `names` whose key is the columns `keyNames` (at least
  // one, each a column). Throws RuntimeException when two rows share a key.
  KeyedTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
             const std::vector<std::string>& keyNames);
  // A latest keyed table (indexed with `type` INDEXEDTBL) whose time column is
  // `timeName`, a temporal or numeric column that is not a key.
  static TablePtr latest(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
                         const std::vector<std::string>& keyNames, const std::string& timeName, TABLE_TYPE type);

  TABLE_TYPE getTableType() const override { return type_; }
  // The time column of a latest keyed table, or -1.
  INDEX timeColumn() const noexcept { return timeColumn_; }
  int getKeyColumnCount() const override { return static_cast<int>(keyColumns_.size()); }
  int getKeyColumnIndex(int index) const override;
  using BasicTable::getInstance;
  ConstantPtr getInstance(INDEX size) const override;  // keyed when empty

  // Positions of the rows with the given keys (one scalar or vector per key column, in
  // key order), as an INT vector; -1 where a key is absent.
  VectorPtr findRows(const std::vector<ConstantPtr>& keys) const;
  // The rows that hold any of the given keys (as findRows takes them), ascending and each
  // once: the rows a where clause naming the keys can match.
  std::vector<INDEX> rowsWithKeys(const std::vector<ConstantPtr>& keys) const;
  long long getAllocatedMemory() const override;

  // Rows with a new key are appended, rows with a known key update that row (a key
  // repeated within the values: the last row wins). `ignoreNull` keeps the stored value
  // where an updating value is null.
  bool append(std::vector<ConstantPtr>& values, INDEX& insertedRows, std::string& errMsg) override;
  using BasicTable::append;
  bool upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, std::string& errMsg) override;
  bool upsert(std::vector<ConstantPtr>& values, bool ignoreNull, INDEX& insertedRows, INDEX& updatedRows,
              std::string& errMsg) override;
  void sortBy(Heap* heap, const ConstantPtr& sortKeys, const ConstantPtr& sortOrder) override;
  bool clear() override;
  // Key columns can't be changed in place, updated, dropped or replaced (their values are
  // the index's keys); reordering keeps the key. The time column of a latest keyed table
  // is replaced by temporal or numeric values only.
  std::string columnChangeRefusal(INDEX index) const override;
  bool reorderColumns(const std::vector<int>& newOrder) override;
  bool replaceColumn(INDEX index, const ConstantPtr& column) override;
  bool drop(std::vector<int>& columns) override;

 protected:
  KeyedTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
             const std::vector<std::string>& keyNames, TABLE_TYPE type, const std::string& timeName = "");
  TablePtr copyOver(const std::vector<ConstantPtr>& columns) const override;
  // The index lets the keys of the removed rows go and moves the other rows' positions
  // with them, in one pass over its slots that needs no room.
  void removeRows(const RemovedElements& rows) override;

 private:
  // What an upsert writes into one column at the rows of known keys: row positions[i]
  // takes row i of `values` (or `values` itself, a scalar, at every position).
  struct RowWrites {
    INDEX column;
    std::vector<INDEX> positions;
    ConstantPtr values;
  };
  // The writes of the `updates` (table row, value row) of `values` (one per column, in
  // the columns' types), column by column, leaving out the key columns and, with
  // `ignoreNull`, the rows whose value is null.
  std::vector<RowWrites> rowWrites(const std::vector<ConstantPtr>& values,
                                   const std::vector<std::pair<INDEX, INDEX>>& updates, bool ignoreNull) const;
  // Refuses `values` for the time column `name` unless they are temporal or numeric.
  static void checkTimeValues(const std::string& name, const Constant& values);
  // Of `values` (one per column), those of the key columns, in key order.
  std::vector<const Constant*> keyValuesOf(const std::vector<ConstantPtr>& values) const;
  std::vector<const Constant*> keyValuesOf(const std::vector<VectorPtr>& columns) const;
  // The rows of the given keys (as findRows takes them), -1 where absent.
  std::vector<INDEX> positionsOf(const std::vector<ConstantPtr>& keys) const;
  std::vector<std::string> keyNames() const;
  bool isKeyColumn(INDEX column) const;
  // Whether value row `from` of `times` is at or after the stored time of `row` (always
  // true without a time column).
  bool isLatest(const ConstantPtr& times, INDEX from, INDEX row) const;
  // Whether value row `a` of `times` is at or after value row `b`.
  bool notOlder(const ConstantPtr& times, INDEX a, INDEX b) const;

  TABLE_TYPE type_;
  std::vector<INDEX> keyColumns_;
  INDEX timeColumn_ = -1;
  RowKeyIndex index_;
};

class IndexedTable : public KeyedTable {
 public:
  IndexedTable(const std::vector<ConstantPtr>& columns, const std::vector<std::string>& names,
               const std::vector<std::string>& keyNames, const std::string& timeName = "")
      : KeyedTable(columns, names, keyNames, INDEXEDTBL, timeName) {}
};

}  // namespace vlm
