// Order statistics of the non-null values of a typed array by selection, without
// sorting: the values at given ranks (as in the ascending order of the non-null
// values) found in one pass over long inputs, on every core, that gathers the values
// inside a bracket guessed from a sample (or, when the guess misses, by narrowing
// histograms of the value range), and std::nth_element on the few candidates left. The input is not changed
// and not copied whole.
#pragma once

#include "engine/functions/support/kernel_support.h"

namespace vlm::kernels {

// The values (as doubles) at ranks lo = floor((count - 1) * q) and hi = min(lo + 1,
// count - 1) of the `count` non-null values of x (NaN counts as null), 0 <= q <= 1;
// answers count (0: no value, atLo and atHi untouched).
template <class T> INDEX valuesAroundQuantile(const T* x, INDEX n, double q, double& atLo, double& atHi);

}  // namespace vlm::kernels
