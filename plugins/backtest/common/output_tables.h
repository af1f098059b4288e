// Appends to result tables, checks of the output tables users bind, and empty tables
// shaped like others.
#pragma once

#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

// Appends `values` (one value per column, or one table) to `table`; a refused append
// fails with "[PLUGIN::BACKTEST] Append table failed: " and the table's error text
// ("unknown error" when the table gives none).
void appendToTable(const TablePtr& table, std::vector<ConstantPtr> values);
// appendToTable of a list the caller keeps, appended without a copy of the list: where
// the list holds the only reference to each of its one-row vectors, a table copies
// their values straight into its columns. The table may change the list.
void appendKeptValues(const TablePtr& table, std::vector<ConstantPtr>& values);
// Hands a caller's kept columns over to its kept append list while it lives, and back when
// it ends, without changing their reference counts: a column the list alone holds is what
// a table copies straight into its own (one also held by `columns` it converts value by
// value). A list entry the table replaced by another vector is taken back as that one.
class LentColumns {
 public:
  LentColumns(std::vector<VectorPtr>& columns, std::vector<ConstantPtr>& list);
  ~LentColumns();
  LentColumns(const LentColumns&) = delete;
  LentColumns& operator=(const LentColumns&) = delete;
  std::vector<ConstantPtr>& list() { return list_; }

 private:
  std::vector<VectorPtr>& columns_;
  std::vector<ConstantPtr>& list_;
  std::vector<Vector*> lent_;  // what was lent, taken back without a type check
};
// appendKeptValues of `columns` through `list` (LentColumns).
void appendLentColumns(const TablePtr& table, std::vector<VectorPtr>& columns, std::vector<ConstantPtr>& list);
// Appends the single value `value` (a table of rows, or anything the table takes as a
// one-element append list).
void appendRow(const TablePtr& table, const ConstantPtr& value);
// True when a user bound `table` (it is neither empty nor the null value).
bool isOutputTableSet(const TablePtr& table);
// appendRow when a table is bound (not empty and not null); nothing otherwise.
void appendRowIfTableSet(const TablePtr& table, const ConstantPtr& value);
// Appends to a bound table; with `withAccount` a STRING column of `accountName` goes in as
// the second column (the columns of a single table argument are appended around it).
void appendRowsToTable(const TablePtr& table, const std::vector<ConstantPtr>& values, bool withAccount,
                       const std::string& accountName);

// Checks a user's output table against the reference layout by column count and types;
// with `hasAccountColumn` the user's table has an extra STRING column in second place.
// Failures: "[PLUGIN::BACKTEST] wrong table structure for <name>" and "[PLUGIN::BACKTEST]
// the first column must be STRING for <name>".
void checkOutputTableStructure(const TablePtr& user, const TablePtr& reference, const std::string& name,
                               bool hasAccountColumn);
// Checks the column count and types (not the names) of `table`.
void checkTableColumnTypes(const TablePtr& table, const std::vector<int>& types, const std::string& name);

// The table's columns in order.
std::vector<ConstantPtr> getTableColumns(const TablePtr& table);
// A new empty table with the column names and types (decimal scales included) of `table`.
TablePtr createEmptyTableLike(const TablePtr& table);

}  // namespace vlm::BacktestPlugin
