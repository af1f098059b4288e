// Result tables and rows whose money and quantity columns are 128-bit decimals at
// scale 8, the form of the cryptocurrency engine's results.
#pragma once

#include <string>
#include <vector>

#include "engine/types/data_type.h"
#include "plugins/backtest/quotation/table_spec.h"

namespace vlm::BacktestPlugin {

// One new empty column per spec, in order: an array column for array flag 1 (type plus
// 64), a plain one otherwise; DECIMAL128 columns get scale 8.
std::vector<VectorPtr> createEmptyColumns(const TableSpec& schema);

// Builds a table column by column: each value goes to the column at the cursor, which
// then moves on; callers put the cursor back to 0 after each row.
struct TableRowWriter {
  explicit TableRowWriter(const TableSpec& spec);
  // Each appends one value to the column at the cursor, which then moves on, and gives
  // the column's append result. appendDecimal takes a raw scale-8 value.
  bool appendDecimal(int128 raw);
  bool appendInt(int value);
  bool appendLong(long long value);
  bool appendDouble(double value);
  bool appendString(const std::string& value);
  // The column at the cursor, for values of other kinds (the caller moves the cursor).
  const VectorPtr& current() const { return columns.at(static_cast<size_t>(cursor)); }

  TableSpec schema;
  std::vector<VectorPtr> columns;
  long long cursor = 0;
};

// A table of the writer's column names over its columns (shared, not copied).
TablePtr buildTableFromColumns(const TableRowWriter& writer);

// One result row of named scalars, kept inside a STRING -> ANY dictionary and
// rewritten in place for every query: a dictionary handed out earlier shows the
// latest values.
struct DecimalResultRow {
  explicit DecimalResultRow(std::vector<Field> specs);
  ~DecimalResultRow();
  // Writes the raw scale-8 value into the DECIMAL128 scalar at the cursor. The cursor
  // moves on first, so a scalar of another type (refused with the engine's cast text)
  // still uses its position up.
  void setNextDecimalScalar(int128 raw);
  // Writes the text into the STRING scalar at the cursor, likewise.
  void setNextStringScalar(const std::string& text);

  std::vector<Field> columns;
  std::vector<ConstantPtr> values;
  size_t cursor = 0;
  DictionaryPtr result;
};

}  // namespace vlm::BacktestPlugin
