// Exact reductions of decimals: the sum and the running sum and extremes keep a
// decimal input decimal (a sum of DECIMAL32 or DECIMAL64 values is a DECIMAL64, of
// DECIMAL128 values a DECIMAL128, at the input's scale; the running extremes keep the
// input's type). A sum that does not fit its type fails with "Decimal math overflow.".
// min, max and mode pick decimals by their keys (element_keys.h); the other numeric
// functions read decimals as DOUBLE (numericInput).
#pragma once

#include <vector>

#include "engine/values/constant.h"

namespace vlm::fnargs {

// A DECIMAL32, DECIMAL64 or DECIMAL128 scalar, vector, pair or matrix.
bool isDecimalValue(const ConstantPtr& x);
// The elements of a decimal value as unscaled 128-bit integers at its own scale;
// nulls are DECIMAL128_NULL.
std::vector<int128> unscaledDecimals(const ConstantPtr& x);
// The elements of a scalar, vector, pair or matrix (decimal or numeric) as unscaled
// 128-bit integers at `scale` (rounded half away from zero where digits are dropped).
std::vector<int128> unscaledDecimals(const ConstantPtr& x, int scale);

// The sum of X's non-null elements (null when there is none).
ConstantPtr decimalSum(const ConstantPtr& x);

enum class DecimalRunning { SUM, MAX, MIN };
// cumsum, cummax, cummin of X (each column of a matrix apart): nulls carry the
// running value; positions before the first non-null value are null.
ConstantPtr decimalRunning(const ConstantPtr& x, DecimalRunning kind);

}  // namespace vlm::fnargs
