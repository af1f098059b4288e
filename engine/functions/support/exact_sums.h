// Exact sums of integers and their one rounding to double: the means of integers
// (the sum over the count) and the weighted means (the sum of the products over the
// sum of the weights) are the double nearest to the exact quotient, ties to even,
// whatever the sizes of the values.
#pragma once

#include "engine/types/data_type.h"

namespace vlm::kernels {

namespace exact_sums_detail {
double roundedQuotientWide(__int128 num, __int128 den);
// Whether |v| <= 2^53, where a double holds v exactly.
inline bool exactAsDouble(__int128 v) {
  return static_cast<unsigned __int128>(v + (static_cast<__int128>(1) << 53)) <= (static_cast<unsigned __int128>(1) << 54);
}
}  // namespace exact_sums_detail

// The double nearest to num / den (den != 0). Where both are exact as doubles, one
// division of doubles rounds once.
inline double roundedQuotient(__int128 num, __int128 den) {
  if (exact_sums_detail::exactAsDouble(num) && exact_sums_detail::exactAsDouble(den))
    return static_cast<double>(static_cast<long long>(num)) / static_cast<double>(static_cast<long long>(den));
  return exact_sums_detail::roundedQuotientWide(num, den);
}

// The double nearest to v: one conversion while v fits 64 bits; beyond, the conversion
// of its top 63 bits with a last bit set where the bits below them are not all zero
// (that bit lies below the one rounding decides on), scaled back.
inline double nearestDouble(__int128 v) {
  const long long narrow = static_cast<long long>(v);
  if (narrow == v) [[likely]]
    return static_cast<double>(narrow);
  using U128 = unsigned __int128;
  const U128 a = v < 0 ? -static_cast<U128>(v) : static_cast<U128>(v);
  const unsigned long long high = static_cast<unsigned long long>(a >> 64);
  const int shift = high == 0 ? 1 : 65 - __builtin_clzll(high);  // a >> shift has 63 bits
  const U128 dropped = a & ((static_cast<U128>(1) << shift) - 1);
  const long long top = static_cast<long long>(static_cast<unsigned long long>(a >> shift) | (dropped != 0));
  const double scaled =
      static_cast<double>(top) * __builtin_bit_cast(double, static_cast<unsigned long long>(1023 + shift) << 52);
  return v < 0 ? -scaled : scaled;
}

// An exact sum of 64-bit integers: kept in 64 bits while they hold it (one addition a
// value, which a step keeps in a register), the part beyond them in 128 bits, moved
// there only when an addition would overflow.
struct ExactSum {
  long long narrow = 0;
  __int128 beyond = 0;
  void add(long long v) {
    long long r;
    if (__builtin_add_overflow(narrow, v, &r)) [[unlikely]] {
      beyond = spilled(beyond, narrow, v);
      r = 0;
    }
    narrow = r;
  }
  void subtract(long long v) {
    long long r;
    if (__builtin_sub_overflow(narrow, v, &r)) [[unlikely]] {
      beyond = spilled(beyond, narrow, -static_cast<__int128>(v));
      r = 0;
    }
    narrow = r;
  }
  void addWide(__int128 v) {
    beyond = spilled(beyond, narrow, v);
    narrow = 0;
  }
  __int128 value() const { return beyond + narrow; }
  // Whether a double holds the sum exactly (within 2^53, as narrow).
  bool fitsDouble() const {
    return (beyond == 0) & (static_cast<unsigned long long>(narrow) + (1ULL << 53) <= (1ULL << 54));
  }

 private:
  // Out of line and by value, so that the sum stays in registers where it is stepped.
  [[gnu::noinline]] static __int128 spilled(__int128 beyond, long long narrow, __int128 change) {
    return beyond + narrow + change;
  }
};

// A signed 192-bit integer, low 128 bits and high 64: holds any sum of up to 2^63
// products of two 64-bit integers.
struct WideSum {
  unsigned __int128 low = 0;
  long long high = 0;
  void add(__int128 v) {
    const unsigned __int128 before = low;
    low += static_cast<unsigned __int128>(v);
    high += (low < before) - (v < 0);
  }
  void subtract(__int128 v) {
    const unsigned __int128 before = low;
    low -= static_cast<unsigned __int128>(v);
    high -= (low > before) - (v < 0);
  }
  void add(const WideSum& b) {
    const unsigned __int128 before = low;
    low += b.low;
    high += b.high + (low < before);
  }
  // Whether the sum fits a signed 128-bit integer (then it is static_cast<__int128>(low)).
  bool narrow() const { return high == (static_cast<__int128>(low) < 0 ? -1 : 0); }
};

// The double nearest to num / den (den != 0), and to num itself.
double roundedQuotient(const WideSum& num, __int128 den);
double roundedQuotient(const WideSum& num, const WideSum& den);
inline double toDouble(const WideSum& num) {
  return num.narrow() ? nearestDouble(static_cast<__int128>(num.low)) : roundedQuotient(num, 1);
}

// The sum of the products of n integral pairs' deviations from their means, n times:
// n * sxy - sx * sy, exact, from the exact sums sx, sy (of up to 2^31 values of 64
// bits) and sxy of their products (likewise of x * x for the squares).
namespace exact_sums_detail {
WideSum centredProductsWide(INDEX n, __int128 sx, __int128 sy, const WideSum& sxy);
}
inline WideSum centredProducts(INDEX n, __int128 sx, __int128 sy, const WideSum& sxy) {
  // Where sx and sy fit 64 bits and sxy 96 (all sums of values of 32 bits do), neither
  // product nor their difference leaves 128 bits.
  const __int128 products = static_cast<__int128>(sxy.low);
  if (sxy.narrow() && sx == static_cast<long long>(sx) && sy == static_cast<long long>(sy) &&
      (products >> 95) == (products >> 127)) {
    WideSum r;
    r.add(n * products - sx * sy);
    return r;
  }
  return exact_sums_detail::centredProductsWide(n, sx, sy, sxy);
}

// The sum of x[i] * w[i] over the pairs where both are non-null, or (average) that sum
// over the sum of their weights, exact and rounded once; null without such a pair and,
// for the average, when the weights add up to 0.
double exactWeighted(const long long* x, const long long* w, INDEX n, bool average);

}  // namespace vlm::kernels
