/*
 * Implements the moving-window kernels as thin wrappers around the step functions of
 * moving_steps.h. Most kernels choose an accumulator, set its options and pass it to slide or
 * slidePairs, which build a new state and run one step call over the whole array. Extremes, first
 * and last values and the exponential and weighted averages have states of their own. The quantile
 * brings a local accumulator, and the rank alone walks the array itself. The macros at the end of
 * each group instantiate the templates, whose bodies are visible only here.
 */
#include "engine/functions/windows/window_kernels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_support/cancellation.h"
#include "engine/functions/sequential/moving_steps.h"
#include "engine_support/exceptions.h"

namespace vlm::kernels {

// Takes long long so that a size beyond the int range is seen here and rejected. The window is
// checked first because minPeriods is then measured against it: with window 5, minPeriods 5 passes
// and 6 throws.
void checkWindow(long long window, long long minPeriods) {
  if (window < 1 || window > INT32_MAX) throw RuntimeException("The window size must be a positive integer.");
  if (minPeriods < 1 || minPeriods > window)
    throw RuntimeException("minPeriods must be between 1 and the window size " + std::to_string(window) + ".");
}

namespace window_detail {
using sequential::SlideState;

// Runs a window accumulator over the whole array from a fresh state.
template <class T, class R, class Acc>
void slide(const T* x, INDEX n, INDEX window, INDEX minPeriods, R* out, const Acc& acc) {
  // The state lives for this call only, so no values carry over from one array to the next.
  SlideState<T, Acc> state(window, acc);
  sequential::slideStep(state, x, n, window, minPeriods, out);
}

// Kurtosis picks the statistic at compile time, while biased is a run-time option that must be set
// before slide builds its state from acc.
template <class T, bool Kurtosis>
void movingShape(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, double* out) {
  sequential::ShapeAcc<T, Kurtosis> acc;
  acc.biased = biased;
  slide(x, n, window, minPeriods, out, acc);
}

// Slides a pair accumulator over the whole arrays from a fresh state.
template <class V, class Acc>
void slidePairs(const V* x, const V* y, INDEX n, INDEX window, INDEX minPeriods, INDEX leastPairs, double* out,
                const Acc& acc) {
  // leastPairs is a floor separate from minPeriods: callers pass 2 for covariance, correlation and
  // beta, and 1 for weighted sums.
  sequential::PairSlideState<V, Acc> state(window, acc);
  sequential::pairSlideStep(state, x, y, n, window, minPeriods, leastPairs, out);
}

// One accumulator type serves covariance, correlation and beta; the stat field tells it which
// result to give.
template <class V>
sequential::PairStatAccOf<V> pairStat(sequential::PairStatistic statistic) {
  sequential::PairStatAccOf<V> acc;
  acc.stat = statistic;
  return acc;
}

// The position of the extreme of each window: emit(i, position in the array), -1 for
// a window with fewer than minPeriods values.
template <class T, class Better, class Emit>
void movingExtremePositions(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool latest, Better better, Emit emit) {
  sequential::ExtremeState<T> state(window);
  sequential::extremeStep(state, x, n, window, minPeriods, latest, better, [&](INDEX i, const auto* best, long long) {
    // best is a null pointer when the window has no result, and -1 can't clash with a real
    // position because those start at 0.
    emit(i, best ? static_cast<INDEX>(best->position) : -1);
  });
}

// Unlike movingExtremePositions, this writes the value itself, so the tie rule is fixed to the
// latest position instead of being a parameter.
template <class T, class Better>
void movingExtreme(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out, Better better) {
  sequential::ExtremeState<T> state(window);
  sequential::extremeStep(state, x, n, window, minPeriods, true, better, [&](INDEX i, const auto* best, long long) {
    out[i] = best ? best->value : nullValueOf<T>();
  });
}
}  // namespace window_detail

// The false flag asks SumAcc for the plain sum; movingAverage runs the same accumulator with true.
template <class T>
void movingSum(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::slide(x, n, window, minPeriods, out, sequential::SumAcc<T>{false});
}

template <class T>
void movingAverage(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::slide(x, n, window, minPeriods, out, sequential::SumAcc<T>{true});
}

// slide deduces its result type from out, which is int here and double for the other accumulators.
template <class T>
void movingCount(const T* x, INDEX n, INDEX window, INDEX minPeriods, int* out) {
  window_detail::slide(x, n, window, minPeriods, out, sequential::CountAcc<T>());
}

template <class T>
void movingProduct(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::slide(x, n, window, minPeriods, out, sequential::ProductAcc<T>());
}

template <class T>
void movingMax(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  // better is a strict comparison, so equal values don't beat each other and the tie is left to
  // the latest flag.
  window_detail::movingExtreme(x, n, window, minPeriods, out, [](T a, T b) { return a > b; });
}

template <class T>
void movingMin(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  window_detail::movingExtreme(x, n, window, minPeriods, out, [](T a, T b) { return a < b; });
}

template <class T>
void movingIndexOfExtreme(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool max, bool last, int* out) {
  // Turns an array position into one relative to the window's oldest row. With window 3 and i = 5
  // the window starts at 3, so position 4 becomes 1; while i < window the start is 0 and the
  // position is kept.
  auto emit = [&](INDEX i, INDEX at) { out[i] = at < 0 ? INT_NULL : at - (i >= window ? i - window + 1 : 0); };
  // The two lambdas have different types, so each direction needs its own call of the template.
  if (max) window_detail::movingExtremePositions(x, n, window, minPeriods, last, [](T a, T b) { return a > b; }, emit);
  else window_detail::movingExtremePositions(x, n, window, minPeriods, last, [](T a, T b) { return a < b; }, emit);
}

template <class T>
void movingSumOfSquares(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::slide(x, n, window, minPeriods, out, sequential::SquaresAcc<T>());
}

// The true flag picks the oldest element of the window; movingLast makes the same call with false.
template <class T>
void movingFirst(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  sequential::PickState<T> state(window);
  sequential::pickStep(state, x, n, window, minPeriods, true, out);
}

template <class T>
void movingLast(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  sequential::PickState<T> state(window);
  sequential::pickStep(state, x, n, window, minPeriods, false, out);
}

// One accumulator covers four statistics: sample chooses between the sample and population form,
// and stddev asks for the standard deviation instead of the variance.
template <class T>
void movingVariance(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool sample, bool stddev, double* out) {
  sequential::VarianceAcc<T> acc;
  acc.sample = sample;
  acc.stddev = stddev;
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingSkew(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, double* out) {
  window_detail::movingShape<T, false>(x, n, window, minPeriods, biased, out);
}

template <class T>
void movingKurtosis(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, double* out) {
  window_detail::movingShape<T, true>(x, n, window, minPeriods, biased, out);
}

// Keeps the window's values in a sorted vector that follows the window, so a result is read
// without sorting again. Each add or remove finds its place by binary search but shifts the
// elements behind it, so a step can cost time proportional to the window.
template <class T>
void movingQuantile(const T* x, INDEX n, INDEX window, INDEX minPeriods, double q, Interpolation method, double* out) {
  // Written as a negation so that a NaN q, which fails both comparisons, is rejected too.
  if (!(q >= 0 && q <= 1)) throw RuntimeException("A quantile must be between 0 and 1.");
  // The window's non-null values, kept sorted.
  struct {
    double q;
    Interpolation method;
    std::vector<double> sorted;
    void add(T v) {
      double d = static_cast<double>(v);
      sorted.insert(std::upper_bound(sorted.begin(), sorted.end(), d), d);
    }
    // Erases one copy only, so duplicates still in the window remain: removing 2 from 1, 2, 2, 3
    // leaves 1, 2, 3. The value must have been added before, and it matches exactly because add
    // makes the same conversion to double.
    void remove(T v) { sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), static_cast<double>(v))); }
    void reset() { sorted.clear(); }
    // valid is used as the length of sorted, so the count of non-null values must agree with the
    // adds and removes made so far.
    double result(INDEX valid) const { return quantileOfSorted(sorted.data(), valid, q, method); }
  } acc{q, method, {}};
  // A window can't hold more values than the array, so window 1000 over 10 rows reserves room for
  // 10.
  acc.sorted.reserve(window < n ? window : n);
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

// Counts the values in the window that come before x[i], scanning the window again for each ranked
// row. Only the non-null count is carried from row to row. For 3, 1, 2 with window 3, ascending,
// the last row has one smaller value and gets rank 1; descending also gives 1, because of the 3.
template <class T>
void movingRank(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool ascending, int* out) {
  INDEX valid = 0;
  cancellation::WorkMeter meter;
  for (INDEX i = 0; i < n; ++i) {
    meter.step(window);  // the rank compares with every value of the window
    // Row i - window has just left: with window 3, row 0 leaves at i = 3. This must run before the
    // null test below, as rows that get a null result still have to keep valid correct.
    if (i >= window && !isNullValue(x[i - window])) --valid;
    if (!isNullValue(x[i])) ++valid;
    if (valid < minPeriods || isNullValue(x[i])) {
      out[i] = INT_NULL;
      continue;
    }
    int rank = 0;
    // The strict comparison leaves equal values uncounted, which gives ties the same, smallest
    // rank. Nulls are tested first so that they never take part in the comparison.
    for (INDEX k = i >= window ? i - window + 1 : 0; k < i; ++k)
      if (!isNullValue(x[k]) && (ascending ? x[k] < x[i] : x[k] > x[i])) ++rank;
    out[i] = rank;
  }
}

// Needs at least 2 complete pairs, whatever minPeriods says, so minPeriods 1 doesn't yield a
// covariance from a single pair.
template <class V>
void movingCovariance(const V* x, const V* y, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::slidePairs(x, y, n, window, minPeriods, 2, out,
                            window_detail::pairStat<V>(sequential::PairStatistic::COVARIANCE));
}

template <class V>
void movingCorrelation(const V* x, const V* y, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::slidePairs(x, y, n, window, minPeriods, 2, out,
                            window_detail::pairStat<V>(sequential::PairStatistic::CORRELATION));
}

// The parameters come as y, x but are passed on as x, y: the accumulator expects the explanatory
// series first. Swapping them would give the slope of x on y.
template <class V>
void movingBeta(const V* y, const V* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::slidePairs(x, y, n, window, minPeriods, 2, out, window_detail::pairStat<V>(sequential::PairStatistic::BETA));
}

// average becomes a template argument, so the choice is made once per call and not per row. One
// complete pair is enough for a result.
template <class V>
void movingWeighted(const V* x, const V* w, INDEX n, INDEX window, INDEX minPeriods, bool average, double* out) {
  if (average) window_detail::slidePairs(x, w, n, window, minPeriods, 1, out, sequential::WeightedAcc<V, true>());
  else window_detail::slidePairs(x, w, n, window, minPeriods, 1, out, sequential::WeightedAcc<V, false>());
}
// A pair kernel added above needs a line here, or callers in other source files won't link.
#define VLM_INSTANTIATE_PAIR_WINDOW(V)                                                  \
  template void movingCovariance<V>(const V*, const V*, INDEX, INDEX, INDEX, double*);  \
  template void movingCorrelation<V>(const V*, const V*, INDEX, INDEX, INDEX, double*); \
  template void movingBeta<V>(const V*, const V*, INDEX, INDEX, INDEX, double*);        \
  template void movingWeighted<V>(const V*, const V*, INDEX, INDEX, INDEX, bool, double*);
// The pair kernels exist for these two element types only; integer callers must widen to long long
// first.
VLM_INSTANTIATE_PAIR_WINDOW(double)
VLM_INSTANTIATE_PAIR_WINDOW(long long)
#undef VLM_INSTANTIATE_PAIR_WINDOW

template <class T>
void exponentialMovingAverage(const T* x, INDEX n, INDEX window, double* out) {
  // EmaState is built without the window size, which goes to emaStep instead; the WMA and pick
  // states take it in their constructors.
  sequential::EmaState state;
  sequential::emaStep(state, x, n, window, out);
}

template <class T>
void weightedMovingAverage(const T* x, INDEX n, INDEX window, double* out) {
  sequential::WmaState<T> state(window);
  sequential::wmaStep(state, x, n, window, out);
}

// Lists the single-series kernels with their exact signatures, so a changed parameter must be
// changed here as well as in the header.
#define VLM_INSTANTIATE_WINDOW(T)                                                                          \
  template void movingSum<T>(const T*, INDEX, INDEX, INDEX, double*);                                       \
  template void movingAverage<T>(const T*, INDEX, INDEX, INDEX, double*);                                   \
  template void movingCount<T>(const T*, INDEX, INDEX, INDEX, int*);                                        \
  template void movingProduct<T>(const T*, INDEX, INDEX, INDEX, double*);                                   \
  template void movingMax<T>(const T*, INDEX, INDEX, INDEX, T*);                                            \
  template void movingMin<T>(const T*, INDEX, INDEX, INDEX, T*);                                            \
  template void movingFirst<T>(const T*, INDEX, INDEX, INDEX, T*);                                          \
  template void movingIndexOfExtreme<T>(const T*, INDEX, INDEX, INDEX, bool, bool, int*);                   \
  template void movingSumOfSquares<T>(const T*, INDEX, INDEX, INDEX, double*);                              \
  template void movingLast<T>(const T*, INDEX, INDEX, INDEX, T*);                                           \
  template void movingVariance<T>(const T*, INDEX, INDEX, INDEX, bool, bool, double*);                      \
  template void movingSkew<T>(const T*, INDEX, INDEX, INDEX, bool, double*);                                \
  template void movingKurtosis<T>(const T*, INDEX, INDEX, INDEX, bool, double*);                            \
  template void movingQuantile<T>(const T*, INDEX, INDEX, INDEX, double, Interpolation, double*);           \
  template void movingRank<T>(const T*, INDEX, INDEX, INDEX, bool, int*);                                   \
  template void exponentialMovingAverage<T>(const T*, INDEX, INDEX, double*);                               \
  template void weightedMovingAverage<T>(const T*, INDEX, INDEX, double*);
// Expands the list once for each element type named by VLM_FOR_EACH_KERNEL_TYPE, so every kernel
// in it must compile for each of those types.
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_WINDOW)
#undef VLM_INSTANTIATE_WINDOW

}  // namespace vlm::kernels
