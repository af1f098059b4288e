// Rows of one or more columns numbered by distinct value, for the builtins that key,
// group or compare rows (isDuplicated, the set functions, groupby, contextby, ...).
// A column is a vector of any fixed-width, text, 16-byte or decimal type; nulls are
// one key per column (a floating NaN is the null).
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::row_keys {

// The columns a value stands for: a vector is one column, a table its columns, an
// ANY vector (a tuple) its members, which must be vectors of one length.
std::vector<ConstantPtr> columnsOf(const char* function, const ConstantPtr& value);

// ids[i] receives the number of row i's distinct combination of column values (0, 1,
// ... in order of first appearance); firsts (when given) the first row of each.
// Every column must have `rows` elements. Returns the number of distinct rows.
INDEX numberRows(const char* function, const std::vector<ConstantPtr>& columns, INDEX rows, std::vector<int>& ids,
                 std::vector<INDEX>* firsts = nullptr);

}  // namespace vlm::row_keys
