// The description of a table a backtest engine reads or builds: its name, its fields
// (the columns, by name, with the type of their values and the form of their cells) and
// the compiled class whose instances carry one row. Binding an engine table finds each
// field's column by name, converts it to the field's type and makes one column iterator
// per field; copies of a spec share the iterators.
#pragma once

#include <string>
#include <vector>

#include "engine/script/script_class.h"
#include "engine/tables/table.h"
#include "plugins/backtest/common/field.h"
#include "plugins/backtest/quotation/column_iterator.h"

namespace vlm::BacktestPlugin {

struct TableSpec {
  // Sets the name and fields and makes the class from them (module "Backtest").
  void createClass(const std::vector<Field>& classFields, const std::string& className);
  // Binds `source`: each field's column by name, converted to the field's type (DECIMAL128
  // to scale 8; a SYMBOL field keeps a STRING column), and its iterator. Refuses a missing
  // column, a plain column for an array field and an impossible conversion with
  // IllegalArgumentException("setTable", "[PLUGIN::BACKTEST] Invalid table for <name>: column
  // [<field>] ..."); the fields before the failing one keep their iterators.
  void bindTable(const TablePtr& source);

  // Streaming reads of plain columns: the current row's value of the field at `cursor`,
  // whose iterator then moves to the next row. Past the last field the value is 0 (or
  // empty); an unbound spec writes "Table is not set" to standard error.
  TableSpec& operator>>(int128& value);
  TableSpec& operator>>(long long& value);
  TableSpec& operator>>(std::string& value);
  // Puts the cursor back on the first field (the start of a row).
  void rewindCursor() { cursor = 0; }

  std::string name;
  TablePtr table;
  std::vector<Field> fields;
  std::vector<ColumnIteratorPtr> iterators;
  OstrelClassPtr compiledClass;
  int rows = 0;
  int currentRow = 0;
  size_t cursor = 0;  // the field the next streaming read takes
};

}  // namespace vlm::BacktestPlugin
