#include "engine/ops/value_range.h"

#include <limits>
#include <type_traits>

#include "engine/ops/kernel_clones.h"
#include "engine/values/element_convert.h"

namespace vlm::ops {

#pragma GCC push_options
#pragma GCC optimize("O3", "no-trapping-math")

// In unsigned order with the sign bit flipped, the null (the smallest value) is 0; one
// less wraps it round to the largest, so that the smallest of these, plus one, is the
// smallest value other than the null. (This form of the reductions vectorises; a
// branch on the null does not.)
// (A function of its own: the public one is declared before the optimisation options
// above, and would keep the file's.)
template <class T>
VLM_KERNEL_CLONES ValueRange<T> rangeOf(const T* v, INDEX n) {
  static_assert(nullValueOf<T>() == std::numeric_limits<T>::min());
  using U = std::make_unsigned_t<T>;
  constexpr U signBit = U(1) << (sizeof(U) * 8 - 1);
  U lowest = std::numeric_limits<U>::max(), highest = 0, nulls = 0;
  for (INDEX i = 0; i < n; ++i) {
    const U ordered = static_cast<U>(v[i]) ^ signBit;
    const U belowOrNull = ordered - 1;
    lowest = belowOrNull < lowest ? belowOrNull : lowest;
    highest = ordered > highest ? ordered : highest;
    nulls += ordered == 0;
  }
  if (highest == 0) return {std::numeric_limits<T>::max(), std::numeric_limits<T>::min(), n > 0};
  return {static_cast<T>((lowest + 1) ^ signBit), static_cast<T>(highest ^ signBit), nulls != 0};
}

#pragma GCC pop_options

template <class T>
ValueRange<T> valueRange(const T* v, INDEX n) {
  return rangeOf(v, n);
}

template ValueRange<int> valueRange<int>(const int*, INDEX);
template ValueRange<long long> valueRange<long long>(const long long*, INDEX);

}  // namespace vlm::ops
