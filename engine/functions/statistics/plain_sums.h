// The sum of part of a vector that holds INT, LONG or DOUBLE elements in one array:
// the sum builtin's own result for those elements, reached without its argument
// checks (the interpreter sums a window of a vector this way, and the builtin takes it
// for such vectors itself).
#pragma once

#include "engine/values/constant.h"

namespace vlm::aggregate_functions {

// Whether `x` is such a vector: form VECTOR (no view, pair or matrix), type INT, LONG
// or DOUBLE, its elements in one array.
bool summedInPlace(const Constant& x);
// sum of elements [from, from + count) of such a vector (checked by the caller): a
// LONG for INT and LONG elements, a DOUBLE for DOUBLE ones, null when none is
// non-null, as sum gives for a vector of those elements.
ConstantPtr sumOfRange(const Constant& x, INDEX from, INDEX count);

}  // namespace vlm::aggregate_functions
