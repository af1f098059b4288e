// Element-wise math kernels over contiguous typed arrays. Nulls stay null; values
// outside a function's domain follow IEEE arithmetic (sqrt(-1) is NaN, log(0) is -inf),
// as numpy's do.
#pragma once

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

enum class MathOp {
  SQRT, CBRT, EXP, EXP2, EXPM1, LOG, LOG2, LOG10, LOG1P,
  SIN, COS, TAN, ASIN, ACOS, ATAN, SINH, COSH, TANH, ASINH, ACOSH, ATANH,
  DEG2RAD, RAD2DEG, SQUARE, RECIPROCAL, FLOOR, CEIL,
};

// out[i] = op(x[i]) in double.
template <class T> void applyMath(MathOp op, const T* x, INDEX n, double* out);
// -1, 0 or 1 by the sign of each value (null stays null, as INT).
template <class T> void signsOf(const T* x, INDEX n, int* out);
// Rounded to `digits` decimals (negative: tens, hundreds ...), halves away from zero.
void roundToDigits(const double* x, INDEX n, int digits, double* out);

}  // namespace vlm::kernels
