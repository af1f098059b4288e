// Values written into table columns: how many rows a value gives, and the value in the
// column's own type. Appends and updates first prepare every value this way, so a
// table is changed only after every column has passed its checks.
#pragma once

#include <string>
#include <vector>

#include "engine/values/vector.h"

namespace vlm::column_values {

// Rows a value gives to a column: 1 for a scalar, the length of a vector; a value of
// another form counts as one row of an ANY column and is refused elsewhere (-1).
INDEX rowsOf(const ConstantPtr& value, int columnType);

// The value as a scalar or vector of the column's type and scale: the value itself when
// it already has them (or the column is ANY), otherwise a new vector of `rows`
// converted elements. Conversions never lose data: integers of any width fit narrower
// or floating columns only when every value is represented exactly, FLOAT widens to
// DOUBLE, STRING and SYMBOL convert into each other (and STRING into BLOB), decimals
// take a larger scale, an array column takes an ANY vector of rows; a VOID value, an
// ANY or floating vector of nulls only (NaN among them) and an empty vector give nulls. Throws RuntimeException
// naming `columnName` otherwise.
ConstantPtr toColumnType(const ConstantPtr& value, INDEX rows, int columnType, int columnScale,
                         const std::string& columnName);

// The values of one append, one per column in the column's type, and their row count.
struct PreparedRows {
  std::vector<ConstantPtr> values;
  INDEX rows = 0;
};
// Checks and converts the values of an append (a list of columns, or one table) to
// columns of these names, types and scales; throws RuntimeException with the reason.
PreparedRows prepareRows(const std::vector<ConstantPtr>& values, const std::vector<std::string>& names,
                         const std::vector<int>& types, const std::vector<int>& scales);

// Writes rows of a column in place: row positions[i] of `column` takes row i of `values`
// (a vector of the column's type and scale, one row per position; of a position given
// twice the last row stays) or `values` itself at every position (a scalar). A column
// that takes the rows at once (every kind but ANY) checks them all before it writes
// one, and an array vector makes its values anew once, not once a row; an ANY column
// takes them a row at a time. Throws RuntimeException naming `name` when the column
// refuses them.
void setRows(Vector& column, const std::vector<INDEX>& positions, const ConstantPtr& values, const std::string& name);

// A new column of the type and scale with `size` zeroed (or empty) values and room for
// `capacity`; throws RuntimeException for a type that has no vector.
VectorPtr createColumn(int type, int scale, INDEX size, INDEX capacity);

// "INT", "DECIMAL64(2)", "INT[]" ...
std::string typeText(int type, int scale);

}  // namespace vlm::column_values
