// The element-wise functions of one value that an arithmetic chain takes as steps, with
// the kernels the functions run alone (see ops::ArithmeticChain).
#pragma once

#include <string>

#include "engine/ops/arithmetic_chain.h"

namespace vlm::math_functions {

// The step of the builtin `name` (the math functions of one value such as log, exp and
// sqrt, and abs) over elements of `input`, a number type; false where the function is
// no such step or `input` needs another path.
bool elementFunction(const std::string& name, const ops::ElemType& input, ops::ElementFunction& out);
// Whether `name` is such a function over some number type.
bool isElementFunction(const std::string& name);
// round(x, digits) of one number scalar (its checks passed): a DOUBLE scalar, null for null.
ConstantPtr roundedScalar(const Constant& x, int digits);

}  // namespace vlm::math_functions
