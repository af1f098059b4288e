/*
 * Computes math functions, signs and decimal rounding over plain arrays, one output per input.
 * applyMath chooses the operation once and hands the whole array to mapValues, or to logValues for
 * the natural logarithm. Nulls are special values inside the data, so the loops here test for them
 * before computing, or leave a double null to vectorLog. The templates are defined here and not in
 * the header, so other files can use only the types instantiated at the end.
 */
#include "engine/functions/math/math_kernels.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "engine/functions/math/vector_log.h"

namespace vlm::kernels {

namespace math_detail {
// The null test uses T's own null, before the conversion: once converted, an INT null would be an
// ordinary number. f is a template parameter so that each lambda can be inlined into its loop.
template <class T, class F>
void mapValues(const T* x, INDEX n, double* out, F f) {
  for (INDEX i = 0; i < n; ++i) out[i] = isNullValue(x[i]) ? DOUBLE_NULL : f(static_cast<double>(x[i]));
}

// log through vectorLog: doubles straight, other types converted a block at a time.
template <class T>
void logValues(const T* x, INDEX n, double* out) {
  // Doubles need no copy, and their nulls reach vectorLog as they are.
  if constexpr (std::is_same_v<T, double>) {
    vectorLog(x, n, out);
  } else {
    // A fixed buffer of 8 KB on the stack avoids allocating a converted copy of the whole array.
    // With n = 2500 the blocks hold 1024, 1024 and 452 values.
    constexpr INDEX kBlock = 1024;
    double block[kBlock];
    for (INDEX at = 0; at < n; at += kBlock) {
      INDEX m = std::min(kBlock, n - at);
      // The null of T becomes DOUBLE_NULL, so vectorLog sees the same null as on the direct path.
      for (INDEX i = 0; i < m; ++i) block[i] = isNullValue(x[at + i]) ? DOUBLE_NULL : static_cast<double>(x[at + i]);
      vectorLog(block, m, out + at);
    }
  }
}
}  // namespace math_detail

template <class T>
void applyMath(MathOp op, const T* x, INDEX n, double* out) {
  using math_detail::mapValues;
  // The switch sits outside the loops so that each loop is one inlined function.
  switch (op) {
    case MathOp::SQRT: return mapValues(x, n, out, [](double v) { return std::sqrt(v); });
    case MathOp::CBRT: return mapValues(x, n, out, [](double v) { return std::cbrt(v); });
    case MathOp::EXP: return mapValues(x, n, out, [](double v) { return std::exp(v); });
    case MathOp::EXP2: return mapValues(x, n, out, [](double v) { return std::exp2(v); });
    case MathOp::EXPM1: return mapValues(x, n, out, [](double v) { return std::expm1(v); });
    case MathOp::LOG: return math_detail::logValues(x, n, out);
    case MathOp::LOG2: return mapValues(x, n, out, [](double v) { return std::log2(v); });
    case MathOp::LOG10: return mapValues(x, n, out, [](double v) { return std::log10(v); });
    case MathOp::LOG1P: return mapValues(x, n, out, [](double v) { return std::log1p(v); });
    case MathOp::SIN: return mapValues(x, n, out, [](double v) { return std::sin(v); });
    case MathOp::COS: return mapValues(x, n, out, [](double v) { return std::cos(v); });
    case MathOp::TAN: return mapValues(x, n, out, [](double v) { return std::tan(v); });
    case MathOp::ASIN: return mapValues(x, n, out, [](double v) { return std::asin(v); });
    case MathOp::ACOS: return mapValues(x, n, out, [](double v) { return std::acos(v); });
    case MathOp::ATAN: return mapValues(x, n, out, [](double v) { return std::atan(v); });
    case MathOp::SINH: return mapValues(x, n, out, [](double v) { return std::sinh(v); });
    case MathOp::COSH: return mapValues(x, n, out, [](double v) { return std::cosh(v); });
    case MathOp::TANH: return mapValues(x, n, out, [](double v) { return std::tanh(v); });
    case MathOp::ASINH: return mapValues(x, n, out, [](double v) { return std::asinh(v); });
    case MathOp::ACOSH: return mapValues(x, n, out, [](double v) { return std::acosh(v); });
    case MathOp::ATANH: return mapValues(x, n, out, [](double v) { return std::atanh(v); });
    case MathOp::DEG2RAD: return mapValues(x, n, out, [](double v) { return v * (std::numbers::pi / 180); });
    case MathOp::RAD2DEG: return mapValues(x, n, out, [](double v) { return v * (180 / std::numbers::pi); });
    case MathOp::SQUARE: return mapValues(x, n, out, [](double v) { return v * v; });
    // v is already a double, so an integer 0 gives infinity and not an integer division by zero.
    case MathOp::RECIPROCAL: return mapValues(x, n, out, [](double v) { return 1 / v; });
    case MathOp::FLOOR: return mapValues(x, n, out, [](double v) { return std::floor(v); });
    case MathOp::CEIL: return mapValues(x, n, out, [](double v) { return std::ceil(v); });
  }
}

// The difference of the two comparisons is 1 - 0, 0 - 0 or 0 - 1. A NaN fails both comparisons and
// gives 0.
template <class T>
void signsOf(const T* x, INDEX n, int* out) {
  for (INDEX i = 0; i < n; ++i) out[i] = isNullValue(x[i]) ? INT_NULL : (x[i] > 0) - (x[i] < 0);
}

void roundToDigits(const double* x, INDEX n, int digits, double* out) {
  // Whole-number rounding needs no scaling, so it skips the power and the multiplication.
  if (digits == 0) {
    for (INDEX i = 0; i < n; ++i) out[i] = isNullValue(x[i]) ? DOUBLE_NULL : std::round(x[i]);
    return;
  }
  // The scale is 10 or more for either sign of digits; the sign only decides whether to multiply
  // or divide by it first.
  double scale = std::pow(10.0, std::abs(digits));
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) {
      out[i] = DOUBLE_NULL;
    } else if (digits > 0) {
      // Values too large to carry that many decimals are already exact.
      double scaled = x[i] * scale;
      // 2.346 with 2 digits becomes 234.6, then 235, then 2.35. If scaling overflows, as 1e300
      // with 10 digits does, x is returned unchanged; infinities and NaN take the same way out.
      out[i] = std::isfinite(scaled) ? std::round(scaled) / scale : x[i];
    } else {
      // With -2 digits the scale is 100: 1250 becomes 12.5, then 13, then 1300, while 49 becomes
      // 0.
      out[i] = std::round(x[i] / scale) * scale;
    }
  }
}

#define VLM_INSTANTIATE_MATH(T)                                        \
  template void applyMath<T>(MathOp, const T*, INDEX, double*);        \
  template void signsOf<T>(const T*, INDEX, int*);
// A type outside this list compiles against the header but fails to link.
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_MATH)
#undef VLM_INSTANTIATE_MATH

}  // namespace vlm::kernels
