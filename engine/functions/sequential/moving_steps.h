// The moving-window family as sequential steps. Each statistic keeps a state that
// carries everything the next rows need (the values still inside the window, the
// running sums, the candidates for the extreme), and a step runs it over the next
// rows of the series. Stepping a series in pieces gives exactly what stepping it at
// once gives: every position sees the same operations in the same order.
//
// The window at a position covers the `window` positions ending there (fewer at the
// start of the series); its result is null while it holds fewer than `minPeriods`
// non-null values, and is taken over the window's non-null values.
//
// A step reads the values that leave the window from its own rows where it can and
// from the kept tail only for the first `window` rows, so that one step over a long
// series runs as a plain loop over it.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/support/kernel_support.h"
#include "engine_support/cancellation.h"

namespace vlm::sequential {

// ---- one series: values enter and leave a window --------------------------------------

template <class T, class Acc>
struct SlideState {
  SlideState(INDEX window, const Acc& a) : tail(window), acc(a) {}
  SeriesTail<T> tail;
  long long seen = 0;
  INDEX valid = 0;
  Acc acc;
};

namespace moving_steps_detail {
// Runs body(acc, valid) on local copies of a small accumulator (kept in registers
// while the loop runs), or on the state's own accumulator when copying costs.
template <class State, class Body>
void withLocals(State& s, Body body) {
  using Acc = decltype(s.acc);
  if constexpr (std::is_trivially_copyable_v<Acc>) {
    Acc acc = s.acc;
    INDEX valid = s.valid;
    body(acc, valid);
    s.acc = acc;
    s.valid = valid;
  } else {
    body(s.acc, s.valid);
  }
}
}  // namespace moving_steps_detail

// `acc` sees each non-null value enter and leave (add, remove) and is reset once the
// window holds no value, so rounding left by removals cannot build up; result(valid)
// gives the statistic.
template <class T, class R, class Acc>
void slideStep(SlideState<T, Acc>& s, const T* x, INDEX n, INDEX window, INDEX minPeriods, R* out) {
  cancellation::WorkMeter meter;  // some accumulators take time in the window's length
  moving_steps_detail::withLocals(s, [&](Acc& acc, INDEX& valid) {
    auto leave = [&](T v) {
      if (!isNullValue(v)) {
        acc.remove(v);
        if (--valid == 0) acc.reset();
      }
    };
    auto enter = [&](INDEX i) {
      meter.step(window);
      if (!isNullValue(x[i])) {
        acc.add(x[i]);
        ++valid;
      }
      out[i] = valid >= minPeriods ? acc.result(valid) : nullValueOf<R>();
    };
    INDEX split = std::min(n, window);
    for (INDEX i = 0; i < split; ++i) {
      if (s.seen + i >= window) leave(s.tail.at(i - window + s.tail.size()));
      enter(i);
    }
    for (INDEX i = split; i < n; ++i) {
      leave(x[i - window]);
      enter(i);
    }
  });
  s.tail.append(x, n);
  s.seen += n;
}

// The window's sum, or its average; integral values add up exactly (wrapping as the
// plain sums do).
template <class T>
struct SumAcc {
  bool average = false;
  kernels::WrappingSum<T> s = 0;
  void add(T v) { s += static_cast<kernels::WrappingSum<T>>(v); }
  void remove(T v) { s -= static_cast<kernels::WrappingSum<T>>(v); }
  void reset() { s = 0; }
  double result(INDEX valid) const {
    double total = static_cast<double>(static_cast<kernels::SumType<T>>(s));
    return average ? total / valid : total;
  }
};

template <class T>
struct CountAcc {
  void add(T) {}
  void remove(T) {}
  void reset() {}
  int result(INDEX valid) const { return valid; }
};

// Zeros are counted apart so that they can leave the window without a division by
// zero, and the product is kept as mantissa and binary exponent so that it never
// overflows on the way: a window whose product is finite gets it back exactly however
// large the values that left before.
template <class T>
struct ProductAcc {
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
};

// Welford's update, run forwards for a value that enters and backwards for one that
// leaves; the sample or population variance, or its square root.
template <class T>
struct VarianceAcc {
  bool sample = true, stddev = false;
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
};

// ---- extremes: a queue of candidates, oldest first --------------------------------------

template <class T>
struct ExtremeState {
  struct Candidate {
    long long position;
    T value;
  };
  explicit ExtremeState(INDEX window) : tail(window), candidates(window) {}
  SeriesTail<T> tail;
  RingDeque<Candidate> candidates;
  long long seen = 0;
  INDEX valid = 0;
};

// emit(i, candidate, position) for each row: the window's extreme (the candidate
// pointer, null when the window has fewer than minPeriods values) and the row's
// position in the series. `better(a, b)`: a beats b; equal values keep the earliest
// candidate unless `latest`.
template <class T, class Better, class Emit>
void extremeStep(ExtremeState<T>& s, const T* x, INDEX n, INDEX window, INDEX minPeriods, bool latest, Better better,
                 Emit emit) {
  using Candidate = typename ExtremeState<T>::Candidate;
  INDEX valid = s.valid;
  for (INDEX i = 0; i < n; ++i) {
    long long g = s.seen + i;
    if (g >= window) {
      T old = valueBefore(s.tail, x, i, window);
      if (!isNullValue(old)) --valid;
      if (!s.candidates.empty() && s.candidates.front().position <= g - window) s.candidates.popFront();
    }
    if (!isNullValue(x[i])) {
      while (!s.candidates.empty() &&
             (latest ? !better(s.candidates.back().value, x[i]) : better(x[i], s.candidates.back().value)))
        s.candidates.popBack();
      s.candidates.pushBack(Candidate{g, x[i]});
      ++valid;
    }
    emit(i, valid >= minPeriods ? &s.candidates.front() : static_cast<const Candidate*>(nullptr), g);
  }
  s.valid = valid;
  s.tail.append(x, n);
  s.seen += n;
}

// ---- the first or last value of the window ------------------------------------------------

template <class T>
struct PickState {
  explicit PickState(INDEX window) : tail(window) {}
  SeriesTail<T> tail;
  long long seen = 0;
  INDEX valid = 0;
};

// The window's first element (`first`) or its last, null when that element is null.
template <class T>
void pickStep(PickState<T>& s, const T* x, INDEX n, INDEX window, INDEX minPeriods, bool first, T* out) {
  INDEX valid = s.valid;
  for (INDEX i = 0; i < n; ++i) {
    long long g = s.seen + i;
    if (g >= window) {
      T old = valueBefore(s.tail, x, i, window);
      if (!isNullValue(old)) --valid;
    }
    if (!isNullValue(x[i])) ++valid;
    if (valid < minPeriods) {
      out[i] = nullValueOf<T>();
    } else if (first) {
      long long p = std::max<long long>(0, g - window + 1);
      out[i] = valueAt(s.tail, s.seen, x, p);
    } else {
      out[i] = x[i];
    }
  }
  s.valid = valid;
  s.tail.append(x, n);
  s.seen += n;
}

// ---- pairs of series ----------------------------------------------------------------------

template <class Acc>
struct PairSlideState {
  PairSlideState(INDEX window, const Acc& a) : xs(window), ys(window), acc(a) {}
  SeriesTail<double> xs, ys;
  long long seen = 0;
  INDEX valid = 0;
  Acc acc;
};

// Slides `acc` over pairs (x, y): a pair of non-null values enters (sign 1) and leaves
// (sign -1); a window with fewer than max(minPeriods, leastPairs) pairs is null.
template <class Acc>
void pairSlideStep(PairSlideState<Acc>& s, const double* x, const double* y, INDEX n, INDEX window, INDEX minPeriods,
                   INDEX leastPairs, double* out) {
  Acc acc = s.acc;
  INDEX valid = s.valid;
  INDEX split = std::min(n, window);
  cancellation::WorkMeter meter;
  for (INDEX i = 0; i < n; ++i) {
    meter.step(window);
    if (i >= split || s.seen + i >= window) {
      double a, b;
      if (i >= split) {
        a = x[i - window];
        b = y[i - window];
      } else {
        INDEX k = i - window + s.xs.size();
        a = s.xs.at(k);
        b = s.ys.at(k);
      }
      if (!isNullValue(a) && !isNullValue(b)) {
        acc.add(a, b, -1);
        if (--valid == 0) acc.reset();
      }
    }
    if (!isNullValue(x[i]) && !isNullValue(y[i])) {
      acc.add(x[i], y[i], 1);
      ++valid;
    }
    out[i] = valid >= minPeriods && valid >= leastPairs ? kernels::finiteOrNull(acc.result(valid)) : DOUBLE_NULL;
  }
  s.acc = acc;
  s.valid = valid;
  s.xs.append(x, n);
  s.ys.append(y, n);
  s.seen += n;
}

// Running sums over pairs, shifted by the first pair seen.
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

// Covariance, correlation or regression slope (of y on x) of the pairs in a window.
enum class PairStatistic { COVARIANCE, CORRELATION, BETA };
struct PairStatAcc : PairSums {
  PairStatistic stat = PairStatistic::COVARIANCE;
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

// Weighted sum, or weighted average, of the pairs (value, weight) in a window.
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

// ---- averages -------------------------------------------------------------------------------

// Exponential moving average with alpha = 2 / (window + 1), seeded with the plain
// average of the first `window` non-null values; null before that seed and at null
// inputs (which leave the average unchanged).
struct EmaState {
  double ema = DOUBLE_NULL, seedSum = 0;
  INDEX seen = 0;
};

template <class T>
void emaStep(EmaState& s, const T* x, INDEX n, INDEX window, double* out) {
  double alpha = 2.0 / (window + 1.0), ema = s.ema, seedSum = s.seedSum;
  INDEX seen = s.seen;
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
  s.ema = ema;
  s.seedSum = seedSum;
  s.seen = seen;
}

// Linearly weighted moving average (weights 1 .. window, the newest value heaviest);
// null unless the whole window is non-null. With nulls counted as zero, the plain sum
// S and the weighted sum W of a window slide in O(1): W' = W - S + window * x_new,
// S' = S - x_old + x_new.
template <class T>
struct WmaState {
  explicit WmaState(INDEX window) : tail(window) {}
  SeriesTail<T> tail;
  long long seen = 0;
  double plain = 0, weighted = 0;
  INDEX nulls = 0;
};

template <class T>
void wmaStep(WmaState<T>& s, const T* x, INDEX n, INDEX window, double* out) {
  double plain = s.plain, weighted = s.weighted, denominator = window * (window + 1.0) / 2;
  INDEX nulls = s.nulls;
  for (INDEX i = 0; i < n; ++i) {
    long long g = s.seen + i;
    double v = isNullValue(x[i]) ? 0.0 : static_cast<double>(x[i]);
    nulls += isNullValue(x[i]);
    weighted += window * v - plain;
    plain += v;
    if (g >= window) {
      T old = valueBefore(s.tail, x, i, window);
      if (isNullValue(old)) --nulls;
      else plain -= static_cast<double>(old);
    }
    out[i] = g + 1 >= window && nulls == 0 ? weighted / denominator : DOUBLE_NULL;
  }
  s.plain = plain;
  s.weighted = weighted;
  s.nulls = nulls;
  s.tail.append(x, n);
  s.seen += n;
}

}  // namespace vlm::sequential
