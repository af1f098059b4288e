/*
 * Fills an output array, one entry per input element, with a statistic of the values up to that
 * position. The sum, power sum, product, extreme, average and variance kernels each pick an
 * accumulator and hand it to runCumulative, which drives it through the shared sequential step;
 * the count has its own state and step there. Rank, quantile and distinct count keep their own
 * structures here: a Fenwick tree, two heaps and a hash set. State lives for one call, so a series
 * cannot be continued over several calls.
 */
#include "engine/functions/windows/cumulative_kernels.h"

#include "engine/functions/sequential/running_steps.h"
#include "engine_support/exceptions.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <queue>
#include <unordered_set>
#include <vector>

namespace vlm::kernels {

namespace cumulative_detail {
// Runs a running accumulator over the whole array from a fresh state.
template <class T, class R, class Acc>
void runCumulative(const T* x, INDEX n, R* out, const Acc& acc) {
  sequential::RunningState<R, Acc> state(acc);
  sequential::runningStep(state, x, n, out);
}
}  // namespace cumulative_detail

template <class T>
void cumulativeSum(const T* x, INDEX n, SumType<T>* out) {
  cumulative_detail::runCumulative(x, n, out, sequential::RunningSumAcc<T>());
}

template <class T>
void cumulativeSumOfPowers(const T* x, INDEX n, int power, double* out) {
  // A local accumulator: add takes one value and returns the result to store for it, while s
  // carries the sum on. With power 2 the values 1, 2, 3 give 1, 5, 14.
  struct {
    int power;
    double s = 0;
    double add(T v) { return finiteOrNull(s += std::pow(static_cast<double>(v), power)); }
  } acc{power};
  cumulative_detail::runCumulative(x, n, out, acc);
}

template <class T>
void cumulativeProduct(const T* x, INDEX n, double* out) {
  cumulative_detail::runCumulative(x, n, out, sequential::RunningProductAcc<T>());
}

template <class T>
void cumulativeMax(const T* x, INDEX n, T* out) {
  cumulative_detail::runCumulative(x, n, out, sequential::RunningExtremeAcc<T, true>());
}

template <class T>
void cumulativeMin(const T* x, INDEX n, T* out) {
  cumulative_detail::runCumulative(x, n, out, sequential::RunningExtremeAcc<T, false>());
}

template <class T>
void cumulativeAverage(const T* x, INDEX n, double* out) {
  cumulative_detail::runCumulative(x, n, out, sequential::RunningAverageAcc<T>());
}

template <class T>
void cumulativeCount(const T* x, INDEX n, int* out) {
  sequential::CountState state;
  sequential::runningCountStep(state, x, n, out);
}

template <class T>
void cumulativeVariance(const T* x, INDEX n, bool sample, bool stddev, double* out) {
  sequential::RunningVarianceAcc<T> acc;
  // Both flags have to be set before the run, since runCumulative takes the accumulator as const
  // and builds its state from it.
  acc.sample = sample;
  acc.stddev = stddev;
  cumulative_detail::runCumulative(x, n, out, acc);
}

template <class T>
void cumulativeRank(const T* x, INDEX n, bool ascending, int* out) {
  // Values are mapped to their position among the sorted distinct values; a Fenwick
  // tree over those positions counts how many seen values lie below each new one.
  std::vector<T> distinct;
  distinct.reserve(n);
  for (INDEX i = 0; i < n; ++i)
    if (!isNullValue(x[i])) distinct.push_back(x[i]);
  // unique drops only neighbouring duplicates and lower_bound needs ordered values, so the sort
  // comes first.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  INDEX m = static_cast<INDEX>(distinct.size());
  // Fenwick positions count from 1: slot 0 stays unused and the distinct value at index pos is
  // counted at pos + 1.
  std::vector<int> tree(m + 1, 0);
  int seen = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) {
      out[i] = INT_NULL;
      continue;
    }
    INDEX pos = static_cast<INDEX>(std::lower_bound(distinct.begin(), distinct.end(), x[i]) - distinct.begin());
    // Seen values below x[i] and seen values up to and including x[i].
    int below = 0, upTo = 0;
    // k & -k is the lowest set bit of k, so each prefix sum takes O(log m) steps.
    for (INDEX k = pos; k > 0; k -= k & -k) below += tree[k];
    for (INDEX k = pos + 1; k > 0; k -= k & -k) upTo += tree[k];
    int above = seen - upTo;
    // For 3, 1, 3, 2 the ascending ranks are 0, 0, 1, 1 and the descending ones 0, 1, 0, 2.
    out[i] = ascending ? below : above;
    // The value enters the tree only after its rank is taken, so it does not count itself.
    for (INDEX k = pos + 1; k <= m; k += k & -k) ++tree[k];
    ++seen;
  }
}

template <class T>
void cumulativeQuantile(const T* x, INDEX n, double q, Interpolation method, double* out) {
  // Written as a negated range test so that a NaN q is refused too.
  if (!(q >= 0 && q <= 1)) throw RuntimeException("A quantile must be between 0 and 1.");
  // `lower` holds the smallest floor((count - 1) * q) + 1 values (its top is the value
  // at that rank), `upper` the rest (its top is the next value up).
  std::priority_queue<double> lower;
  std::priority_queue<double, std::vector<double>, std::greater<double>> upper;
  double last = DOUBLE_NULL;
  INDEX count = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (!isNullValue(x[i])) {
      double v = static_cast<double>(x[i]);
      // The first value lands in upper because lower is empty; the loops below then move it
      // across.
      if (!lower.empty() && v <= lower.top()) lower.push(v);
      else upper.push(v);
      ++count;
      // With q 0.5 and the values 1, 2, 3, 4 the rank is 1.5, so want is 2: lower keeps 1 and 2,
      // upper 3 and 4, and the result is taken between 2 and 3 at fraction 0.5.
      size_t want = static_cast<size_t>(std::floor((count - 1) * q)) + 1;
      while (lower.size() > want) {
        upper.push(lower.top());
        lower.pop();
      }
      // As q is at most 1, want never exceeds count, so upper still has a value whenever this loop
      // needs one.
      while (lower.size() < want) {
        lower.push(upper.top());
        upper.pop();
      }
      double h = (count - 1) * q;
      // upper is empty when lower holds all values, as with q = 1; the top of lower then serves as
      // both neighbours.
      last = interpolateQuantile(lower.top(), upper.empty() ? lower.top() : upper.top(), static_cast<INDEX>(want - 1),
                                 h - std::floor(h), method);
    }
    out[i] = last;
  }
}

template <class T>
void cumulativeDistinctCount(const T* x, INDEX n, int* out) {
  std::unordered_set<T> seen;
  for (INDEX i = 0; i < n; ++i) {
    if (!isNullValue(x[i])) seen.insert(x[i]);
    // Written for null inputs too, so they repeat the count, which is 0 before the first value.
    out[i] = static_cast<int>(seen.size());
  }
}

// The header only declares these templates, so other source files link against the instantiations
// made here; a new kernel needs its own line in this list.
#define VLM_INSTANTIATE_CUMULATIVE(T)                                           \
  template void cumulativeSum<T>(const T*, INDEX, SumType<T>*);                 \
  template void cumulativeSumOfPowers<T>(const T*, INDEX, int, double*);        \
  template void cumulativeProduct<T>(const T*, INDEX, double*);                 \
  template void cumulativeMax<T>(const T*, INDEX, T*);                          \
  template void cumulativeMin<T>(const T*, INDEX, T*);                          \
  template void cumulativeAverage<T>(const T*, INDEX, double*);                 \
  template void cumulativeCount<T>(const T*, INDEX, int*);                      \
  template void cumulativeVariance<T>(const T*, INDEX, bool, bool, double*);    \
  template void cumulativeRank<T>(const T*, INDEX, bool, int*);                 \
  template void cumulativeQuantile<T>(const T*, INDEX, double, Interpolation, double*); \
  template void cumulativeDistinctCount<T>(const T*, INDEX, int*);
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_CUMULATIVE)
#undef VLM_INSTANTIATE_CUMULATIVE

}  // namespace vlm::kernels
