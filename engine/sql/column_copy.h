// Vectors of fixed-width elements copied or reordered on every core: the left columns
// of joins that keep every left row once, and columns laid out in group order.
#pragma once

#include <atomic>
#include <memory>

#include "engine/values/vector.h"

namespace vlm::sql {

// A copy of `column`, or null when it is no plain vector of fixed-width elements
// (the caller then copies it another way).
VectorPtr copyColumn(const ConstantPtr& column);

// A new vector like `column` (type, scale, symbol pool) of `rows` 32-bit elements (numbers
// and times of 4 bytes, symbol ids) for the caller to write, every one, through its data
// array (they are not zeroed first); null for any other column.
VectorPtr blankIntegersLike(const ConstantPtr& column, INDEX rows);

// A vector whose element positions[i] is element i of `column` (positions a
// permutation of its rows), or null as for copyColumn.
VectorPtr scatterColumn(const ConstantPtr& column, const INDEX* positions);

// Rows of a plain vector of numbers or times gathered into a new vector block by block,
// by several threads at once (each block writing its own rows): a join's right columns
// filled as its matched rows are found, without a vector of every row's match.
class RowGather {
 public:
  // A gather from `column` into a vector of `rows` elements of its type; null when the
  // column is no plain vector of one of those types (the caller gathers another way).
  static std::unique_ptr<RowGather> from(const ConstantPtr& column, INDEX rows);
  virtual ~RowGather() = default;
  // Element begin + i of the result becomes element from[i] of the column, or the null
  // where from[i] is -1, for i < count.
  virtual void gather(INDEX begin, const int* from, INDEX count) = 0;
  // The result, once every element was gathered.
  virtual VectorPtr result() = 0;
};

}  // namespace vlm::sql
