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
  if (!num.narrow()) return roundedQuotient(num, 1);
  const __int128 v = static_cast<__int128>(num.low);
  // A value of 64 bits converts in one instruction.
  return v == static_cast<long long>(v) ? static_cast<double>(static_cast<long long>(v)) : static_cast<double>(v);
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
