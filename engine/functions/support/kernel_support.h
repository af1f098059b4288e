// Shared vocabulary of the builtin function kernels: the storage types a numeric
// vector can have and the accumulator type a sum of them uses. Null sentinels and
// the null test (a floating NaN counts as null) are the value model's
// (nullValueOf, isNullValue).
//
// Kernels are templates over the element storage type T (char, short, int,
// long long, float, double) and run over contiguous arrays; each family
// instantiates them once in its own .cpp file.
#pragma once

#include <cmath>
#include <type_traits>

#include "engine/types/data_type.h"
#include "engine/values/element_convert.h"

namespace vlm::kernels {

// Integral values add up in 64 bits, floating values in double.
template <class T>
using SumType = std::conditional_t<std::is_floating_point_v<T>, double, long long>;
// What a sum accumulates in: unsigned 64 bits for integral values, so that a sum
// beyond the 64-bit range wraps (as numpy's does) instead of being undefined
// behaviour; converting it back to SumType gives the wrapped value.
template <class T>
using WrappingSum = std::conditional_t<std::is_floating_point_v<T>, double, unsigned long long>;

// `sum + v` added as WrappingSum: for a running sum kept as SumType (one per group,
// say), so that it wraps like the plain sums do.
template <class T>
inline SumType<T> addWrapping(SumType<T> sum, T v) {
  return static_cast<SumType<T>>(static_cast<WrappingSum<T>>(sum) + static_cast<WrappingSum<T>>(v));
}

// A value converted to double, null kept as DOUBLE_NULL.
template <class T>
inline double toDouble(T v) {
  return isNullValue(v) ? DOUBLE_NULL : static_cast<double>(v);
}

// A computed double stored as a result: NaN and infinities from a degenerate
// statistic (zero variance, empty set) become null.
inline double finiteOrNull(double v) { return std::isfinite(v) ? v : DOUBLE_NULL; }

// Explicit instantiation of a kernel template for every storage type.
#define VLM_FOR_EACH_KERNEL_TYPE(MACRO) \
  MACRO(char)                           \
  MACRO(short)                          \
  MACRO(int)                            \
  MACRO(long long)                      \
  MACRO(float)                          \
  MACRO(double)

}  // namespace vlm::kernels
