// Per-group entry points of the reductions: one pass over the values, each value
// added to the accumulator of its group (`group[i]` is the group of element i, in
// 0 .. groups - 1). Grouped queries use them to aggregate every group at once.
// Nulls are skipped as by the plain reductions (reduce_kernels.h); a group without a
// non-null value gets the null of the result.
#pragma once

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

// Sums and non-null counts per group (arrays of `groups` entries, zeroed by the kernel).
template <class T>
void groupSum(const T* x, const int* group, INDEX n, INDEX groups, SumType<T>* sums, INDEX* counts);
// The same, adding to the sums and counts as they are. With `carries` (64-bit integers
// only, for the exact sums of a mean) each group's sum counts its wraps there (see
// addCarrying).
template <class T>
void groupSumAdd(const T* x, const int* group, INDEX n, SumType<T>* sums, INDEX* counts, int* carries = nullptr);
// groupSumAdd of the elements x[at[j]] for j < n, element at[j] in group group[j];
// without counts (x then holds no null) the values are only added. The elements are
// fetched ahead: `at` may jump over the whole of x.
template <class T>
void groupSumAddAt(const T* x, const INDEX* at, const int* group, INDEX n, SumType<T>* sums, INDEX* counts,
                   int* carries = nullptr);
// groupSumAdd where element i's group is groupOfKey[min(keys[i] - offset, last)], the
// difference taken as an unsigned number (a key below offset, the null, lands at last).
template <class T>
void groupSumAddByKey(const T* x, const int* keys, const int* groupOfKey, int offset, unsigned last, INDEX n,
                      SumType<T>* sums, INDEX* counts);
// Sums of squares per group, as doubles.
template <class T>
void groupSumOfSquares(const T* x, const int* group, INDEX n, INDEX groups, double* sums, INDEX* counts);
// Smallest or largest non-null value per group (null when none).
template <class T>
void groupExtreme(const T* x, const int* group, INDEX n, INDEX groups, bool largest, T* out);
// Mean and sum of squared deviations per group (Welford's update), for the spreads.
template <class T>
void groupMoments(const T* x, const int* group, INDEX n, INDEX groups, double* means, double* squares, INDEX* counts);

}  // namespace vlm::kernels
