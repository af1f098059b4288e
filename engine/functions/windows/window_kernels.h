// Moving-window kernels over contiguous typed arrays.
//
// The window at position i covers the `window` positions ending at i (fewer at the
// start of the array). Its result is null when the window holds fewer than
// `minPeriods` non-null values; otherwise the statistic is taken over the window's
// non-null values. Callers check 1 <= minPeriods <= window (see checkWindow).
#pragma once

#include "engine/functions/support/kernel_support.h"
#include "engine/functions/support/reduce_kernels.h"

namespace vlm::kernels {

// Throws unless window >= 1 and 1 <= minPeriods <= window.
void checkWindow(long long window, long long minPeriods);

template <class T> void movingSum(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out);
template <class T> void movingAverage(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out);
template <class T> void movingCount(const T* x, INDEX n, INDEX window, INDEX minPeriods, int* out);
template <class T> void movingProduct(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out);
template <class T> void movingMax(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out);
template <class T> void movingMin(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out);
// Position within each window (0 = its oldest position) of its largest (`max`) or
// smallest non-null value: the earliest such position, or the latest when `last`.
template <class T>
void movingIndexOfExtreme(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool max, bool last, int* out);
template <class T> void movingSumOfSquares(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out);
// The first / last element of the window (null when that element is null).
template <class T> void movingFirst(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out);
template <class T> void movingLast(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out);
template <class T>
void movingVariance(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool sample, bool stddev, double* out);
template <class T> void movingSkew(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, double* out);
template <class T> void movingKurtosis(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, double* out);
// Quantile q (0..1) of each window; the median is q = 0.5 with linear interpolation.
template <class T>
void movingQuantile(const T* x, INDEX n, INDEX window, INDEX minPeriods, double q, Interpolation method, double* out);
// Rank (0-based) of the window's last value among the window's non-null values;
// equal values share the smallest rank; null when the last value is null.
template <class T> void movingRank(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool ascending, int* out);

// Pairwise windows over doubles, or exactly over integers (V = long long): only
// positions where x and y are both non-null count.
template <class V>
void movingCovariance(const V* x, const V* y, INDEX n, INDEX window, INDEX minPeriods, double* out);
template <class V>
void movingCorrelation(const V* x, const V* y, INDEX n, INDEX window, INDEX minPeriods, double* out);
// Slope of the regression of y on x over each window.
template <class V>
void movingBeta(const V* y, const V* x, INDEX n, INDEX window, INDEX minPeriods, double* out);
// Sum of x * w over each window, or that sum divided by the sum of w when `average`
// (null when the weights add up to 0); over doubles, or exactly over integers (V =
// long long), rounded once.
template <class V>
void movingWeighted(const V* x, const V* w, INDEX n, INDEX window, INDEX minPeriods, bool average, double* out);

// Exponential moving average with alpha = 2 / (window + 1), seeded with the plain
// average of the first `window` non-null values; null before that seed and at null
// inputs (which leave the average unchanged).
template <class T> void exponentialMovingAverage(const T* x, INDEX n, INDEX window, double* out);
// Linearly weighted moving average (weights 1 .. window, the newest value heaviest);
// null unless the whole window is non-null.
template <class T> void weightedMovingAverage(const T* x, INDEX n, INDEX window, double* out);

}  // namespace vlm::kernels
