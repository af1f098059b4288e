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

// The exact sum of 64-bit integers (a mean's) kept as their sum wrapped to 64 bits and
// the count of its wraps, `carries`: +1 each time an addition passes the top of the
// LONG range, -1 each time one passes the bottom. The sum is carries * 2^64 + sum
// (exactSum). Sums that fit 64 bits never touch their carries.
inline void addCarrying(long long& sum, int& carries, long long v) {
  if (__builtin_add_overflow(sum, v, &sum)) carries += v < 0 ? -1 : 1;
}
inline __int128 exactSum(long long sum, int carries) {
  return static_cast<__int128>(carries) * (static_cast<__int128>(1) << 64) + sum;
}
// sum and carries plus the exact amount v.
inline void addExactly(long long& sum, int& carries, __int128 v) {
  const __int128 total = exactSum(sum, carries) + v;
  sum = static_cast<long long>(static_cast<unsigned long long>(total));
  carries = static_cast<int>((total - sum) >> 64);
}

// An exact sum of integers as a LONG: null where it lies beyond the LONG range (or on
// its null, -2^63), never a wrapped value.
inline long long longOrNull(__int128 v) {
  return v > static_cast<__int128>(LONG_NULL) && v <= static_cast<__int128>(LLONG_MAX) ? static_cast<long long>(v)
                                                                                       : LONG_NULL;
}
// The same for a sum kept with its carries (addCarrying): it fits where it never wrapped.
inline long long longOrNull(long long sum, int carries) { return carries == 0 ? sum : LONG_NULL; }

// sums[g] + v into sums[g]: wrapping (addWrapping), or Carrying (64-bit integers only)
// with its wraps counted in carries[g] (addCarrying).
template <bool Carrying, class T>
inline void addToGroupSum(SumType<T>* sums, int* carries, int g, T v) {
  if constexpr (Carrying && std::is_same_v<T, long long>) addCarrying(sums[g], carries[g], v);
  else sums[g] = addWrapping<T>(sums[g], v);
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
