// Running (cumulative) kernels over contiguous typed arrays. They skip nulls and
// carry: a null input repeats the running result of the values before it, and
// positions before the first non-null value (or before a statistic has enough
// values) are null.
#pragma once

#include "engine/functions/support/kernel_support.h"
#include "engine/functions/support/reduce_kernels.h"

namespace vlm::kernels {

template <class T> void cumulativeSum(const T* x, INDEX n, SumType<T>* out);
// Running sum of x^power (power 2, 3 or 4).
template <class T> void cumulativeSumOfPowers(const T* x, INDEX n, int power, double* out);
template <class T> void cumulativeProduct(const T* x, INDEX n, double* out);
template <class T> void cumulativeMax(const T* x, INDEX n, T* out);
template <class T> void cumulativeMin(const T* x, INDEX n, T* out);
template <class T> void cumulativeAverage(const T* x, INDEX n, double* out);
// Number of non-null values so far (0 before the first one).
template <class T> void cumulativeCount(const T* x, INDEX n, int* out);
// Running variance (sample or population), or its square root when `stddev`.
template <class T> void cumulativeVariance(const T* x, INDEX n, bool sample, bool stddev, double* out);
// Rank (0-based) of each value among the non-null values up to it; equal values
// share the smallest rank; a null value gets a null rank.
template <class T> void cumulativeRank(const T* x, INDEX n, bool ascending, int* out);

// Running quantile q (0..1) of the non-null values so far, in O(log n) per value.
template <class T> void cumulativeQuantile(const T* x, INDEX n, double q, Interpolation method, double* out);
// Number of distinct non-null values so far.
template <class T> void cumulativeDistinctCount(const T* x, INDEX n, int* out);

}  // namespace vlm::kernels
