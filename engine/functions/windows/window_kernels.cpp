#include "engine/functions/windows/window_kernels.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine_support/cancellation.h"
#include "engine_support/exceptions.h"

namespace vlm::kernels {

void checkWindow(long long window, long long minPeriods) {
  if (window < 1 || window > INT32_MAX) throw RuntimeException("The window size must be a positive integer.");
  if (minPeriods < 1 || minPeriods > window)
    throw RuntimeException("minPeriods must be between 1 and the window size " + std::to_string(window) + ".");
}

namespace window_detail {
// Slides a window over x: `acc` sees each non-null value enter and leave, and is
// reset once the window holds no value, so rounding left by removals cannot build up.
template <class T, class R, class Acc>
void slide(const T* x, INDEX n, INDEX window, INDEX minPeriods, R* out, Acc& acc) {
  INDEX valid = 0;
  cancellation::WorkMeter meter;
  for (INDEX i = 0; i < n; ++i) {
    meter.step(window);  // some accumulators take time in the window's length
    if (i >= window && !isNullValue(x[i - window])) {
      acc.remove(x[i - window]);
      if (--valid == 0) acc.reset();
    }
    if (!isNullValue(x[i])) {
      acc.add(x[i]);
      ++valid;
    }
    out[i] = valid >= minPeriods ? acc.result(valid) : nullValueOf<R>();
  }
}

// Raw power sums of the values minus a shift (the first value seen), which keeps
// the cancellation in the central moments small.
struct PowerSums {
  bool shifted = false;
  double shift = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  void add(double v) {
    if (!shifted) {
      shift = v;
      shifted = true;
    }
    double d = v - shift, d2 = d * d;
    s1 += d;
    s2 += d2;
    s3 += d2 * d;
    s4 += d2 * d2;
  }
  void remove(double v) {
    double d = v - shift, d2 = d * d;
    s1 -= d;
    s2 -= d2;
    s3 -= d2 * d;
    s4 -= d2 * d2;
  }
  void reset() { *this = PowerSums(); }
  // Central moments m2, m3, m4 (divided by n).
  void centralMoments(INDEX n, double& m2, double& m3, double& m4) const {
    double mean = s1 / n, a2 = s2 / n, a3 = s3 / n, a4 = s4 / n;
    m2 = std::max(0.0, a2 - mean * mean);
    m3 = a3 - 3 * mean * a2 + 2 * mean * mean * mean;
    m4 = std::max(0.0, a4 - 4 * mean * a3 + 6 * mean * mean * a2 - 3 * mean * mean * mean * mean);
  }
};

// Moving skewness, or kurtosis when `kurtosis`, from shifted power sums.
template <class T>
void movingShape(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, bool kurtosis, double* out) {
  struct : PowerSums {
    bool biased = false, kurtosis = false;
    void add(T v) { PowerSums::add(static_cast<double>(v)); }
    void remove(T v) { PowerSums::remove(static_cast<double>(v)); }
    double result(INDEX valid) const {
      double m2, m3, m4;
      centralMoments(valid, m2, m3, m4);
      return kurtosis ? kurtosisFromMoments(valid, m2, m4, biased) : skewFromMoments(valid, m2, m3, biased);
    }
  } acc;
  acc.biased = biased;
  acc.kurtosis = kurtosis;
  slide(x, n, window, minPeriods, out, acc);
}

// Running sums over pairs of values, shifted by the first pair seen.
struct PairSums {
  bool shifted = false;
  double kx = 0, ky = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  void add(double x, double y, double sign) {
    if (!shifted) {
      kx = x;
      ky = y;
      shifted = true;
    }
    double dx = x - kx, dy = y - ky;
    sx += sign * dx;
    sy += sign * dy;
    sxx += sign * dx * dx;
    syy += sign * dy * dy;
    sxy += sign * dx * dy;
  }
  // Centred sums of squares and products over n pairs.
  void centred(INDEX n, double& cxx, double& cyy, double& cxy) const {
    cxx = std::max(0.0, sxx - sx * sx / n);
    cyy = std::max(0.0, syy - sy * sy / n);
    cxy = sxy - sx * sy / n;
  }
};

// Slides a window over pairs (x, y): `acc` sees each pair of non-null values enter
// (sign 1) and leave (sign -1) and is reset when the window holds none; a window
// with fewer than max(minPeriods, leastPairs) pairs is null.
template <class Acc>
void slidePairs(const double* x, const double* y, INDEX n, INDEX window, INDEX minPeriods, INDEX leastPairs,
                double* out, Acc& acc) {
  INDEX valid = 0;
  cancellation::WorkMeter meter;
  for (INDEX i = 0; i < n; ++i) {
    meter.step(window);
    if (i >= window) {
      INDEX o = i - window;
      if (!isNullValue(x[o]) && !isNullValue(y[o])) {
        acc.add(x[o], y[o], -1);
        if (--valid == 0) acc.reset();
      }
    }
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      acc.add(x[i], y[i], 1);
      ++valid;
    }
    out[i] = valid >= minPeriods && valid >= leastPairs ? finiteOrNull(acc.result(valid)) : DOUBLE_NULL;
  }
}

// Covariance, correlation or regression slope of the pairs in a window.
enum class PairStatistic { COVARIANCE, CORRELATION, BETA };
struct PairStatAcc : PairSums {
  PairStatistic stat;
  explicit PairStatAcc(PairStatistic s) : stat(s) {}
  void reset() { static_cast<PairSums&>(*this) = PairSums(); }
  double result(INDEX valid) const {
    double cxx, cyy, cxy;
    centred(valid, cxx, cyy, cxy);
    switch (stat) {
      case PairStatistic::COVARIANCE: return cxy / (valid - 1);
      case PairStatistic::CORRELATION: return cxx > 0 && cyy > 0 ? cxy / std::sqrt(cxx * cyy) : DOUBLE_NULL;
      case PairStatistic::BETA: break;
    }
    return cxx > 0 ? cxy / cxx : DOUBLE_NULL;
  }
};

// Weighted sum or weighted average of the pairs (value, weight) in a window.
struct WeightedAcc {
  bool average = false;
  double weighted = 0, weights = 0;
  void add(double v, double w, double sign) {
    weighted += sign * v * w;
    weights += sign * w;
  }
  void reset() { weighted = weights = 0; }
  double result(INDEX) const { return average ? (weights != 0 ? weighted / weights : DOUBLE_NULL) : weighted; }
};

// Position of the extreme of each window through a queue of candidate positions,
// oldest first: emit(i, position) is called for every window with enough values.
// Equal values keep the earliest candidate unless `latest`.
template <class T, class Better, class Emit>
void movingExtremePositions(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool latest, Better better, Emit emit) {
  std::vector<INDEX> queue(n > 0 ? n : 1);
  INDEX head = 0, tail = 0, valid = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (i >= window) {
      if (!isNullValue(x[i - window])) --valid;
      if (head < tail && queue[head] <= i - window) ++head;
    }
    if (!isNullValue(x[i])) {
      while (head < tail && (latest ? !better(x[queue[tail - 1]], x[i]) : better(x[i], x[queue[tail - 1]]))) --tail;
      queue[tail++] = i;
      ++valid;
    }
    emit(i, valid >= minPeriods ? queue[head] : -1);
  }
}

template <class T, class Better>
void movingExtreme(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out, Better better) {
  movingExtremePositions(x, n, window, minPeriods, true, better,
                         [&](INDEX i, INDEX at) { out[i] = at < 0 ? nullValueOf<T>() : x[at]; });
}

// Counts the non-null values of each window and puts the element at `pick(i)`.
template <class T, class Pick>
void movingPick(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out, Pick pick) {
  INDEX valid = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (i >= window && !isNullValue(x[i - window])) --valid;
    if (!isNullValue(x[i])) ++valid;
    out[i] = valid >= minPeriods ? x[pick(i)] : nullValueOf<T>();
  }
}

// The window's sum, or its average when `average`; integral values add up exactly.
template <class T>
struct SumAccumulator {
  bool average;
  WrappingSum<T> s = 0;
  void add(T v) { s += static_cast<WrappingSum<T>>(v); }
  void remove(T v) { s -= static_cast<WrappingSum<T>>(v); }
  void reset() { s = 0; }
  double result(INDEX valid) const {
    double total = static_cast<double>(static_cast<SumType<T>>(s));
    return average ? total / valid : total;
  }
};
}  // namespace window_detail

template <class T>
void movingSum(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::SumAccumulator<T> acc{false};
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingAverage(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::SumAccumulator<T> acc{true};
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingCount(const T* x, INDEX n, INDEX window, INDEX minPeriods, int* out) {
  struct {
    void add(T) {}
    void remove(T) {}
    void reset() {}
    int result(INDEX valid) const { return valid; }
  } acc;
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingProduct(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  // Zeros are counted apart so that they can leave the window without a division by
  // zero, and the product is kept as mantissa and binary exponent so that it never
  // overflows on the way: a window whose product is finite gets it back exactly
  // however large the values that left before.
  struct {
    double mantissa = 1;
    long long exponent = 0;
    INDEX zeros = 0;
    void scale(double factor, bool divide) {
      int e = 0;
      double m = std::frexp(factor, &e);
      mantissa = divide ? mantissa / m : mantissa * m;
      exponent += divide ? -e : e;
      mantissa = std::frexp(mantissa, &e);
      exponent += e;
    }
    void add(T v) {
      if (v == 0) ++zeros;
      else scale(static_cast<double>(v), false);
    }
    void remove(T v) {
      if (v == 0) --zeros;
      else scale(static_cast<double>(v), true);
    }
    void reset() { mantissa = 1, exponent = 0, zeros = 0; }
    double result(INDEX) const {
      if (zeros) return 0.0;
      long long e = std::clamp<long long>(exponent, -4000, 4000);
      return std::ldexp(mantissa, static_cast<int>(e));
    }
  } acc;
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingMax(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  window_detail::movingExtreme(x, n, window, minPeriods, out, [](T a, T b) { return a > b; });
}

template <class T>
void movingMin(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  window_detail::movingExtreme(x, n, window, minPeriods, out, [](T a, T b) { return a < b; });
}

template <class T>
void movingIndexOfExtreme(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool max, bool last, int* out) {
  auto emit = [&](INDEX i, INDEX at) { out[i] = at < 0 ? INT_NULL : at - (i >= window ? i - window + 1 : 0); };
  if (max) window_detail::movingExtremePositions(x, n, window, minPeriods, last, [](T a, T b) { return a > b; }, emit);
  else window_detail::movingExtremePositions(x, n, window, minPeriods, last, [](T a, T b) { return a < b; }, emit);
}

template <class T>
void movingSumOfSquares(const T* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  struct {
    double s = 0;
    void add(T v) { s += static_cast<double>(v) * static_cast<double>(v); }
    void remove(T v) { s -= static_cast<double>(v) * static_cast<double>(v); }
    void reset() { s = 0; }
    double result(INDEX) const { return s; }
  } acc;
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingFirst(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  window_detail::movingPick(x, n, window, minPeriods, out, [window](INDEX i) { return i >= window ? i - window + 1 : 0; });
}

template <class T>
void movingLast(const T* x, INDEX n, INDEX window, INDEX minPeriods, T* out) {
  window_detail::movingPick(x, n, window, minPeriods, out, [](INDEX i) { return i; });
}

template <class T>
void movingVariance(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool sample, bool stddev, double* out) {
  // Welford's update, run forwards for a value that enters and backwards for one that leaves.
  struct {
    bool sample, stddev;
    INDEX count = 0;
    double mean = 0, m2 = 0;
    void add(T t) {
      double v = static_cast<double>(t), d = v - mean;
      mean += d / ++count;
      m2 += d * (v - mean);
    }
    void remove(T t) {
      double v = static_cast<double>(t), d = v - mean;
      mean -= d / --count;
      m2 = std::max(0.0, m2 - d * (v - mean));
    }
    void reset() { count = 0, mean = 0, m2 = 0; }
    double result(INDEX valid) const {
      if (valid < (sample ? 2 : 1)) return DOUBLE_NULL;
      double var = m2 / (sample ? valid - 1 : valid);
      return stddev ? std::sqrt(var) : var;
    }
  } acc{sample, stddev};
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingSkew(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, double* out) {
  window_detail::movingShape(x, n, window, minPeriods, biased, false, out);
}

template <class T>
void movingKurtosis(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool biased, double* out) {
  window_detail::movingShape(x, n, window, minPeriods, biased, true, out);
}

template <class T>
void movingQuantile(const T* x, INDEX n, INDEX window, INDEX minPeriods, double q, Interpolation method, double* out) {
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
    void remove(T v) { sorted.erase(std::lower_bound(sorted.begin(), sorted.end(), static_cast<double>(v))); }
    void reset() { sorted.clear(); }
    double result(INDEX valid) const { return quantileOfSorted(sorted.data(), valid, q, method); }
  } acc{q, method, {}};
  acc.sorted.reserve(window < n ? window : n);
  window_detail::slide(x, n, window, minPeriods, out, acc);
}

template <class T>
void movingRank(const T* x, INDEX n, INDEX window, INDEX minPeriods, bool ascending, int* out) {
  INDEX valid = 0;
  cancellation::WorkMeter meter;
  for (INDEX i = 0; i < n; ++i) {
    meter.step(window);  // the rank compares with every value of the window
    if (i >= window && !isNullValue(x[i - window])) --valid;
    if (!isNullValue(x[i])) ++valid;
    if (valid < minPeriods || isNullValue(x[i])) {
      out[i] = INT_NULL;
      continue;
    }
    int rank = 0;
    for (INDEX k = i >= window ? i - window + 1 : 0; k < i; ++k)
      if (!isNullValue(x[k]) && (ascending ? x[k] < x[i] : x[k] > x[i])) ++rank;
    out[i] = rank;
  }
}

void movingCovariance(const double* x, const double* y, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::PairStatAcc acc(window_detail::PairStatistic::COVARIANCE);
  window_detail::slidePairs(x, y, n, window, minPeriods, 2, out, acc);
}

void movingCorrelation(const double* x, const double* y, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::PairStatAcc acc(window_detail::PairStatistic::CORRELATION);
  window_detail::slidePairs(x, y, n, window, minPeriods, 2, out, acc);
}

void movingBeta(const double* y, const double* x, INDEX n, INDEX window, INDEX minPeriods, double* out) {
  window_detail::PairStatAcc acc(window_detail::PairStatistic::BETA);
  window_detail::slidePairs(x, y, n, window, minPeriods, 2, out, acc);
}

void movingWeighted(const double* x, const double* w, INDEX n, INDEX window, INDEX minPeriods, bool average, double* out) {
  window_detail::WeightedAcc acc;
  acc.average = average;
  window_detail::slidePairs(x, w, n, window, minPeriods, 1, out, acc);
}

template <class T>
void exponentialMovingAverage(const T* x, INDEX n, INDEX window, double* out) {
  double alpha = 2.0 / (window + 1.0), ema = DOUBLE_NULL, seedSum = 0;
  INDEX seen = 0;
  for (INDEX i = 0; i < n; ++i) {
    if (isNullValue(x[i])) {
      out[i] = DOUBLE_NULL;
      continue;
    }
    double v = static_cast<double>(x[i]);
    if (seen < window) {
      seedSum += v;
      if (++seen == window) ema = seedSum / window;
    } else {
      ema = alpha * v + (1 - alpha) * ema;
    }
    out[i] = ema;
  }
}

template <class T>
void weightedMovingAverage(const T* x, INDEX n, INDEX window, double* out) {
  // With nulls counted as zero, the plain sum S and the weighted sum W of a window
  // slide in O(1): W' = W - S + window * x_new, S' = S - x_old + x_new.
  double plain = 0, weighted = 0, denominator = window * (window + 1.0) / 2;
  INDEX nulls = 0;
  for (INDEX i = 0; i < n; ++i) {
    double v = isNullValue(x[i]) ? 0.0 : static_cast<double>(x[i]);
    nulls += isNullValue(x[i]);
    weighted += window * v - plain;
    plain += v;
    if (i >= window) {
      T old = x[i - window];
      if (isNullValue(old)) --nulls;
      else plain -= static_cast<double>(old);
    }
    out[i] = i + 1 >= window && nulls == 0 ? weighted / denominator : DOUBLE_NULL;
  }
}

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
VLM_FOR_EACH_KERNEL_TYPE(VLM_INSTANTIATE_WINDOW)
#undef VLM_INSTANTIATE_WINDOW

}  // namespace vlm::kernels
