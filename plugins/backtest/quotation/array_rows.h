// Rows of array-vector columns copied into vectors that messages keep and refill.
#pragma once

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

// Replaces the contents of `target` (a vector of `elementType`: DOUBLE, LONG, INT or
// DECIMAL128 at the target's scale) by the values of row `row` of `column`, an array
// vector of that element type.
void copyArrayRow(const ConstantPtr& column, int row, int elementType, Vector& target);

}  // namespace vlm::BacktestPlugin
