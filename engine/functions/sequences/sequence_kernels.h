// Order-dependent element-wise kernels over contiguous typed arrays: shifts,
// differences, ratios and null filling. Positions with no source value are null.
#pragma once

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

// out[i] = x[i - steps]: a positive `steps` moves values later (prev), a negative
// one earlier (next).
template <class T> void shiftValues(const T* x, INDEX n, long long steps, T* out);
// x[i] - x[i - 1] in the type of the input; null where either is null or where
// the difference does not fit the type. `out` may be `x`.
template <class T> void differences(const T* x, INDEX n, T* out);
// x[i] / x[i - lag] as double; null where either is null or the divisor is 0.
template <class T> void ratiosOf(const T* x, INDEX n, INDEX lag, double* out);
// x[i] / x[i - lag] - 1; null where either is null or the divisor is 0.
template <class T> void percentChangeOf(const T* x, INDEX n, INDEX lag, double* out);
// Null positions take the last (forward) or next (backward) non-null value; at most
// `limit` consecutive nulls are filled (limit < 0: no limit). `out` may be `x`.
template <class T> void forwardFill(const T* x, INDEX n, long long limit, T* out);
template <class T> void backwardFill(const T* x, INDEX n, long long limit, T* out);

}  // namespace vlm::kernels
