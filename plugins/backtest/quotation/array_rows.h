// Rows of array-vector columns copied into vectors that messages keep and refill.
#pragma once

#include <array>
#include <typeinfo>

#include "engine/values/constant.h"
#include "engine/values/fixed_vector.h"

namespace vlm::BacktestPlugin {

// The values of one row of an array vector: `count` elements of `values` from `start`.
struct ArraySlice {
  const Vector* values = nullptr;
  int start = 0;
  int count = 0;
};

// The array columns of a CFETS bond quote (levels a side, then trades), and the vectors
// of one quote message they are copied into, in the same order.
constexpr int CFETS_ARRAY_COLUMNS = 12;
using CfetsMessageArrays = std::array<Vector*, CFETS_ARRAY_COLUMNS>;

// `value` as a plain (not decimal) vector of T holding `type`, whose storage may be read
// and written directly; nullptr otherwise.
template <class T>
const FixedVector<T>* asPlainVector(const Constant& value, int type) {
  if (typeid(value) != typeid(FixedVector<T>) || value.getType() != type) return nullptr;
  const auto* fixed = static_cast<const FixedVector<T>*>(&value);
  return fixed->isDecimal() ? nullptr : fixed;
}

// Row `row` of `column`, an array vector.
ArraySlice arrayRowSlice(const Constant& column, int row);
inline ArraySlice arrayRowSlice(const ConstantPtr& column, int row) { return arrayRowSlice(*column, row); }

// The rows of one array-vector column, resolved once for a batch of messages: its row ends
// and its values as plain storage when the column keeps both so (DOUBLE or LONG values),
// else only the column. Borrowed: valid while the column is neither freed nor changed.
struct ArrayColumnRows {
  const Constant* column = nullptr;
  const int* ends = nullptr;
  const void* values = nullptr;  // nullptr: rows are read through the column
  int valueType = 0;
  bool containNull = false;  // the value vector's null flag
};
ArrayColumnRows resolveArrayColumnRows(const Constant* column);

// Replaces the contents of `target` (a vector of `elementType`: DOUBLE, LONG, INT or
// DECIMAL128 at the target's scale) by the values of `slice`, of that element type.
void copyArraySlice(const ArraySlice& slice, int elementType, Vector& target);

// Replaces the contents of `target` by the values of row `row` of `column`.
inline void copyArrayRow(const ConstantPtr& column, int row, int elementType, Vector& target) {
  copyArraySlice(arrayRowSlice(column, row), elementType, target);
}
// The same for a resolved column: one block copy into the target's room when the column's
// storage and the target are plain of `elementType`, as copyArraySlice would make it.
void copyArrayRow(const ArrayColumnRows& rows, int row, int elementType, Vector& target);

}  // namespace vlm::BacktestPlugin
