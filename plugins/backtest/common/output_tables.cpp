/*
 * Appends to result tables, checks the tables that users bind, and builds empty copies of a
 * table's layout. Appends here end in appendKeptValues, which turns a refusal by the table into an
 * exception, so callers need no result to test. Helpers that take an optional output table ask
 * isOutputTableSet first and do nothing when it is unbound. The two structure checks dereference
 * their tables at once and expect bound ones.
 */
#include "plugins/backtest/common/output_tables.h"

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"

namespace vlm::BacktestPlugin {

void appendToTable(const TablePtr& table, std::vector<ConstantPtr> values) { appendKeptValues(table, values); }

void appendKeptValues(const TablePtr& table, std::vector<ConstantPtr>& values) {
  std::string error;
  INDEX inserted = 0;
  bool ok = table->append(values, inserted, error);
  // Error text counts as a failure even if the append returned true, so it is tested first; the
  // generic message is left for a false without text.
  if (!error.empty()) throwBacktestError("Append table failed: " + error);
  if (!ok) throwBacktestError("Append table failed: unknown error");
}

LentColumns::LentColumns(std::vector<VectorPtr>& columns, std::vector<ConstantPtr>& list)
    : columns_(columns), list_(list) {
  list_.resize(columns_.size());
  lent_.resize(columns_.size());
  for (size_t c = 0; c < columns_.size(); ++c) {
    lent_[c] = columns_[c].get();
    list_[c] = std::move(columns_[c]);
  }
}

LentColumns::~LentColumns() {
  // The column takes its own reference before the list drops its one, so a vector held by the list
  // alone goes from one reference to two and back, and is not freed in between. As a destructor
  // this also runs when the append throws, so the caller gets its columns back then too. The list
  // must still have an entry for each column; an entry replaced by something other than a Vector
  // leaves a null column.
  for (size_t c = 0; c < columns_.size(); ++c) {
    Constant* held = list_[c].get();
    columns_[c] = VectorPtr(held == lent_[c] ? lent_[c] : dynamic_cast<Vector*>(held));
    list_[c] = nullptr;
  }
}

void appendLentColumns(const TablePtr& table, std::vector<VectorPtr>& columns, std::vector<ConstantPtr>& list) {
  LentColumns lent(columns, list);
  appendKeptValues(table, lent.list());
}

void appendRow(const TablePtr& table, const ConstantPtr& value) { appendToTable(table, {value}); }

bool isOutputTableSet(const TablePtr& table) { return table && !table->isNull(); }

void appendRowIfTableSet(const TablePtr& table, const ConstantPtr& value) {
  if (isOutputTableSet(table)) appendRow(table, value);
}

void appendRowsToTable(const TablePtr& table, const std::vector<ConstantPtr>& values, bool withAccount,
                       const std::string& accountName) {
  if (!isOutputTableSet(table)) return;
  if (!withAccount) {
    appendToTable(table, values);
    return;
  }
  std::vector<ConstantPtr> columns;
  // A lone table is split up because the account column has to go between its columns. An empty
  // list with an account throws at `values.at(0)` below.
  if (values.size() == 1 && values[0]->isTable()) columns = getTableColumns(values[0].as<Table>());
  else columns = values;
  INDEX rows = values.at(0)->isTable() ? values[0]->rows() : values[0]->size();
  VectorPtr accounts = Util::createVector(DT_STRING, rows, 0);
  for (INDEX i = 0; i < rows; ++i) accounts->setString(i, accountName);
  // A table (symbol, price) of 3 rows becomes (symbol, account, price), with the account name
  // repeated 3 times. At least one column must exist for the insert position to be valid.
  columns.insert(columns.begin() + 1, accounts);
  appendToTable(table, std::move(columns));
}

void checkOutputTableStructure(const TablePtr& user, const TablePtr& reference, const std::string& name,
                               bool hasAccountColumn) {
  INDEX n = reference->columns();
  auto refuse = [&] { throwBacktestError("wrong table structure for " + name); };
  if (user->columns() != (hasAccountColumn ? n + 1 : n)) refuse();
  for (INDEX i = 0; i < n; ++i) {
    // Skips the account column: with 3 reference columns, reference 0, 1, 2 are compared with user
    // columns 0, 2, 3.
    INDEX at = hasAccountColumn && i > 0 ? i + 1 : i;
    if (user->getColumnType(at) != reference->getColumnType(i)) refuse();
  }
  if (hasAccountColumn && user->getColumnType(1) != DT_STRING)
    throwBacktestError("the first column must be STRING for " + name);
}

void checkTableColumnTypes(const TablePtr& table, const std::vector<int>& types, const std::string& name) {
  bool ok = table->columns() == static_cast<INDEX>(types.size());
  // A wrong column count has already cleared `ok`, so the loop is skipped and `types[i]` stays
  // within range.
  for (INDEX i = 0; ok && i < table->columns(); ++i) ok = table->getColumnType(i) == types[i];
  if (!ok) throwBacktestError("wrong table structure for " + name);
}

std::vector<ConstantPtr> getTableColumns(const TablePtr& table) {
  std::vector<ConstantPtr> columns;
  columns.reserve(table->columns());
  for (INDEX i = 0; i < table->columns(); ++i) columns.push_back(table->getColumn(i));
  return columns;
}

TablePtr createEmptyTableLike(const TablePtr& table) {
  std::vector<std::string> names;
  std::vector<ConstantPtr> columns;
  for (INDEX i = 0; i < table->columns(); ++i) {
    names.push_back(table->getColumnName(i));
    // Decimal columns keep their scale, so the rows of `table` can be appended.
    int type = table->getColumnType(i);
    int scale = table->getColumn(i)->getScale();
    columns.push_back(type >= DT_ARRAY_BASE ? Util::createArrayVector(type, 0, 0, 0, 0, true, scale)
                                            : Util::createVector(type, 0, 0, true, scale));
  }
  return Util::createTable(names, columns);
}

}  // namespace vlm::BacktestPlugin
