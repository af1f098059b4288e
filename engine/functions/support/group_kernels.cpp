/*
 * Aggregates values into one accumulator per group in a single pass over the rows. Most summing
 * entry points share the loop in addToGroups, which is handed a small function giving each row's
 * group; the indexed form keeps its own loop so that it can prefetch. The adding forms continue
 * from whatever sums, counts and carries hold, so the caller prepares these, while the other
 * kernels fill their outputs first. Group numbers index the outputs unchecked.
 */
#include "engine/functions/support/group_kernels.h"

#include <algorithm>
#include <type_traits>

namespace vlm::kernels {

template <class T>
void groupSum(const T* x, const int* group, INDEX n, INDEX groups, SumType<T>* sums, INDEX* counts) {
  std::fill(sums, sums + groups, SumType<T>(0));
  std::fill(counts, counts + groups, 0);
  // No carries are passed, so a LONG sum beyond 64 bits wraps here.
  groupSumAdd(x, group, n, sums, counts);
}

// f(std::true_type()) where carries are given (and T can have them), else
// f(std::false_type()): the loops of either kind compiled apart.
template <class T, class F>
inline void withCarrying(const int* carries, F f) {
  // Tested once per call, not per row; f reads the choice from its argument's type, which lets it
  // serve as a template argument.
  if (std::is_same_v<T, long long> && carries) f(std::true_type());
  else f(std::false_type());
}

template <class T, class GroupOf>
inline void addToGroups(const T* x, INDEX n, SumType<T>* sums, INDEX* counts, int* carries, GroupOf groupOf) {
  withCarrying<T>(carries, [&](auto carrying) {
    for (INDEX i = 0; i < n; ++i) {
      T v = x[i];
      bool ok = !isNullValue(v);
      const int g = groupOf(i);
      // A null adds zero instead of branching: 5, null, 7 in one group take the sum through 5, 5,
      // 12 and the count through 1, 1, 2.
      addToGroupSum<decltype(carrying)::value>(sums, carries, g, ok ? v : T(0));
      counts[g] += ok;
    }
  });
}

template <class T>
void groupSumAdd(const T* x, const int* group, INDEX n, SumType<T>* sums, INDEX* counts, int* carries) {
  addToGroups(x, n, sums, counts, carries, [group](INDEX i) { return group[i]; });
}

template <class T>
void groupSumAddAt(const T* x, const INDEX* at, const int* group, INDEX n, SumType<T>* sums, INDEX* counts,
                   int* carries) {
  constexpr INDEX kAhead = 16;
  // The last 16 rows have no at[j + kAhead] to read, so prefetching stops before them: with n = 20
  // it covers rows 0 to 3, and with n up to 16 none.
  const INDEX before = std::max<INDEX>(0, n - kAhead);
  withCarrying<T>(carries, [&](auto carrying) {
    constexpr bool kCarrying = decltype(carrying)::value;
    auto add = [&](INDEX from, INDEX to, auto ahead) {
      for (INDEX j = from; j < to; ++j) {
        if constexpr (decltype(ahead)::value) __builtin_prefetch(x + at[j + kAhead]);
        const T v = x[at[j]];
        if (counts) {
          const bool ok = !isNullValue(v);
          addToGroupSum<kCarrying>(sums, carries, group[j], ok ? v : T(0));
          counts[group[j]] += ok;
        } else {
          // No null test here: a null would enter the sum as its sentinel.
          addToGroupSum<kCarrying>(sums, carries, group[j], v);
        }
      }
    };
    add(0, before, std::true_type());
    add(before, n, std::false_type());
  });
}

template <class T>
void groupSumAddByKey(const T* x, const int* keys, const int* groupOfKey, int offset, unsigned last, INDEX n,
                      SumType<T>* sums, INDEX* counts) {
  const unsigned from = static_cast<unsigned>(offset);
  addToGroups(x, n, sums, counts, nullptr, [keys, groupOfKey, from, last](INDEX i) {
    // One unsigned comparison covers both ends: with offset 10 and last 5, key 12 reads entry 2,
    // while key 9 becomes 4294967295 and reads entry 5. groupOfKey therefore needs last + 1
    // entries.
    return groupOfKey[std::min(static_cast<unsigned>(keys[i]) - from, last)];
  });
}

template <class T>
void groupSumOfSquares(const T* x, const int* group, INDEX n, INDEX groups, double* sums, INDEX* counts) {
  std::fill(sums, sums + groups, 0.0);
  std::fill(counts, counts + groups, 0);
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) continue;
    // Converted before squaring, so that the square of a large integer cannot overflow its own
    // type.
    double v = static_cast<double>(x[i]);
    sums[group[i]] += v * v;
    ++counts[group[i]];
  }
}

template <class T>
void groupExtreme(const T* x, const int* group, INDEX n, INDEX groups, bool largest, T* out) {
  std::fill(out, out + groups, nullValueOf<T>());
  for (INDEX i = 0; i < n; ++i) {
    T v = x[i];
    if (isNullValue(v)) continue;
    T& best = out[group[i]];
    // A null best means no value yet and must be tested first: the LONG null, -2^63, is below
    // every value and would never be replaced by a smaller one.
    if (isNullValue(best) || (largest ? v > best : v < best)) best = v;
  }
}

template <class T>
void groupMoments(const T* x, const int* group, INDEX n, INDEX groups, double* means, double* squares, INDEX* counts) {
  std::fill(means, means + groups, 0.0);
  std::fill(squares, squares + groups, 0.0);
  std::fill(counts, counts + groups, 0);
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) continue;
    int g = group[i];
    double v = static_cast<double>(x[i]);
    // The order matters: delta uses the old mean, the last factor the new one. For 2 then 4, delta
    // is 2, the mean becomes 3 and squares 2 * 1 = 2. A group without values keeps mean 0, so only
    // its count tells.
    INDEX k = ++counts[g];
    double delta = v - means[g];
    means[g] += delta / k;
    squares[g] += delta * (v - means[g]);
  }
}

#define VLM_INSTANTIATE_GROUP_KERNELS(T)                                                         \
  template void groupSum<T>(const T*, const int*, INDEX, INDEX, SumType<T>*, INDEX*);            \
  template void groupSumAdd<T>(const T*, const int*, INDEX, SumType<T>*, INDEX*, int*);          \
  template void groupSumAddAt<T>(const T*, const INDEX*, const int*, INDEX, SumType<T>*, INDEX*, int*); \
  template void groupSumAddByKey<T>(const T*, const int*, const int*, int, unsigned, INDEX, SumType<T>*, INDEX*); \
  template void groupSumOfSquares<T>(const T*, const int*, INDEX, INDEX, double*, INDEX*);       \
  template void groupExtreme<T>(const T*, const int*, INDEX, INDEX, bool, T*);                   \
  template void groupMoments<T>(const T*, const int*, INDEX, INDEX, double*, double*, INDEX*);
// The templates are defined only here, so a kernel left out of the list above would not link for
// its callers.
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_GROUP_KERNELS)
#undef VLM_INSTANTIATE_GROUP_KERNELS

}  // namespace vlm::kernels
