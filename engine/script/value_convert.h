// Conversions the interpreter needs between engine values: a scalar to another
// numeric type (typed attributes of script classes), and the element type that a
// list of scalars shares (vector literals and [a, b, c]).
#pragma once

#include <span>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::script {

// `value` as a scalar of `type` (scale for decimals), or empty when the interpreter
// can't convert it: numeric and boolean scalars convert among themselves, a null VOID
// becomes the null of `type`.
ConstantPtr convertToType(const ConstantPtr& value, int type, int scale = 0);

// The type that scalars of the given types share: their type when all agree (VOID
// elements, the nulls, take any type), the widest numeric type for a mix of numbers,
// STRING for a mix of STRING and SYMBOL; DT_ANY when they do not meet.
int commonScalarType(std::span<const ConstantPtr> values);

// A vector of the scalars in `values` (their common type), or an ANY vector when they
// are not all scalars of one kind.
ConstantPtr makeVector(const std::vector<ConstantPtr>& values);
// The same, taking the values over: an ANY vector keeps them without counting them again.
ConstantPtr makeVectorOf(std::span<ConstantPtr> values);

}  // namespace vlm::script
