// Building tables from script values and adding rows to them: what table(...),
// keyedTable, tableInsert, append! and insert into share.
#pragma once

#include <string>
#include <vector>

#include "engine/tables/table.h"

namespace vlm::sql {

// A table of the given values as table(...) takes them: a vector is a column, a
// scalar a column of repeated values, a matrix gives its columns, a table all its
// columns. `names[i]` names the column of values[i] (empty: the vector's own name, else
// "col" and the column's position). Vectors some other holder may still change are
// copied. Names must be identifiers and unique.
TablePtr buildTable(const std::vector<ConstantPtr>& values, const std::vector<std::string>& names);

// What table(...) makes of its arguments: the typed empty table of
// table(capacity:size, colNames, colTypes), else buildTable(values, names).
TablePtr tableFromArguments(const std::vector<ConstantPtr>& values, const std::vector<std::string>& names);

// An empty table of capacity:size with named, typed columns (colTypes: type names
// such as "INT" or "DECIMAL64(2)", or type codes).
TablePtr typedTable(const ConstantPtr& sizes, const ConstantPtr& colNames, const ConstantPtr& colTypes,
                    const std::string& function);

// The type and scale a column type argument names: a type name ("INT",
// "DECIMAL64(2)", "INT[]") or a type code, packed decimal codes included.
int parseColumnType(const ConstantPtr& value, int& scale, const std::string& function);

// Appends rows to a table: one table (its columns by position), one dictionary (values
// by column name, absent columns null) or one value per column. Takes the table's
// lock when it is shared. Returns the number of rows added (a keyed table that updates
// rows in place adds fewer). Throws RuntimeException with the table's reason.
INDEX appendRows(const TablePtr& table, std::vector<ConstantPtr> values, const std::string& function);

}  // namespace vlm::sql
