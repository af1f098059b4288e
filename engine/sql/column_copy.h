// Vectors of fixed-width elements copied or reordered on every core: the left columns
// of joins that keep every left row once, and columns laid out in group order.
#pragma once

#include "engine/values/vector.h"

namespace vlm::sql {

// A copy of `column`, or null when it is no plain vector of fixed-width elements
// (the caller then copies it another way).
VectorPtr copyColumn(const ConstantPtr& column);

// A vector whose element positions[i] is element i of `column` (positions a
// permutation of its rows), or null as for copyColumn.
VectorPtr scatterColumn(const ConstantPtr& column, const INDEX* positions);

}  // namespace vlm::sql
