// Order statistics of the non-null values of a typed array by selection, without
// sorting: the values at given ranks (as in the ascending order of the non-null
// values) found by narrowing histograms of the value range, on every core for long
// inputs, and std::nth_element on the few candidates left. The input is not changed
// and not copied whole.
#pragma once

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

// The non-null values counted, and their smallest and largest value as doubles (NaN
// counts as null).
struct ValueRange {
  INDEX count = 0;
  double min = 0, max = 0;
};
template <class T> ValueRange valueRangeOf(const T* x, INDEX n);

// The values (as doubles) at ranks `lo` and `hi`, 0 <= lo <= hi < range.count, of the
// non-null values of x, whose range valueRangeOf gave.
template <class T> void valuesAtRanks(const T* x, INDEX n, const ValueRange& range, INDEX lo, INDEX hi, double& atLo,
                                      double& atHi);

}  // namespace vlm::kernels
