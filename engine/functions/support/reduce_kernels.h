// Reductions over contiguous typed arrays (the kernels behind the aggregate
// functions). Every kernel skips nulls; a reduction of no non-null value gives the
// null of its result type (DOUBLE_NULL, nullValueOf<T>(), or -1 for positions).
// Sample statistics divide by n - 1, population statistics by n.
#pragma once

#include <string>

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

template <class T> INDEX countValid(const T* x, INDEX n);
// Sum of the non-null values; `valid` receives how many there were. A sum of 64-bit
// integers beyond the LONG range is the LONG null, never a wrapped value; a floating
// sum may be an infinity or NaN, which the callers give as null.
template <class T> SumType<T> sumValid(const T* x, INDEX n, INDEX& valid);
// The exact sum of the non-null 64-bit integers of x[0, n) (for a mean, whose sum may
// lie beyond the 64-bit range); `valid` receives how many there were.
__int128 sumLongsExactly(const long long* x, INDEX n, INDEX& valid);
// Whether every sum of the non-null 64-bit integers of x[0, n), of any of them in any
// order, lies in the LONG range: told by their magnitudes, in one pass that vectorises.
bool longSumsFit(const long long* x, INDEX n);
// The same in parts: the magnitude bits of v (of its magnitude less one where it is
// negative, none for the null) joined over values by `|`, and whether any sum of n
// values of joined bits `bits` fits.
inline unsigned long long magnitudeBitsOf(long long v) {
  v = isNullValue(v) ? 0 : v;
  return static_cast<unsigned long long>(v ^ (v >> 63));
}
unsigned long long magnitudeBits(const long long* x, INDEX n);
bool sumsFit(unsigned long long bits, INDEX n);
template <class T> double sumOfPowers(const T* x, INDEX n, int power, INDEX& valid);
template <class T> double productValid(const T* x, INDEX n, INDEX& valid);
template <class T> T minValid(const T* x, INDEX n);
template <class T> T maxValid(const T* x, INDEX n);
// Position of the smallest / largest non-null value: the first such position, or
// the last one when `last`; -1 when there is none.
template <class T> INDEX indexOfMin(const T* x, INDEX n, bool last = false);
template <class T> INDEX indexOfMax(const T* x, INDEX n, bool last = false);
// Position of the first / last non-null value, or -1.
template <class T> INDEX firstValidIndex(const T* x, INDEX n);
template <class T> INDEX lastValidIndex(const T* x, INDEX n);

// The same sums as doubles, DOUBLE_NULL when there is no non-null value or when the
// sum is not finite (an infinity among the values, or beyond the DOUBLE range).
template <class T>
double sumOrNull(const T* x, INDEX n) {
  INDEX valid = 0;
  const auto s = sumValid(x, n, valid);
  if constexpr (std::is_integral_v<SumType<T>>)
    if (isNullValue(s)) return DOUBLE_NULL;
  return valid ? finiteOrNull(static_cast<double>(s)) : DOUBLE_NULL;
}
template <class T>
double sumOfPowersOrNull(const T* x, INDEX n, int power) {
  INDEX valid = 0;
  double s = sumOfPowers(x, n, power, valid);
  return valid ? finiteOrNull(s) : DOUBLE_NULL;
}
template <class T>
double productOrNull(const T* x, INDEX n) {
  INDEX valid = 0;
  double p = productValid(x, n, valid);
  return valid ? finiteOrNull(p) : DOUBLE_NULL;
}

// The mean of the non-null values: null where there is none, and where it is not finite.
template <class T> double meanOf(const T* x, INDEX n);
// The statistics of spread, shape and co-movement below are null, never NaN or an
// infinity, when their value is undefined or overflows the DOUBLE range.
// Variance; null when fewer than two values (sample) or none (population).
template <class T> double varianceOf(const T* x, INDEX n, bool sample);
// Skewness: the moment ratio m3 / m2^1.5 when biased, otherwise adjusted by
// sqrt(n(n-1)) / (n-2). Null when the values have no spread.
template <class T> double skewnessOf(const T* x, INDEX n, bool biased);
// Kurtosis (not excess: a normal sample gives about 3): m4 / m2^2 when biased,
// otherwise the unbiased excess estimator plus 3.
template <class T> double kurtosisOf(const T* x, INDEX n, bool biased);
// Skewness and kurtosis of n values from their central moments (sums divided by n).
double skewFromMoments(INDEX n, double m2, double m3, bool biased);
double kurtosisFromMoments(INDEX n, double m2, double m4, bool biased);
// Mean absolute deviation from the mean, or median absolute deviation from the
// median when `useMedian`.
template <class T> double absoluteDeviationOf(const T* x, INDEX n, bool useMedian);

// How a quantile between two values is taken, as numpy names them.
enum class Interpolation { LINEAR, LOWER, HIGHER, NEAREST, MIDPOINT };
// "linear", "lower", "higher", "nearest", "midpoint"; anything else throws.
Interpolation parseInterpolation(const std::string& name);
// Quantile q (0..1) of the non-null values.
template <class T> double quantileOf(const T* x, INDEX n, double q, Interpolation method);
template <class T> double medianOf(const T* x, INDEX n);
// The quantile between the sorted values at ranks lowerRank and lowerRank + 1, `frac`
// of the way from the lower to the upper one.
double interpolateQuantile(double lower, double upper, INDEX lowerRank, double frac, Interpolation method);
// Quantile of values already sorted ascending and free of nulls.
double quantileOfSorted(const double* sorted, INDEX n, double q, Interpolation method);

// The most frequent non-null value (the smallest among equally frequent ones).
template <class T> T modeOf(const T* x, INDEX n);
// Number of distinct values; null counts as one value unless `ignoreNull`.
template <class T> INDEX countDistinct(const T* x, INDEX n, bool ignoreNull);

// ---- two-argument reductions over doubles: only positions where both are non-null count
double weightedSum(const double* x, const double* w, INDEX n);
double weightedAverage(const double* x, const double* w, INDEX n);
double covarianceOf(const double* x, const double* y, INDEX n, bool sample = true);
double correlationOf(const double* x, const double* y, INDEX n);
// Slope of the least-squares regression of y on x: covar(x, y) / var(x).
double betaOf(const double* y, const double* x, INDEX n);

}  // namespace vlm::kernels
