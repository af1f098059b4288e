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
//
// Floating-point statistics keep their running sums compensated (CompensatedSum): a
// value that enters and later leaves a window (one bad tick among prices) leaves the
// sums as exact as if it had never come, and the error does not grow along the series.
// They are also recomputed from the window's values, at fixed positions of the series
// (every max(16 * window, 1024) rows) and whenever the sums of a spread have drifted far from
// the window's mean (the subtraction that gives the spread would lose too many bits);
// a recomputation centres the sums on the window's mean, taken in a first pass. Both
// depend on the series alone, so stepping in pieces still gives what one step gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/support/compensated_sum.h"
#include "engine/functions/support/kernel_support.h"
#include "engine_support/cancellation.h"

namespace vlm::sequential {

using kernels::CompensatedSum;

namespace moving_steps_detail {

// The rows between the recomputations of a window's statistic from its values.
inline long long rebuildPeriod(INDEX window) { return std::max<long long>(16LL * window, 1024); }

// f(p, value) for the positions p in [first, last] of a series of which `seen` values
// came before the step's values x, the last of them kept in `tail` (first must be at
// least seen - tail.size()).
template <class T, class F>
void forEachInWindow(const SeriesTail<T>& tail, long long seen, const T* x, long long first, long long last, F f) {
  long long p = first;
  const long long kept = seen - tail.size();
  for (; p <= last && p < seen; ++p) f(p, tail.at(static_cast<INDEX>(p - kept)));
  for (; p <= last; ++p) f(p, x[p - seen]);
}

using kernels::spreadCancels;

// Accumulators whose statistic is recomputed from the window (kRebuilt): reset, an
// optional centre(mean) before the values, then add of each non-null value in order,
// and imprecise(valid), whether the sums should be recomputed now.
template <class Acc>
constexpr bool rebuilt() {
  if constexpr (requires { Acc::kRebuilt; }) return Acc::kRebuilt;
  else return false;
}

}  // namespace moving_steps_detail

// ---- one series: values enter and leave a window --------------------------------------

template <class T, class Acc>
struct SlideState {
  SlideState(INDEX window, const Acc& a)
      : tail(window), nextRebuild(moving_steps_detail::rebuildPeriod(window) - 1), acc(a) {}
  SeriesTail<T> tail;
  long long seen = 0;
  long long nextRebuild;  // the position of the series at which the next periodic recomputation falls
  INDEX valid = 0;
  Acc acc;
};

namespace moving_steps_detail {

// `acc` recomputed from the non-null values of the window that ends at position `last`
// of the series (see forEachInWindow), centred on their mean. Taken and given by value,
// so that the stepping loop keeps its accumulator in registers.
template <class T, class Acc>
[[gnu::noinline]] Acc rebuiltFrom(Acc acc, const SeriesTail<T>& tail, long long seen, const T* x, long long last,
                                  INDEX window) {
  const long long first = std::max<long long>(0, last - window + 1);
  acc.reset();
  if constexpr (requires { acc.centre(0.0); }) {
    CompensatedSum total;
    INDEX count = 0;
    forEachInWindow(tail, seen, x, first, last, [&](long long, T v) {
      if (isNullValue(v)) return;
      total.add(static_cast<double>(v));
      ++count;
    });
    if (count > 0) acc.centre(total.value() / static_cast<double>(count));
  }
  forEachInWindow(tail, seen, x, first, last, [&](long long, T v) {
    if (!isNullValue(v)) acc.add(v);
  });
  return acc;
}

// The same for a pair accumulator over the pairs of two series, both non-null.
template <class Acc>
[[gnu::noinline]] Acc rebuiltFromPairs(Acc acc, const SeriesTail<double>& xs, const SeriesTail<double>& ys,
                                       long long seen, const double* x, const double* y, long long last, INDEX window) {
  const long long first = std::max<long long>(0, last - window + 1);
  auto forEachPair = [&](auto f) {
    long long p = first;
    const long long kept = seen - xs.size();
    for (; p <= last && p < seen; ++p) {
      double a = xs.at(static_cast<INDEX>(p - kept)), b = ys.at(static_cast<INDEX>(p - kept));
      if (!isNullValue(a) && !isNullValue(b)) f(a, b);
    }
    for (; p <= last; ++p)
      if (!isNullValue(x[p - seen]) && !isNullValue(y[p - seen])) f(x[p - seen], y[p - seen]);
  };
  CompensatedSum mx, my;
  INDEX count = 0;
  forEachPair([&](double a, double b) {
    mx.add(a);
    my.add(b);
    ++count;
  });
  acc.reset();
  if (count > 0) acc.centre(mx.value() / static_cast<double>(count), my.value() / static_cast<double>(count));
  forEachPair([&](double a, double b) { acc.add(a, b, 1); });
  return acc;
}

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
  const long long period = moving_steps_detail::rebuildPeriod(window);
  const long long seen = s.seen;
  long long nextRebuild = s.nextRebuild;
  moving_steps_detail::withLocals(s, [&](Acc& acc, INDEX& valid) __attribute__((always_inline)) {
    // Both inlined into the loops below, so that the accumulator stays in registers.
    auto leave = [&](T v) __attribute__((always_inline)) {
      if (!isNullValue(v)) {
        acc.remove(v);
        if (--valid == 0) acc.reset();
      }
    };
    auto enter = [&](INDEX i) __attribute__((always_inline)) {
      meter.step(window);
      if (!isNullValue(x[i])) {
        acc.add(x[i]);
        ++valid;
      }
      if constexpr (moving_steps_detail::rebuilt<Acc>()) {
        const long long g = seen + i;
        const bool periodic = g == nextRebuild;
        if (periodic) nextRebuild += period;
        if (valid > 0 && (periodic || acc.imprecise(valid))) [[unlikely]]
          acc = moving_steps_detail::rebuiltFrom(acc, s.tail, seen, x, g, window);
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
  s.nextRebuild = nextRebuild;
  s.tail.append(x, n);
  s.seen += n;
}

// The window's sum, or its average; integral values add up exactly (the sum wrapping
// as the plain sums do, the average of the exact sum, which 64-bit values keep in 128
// bits), floating ones in a compensated sum.
template <class T>
struct SumAcc {
  static constexpr bool kRebuilt = std::is_floating_point_v<T>;
  using Exact = std::conditional_t<std::is_integral_v<T> && sizeof(T) == 8, __int128, kernels::WrappingSum<T>>;
  bool average = false;
  Exact s = 0;                          // integral values
  CompensatedSum f = CompensatedSum();  // floating values
  void add(T v) {
    if constexpr (kRebuilt) f.add(static_cast<double>(v));
    else s += static_cast<Exact>(v);
  }
  void remove(T v) {
    if constexpr (kRebuilt) f.add(-static_cast<double>(v));
    else s -= static_cast<Exact>(v);
  }
  void reset() {
    s = 0;
    f = CompensatedSum();
  }
  bool imprecise(INDEX) const { return false; }
  double result(INDEX valid) const {
    if constexpr (kRebuilt) return average ? f.value() / valid : f.value();
    // The sum as a signed value: a WrappingSum is unsigned.
    const auto wrapped = static_cast<kernels::SumType<T>>(static_cast<kernels::WrappingSum<T>>(s));
    if (!average) return static_cast<double>(wrapped);
    if constexpr (std::is_same_v<Exact, __int128>) return static_cast<double>(s) / valid;
    else return static_cast<double>(wrapped) / valid;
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
  static constexpr bool kRebuilt = true;  // divisions are not exact: recomputed now and then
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
  bool imprecise(INDEX) const { return false; }
  double result(INDEX) const {
    if (zeros) return 0.0;
    long long e = std::clamp<long long>(exponent, -4000, 4000);
    return std::ldexp(mantissa, static_cast<int>(e));
  }
};

// The sample or population variance, or its square root, from compensated sums of the
// values and of their squares, shifted by a centre near the window's mean (the first
// value after a reset, the mean at a recomputation).
template <class T>
struct VarianceAcc {
  static constexpr bool kRebuilt = true;
  bool sample = true, stddev = false;
  bool centred = false;
  double shift = 0;
  CompensatedSum s1, s2;
  void centre(double mean) {
    shift = mean;
    centred = true;
  }
  void add(T t) {
    double v = static_cast<double>(t);
    if (!centred) centre(v);
    double d = v - shift;
    s1.add(d);
    s2.add(d * d);
  }
  void remove(T t) {
    double d = static_cast<double>(t) - shift;
    s1.add(-d);
    s2.add(-(d * d));
  }
  void reset() {
    centred = false;
    shift = 0;
    s1 = s2 = CompensatedSum();
  }
  bool imprecise(INDEX valid) const { return moving_steps_detail::spreadCancels(s1.sum, s2.sum, valid); }
  double result(INDEX valid) const {
    if (valid < (sample ? 2 : 1)) return DOUBLE_NULL;
    double a = s1.value();
    double m2 = std::max(0.0, s2.value() - a * a / static_cast<double>(valid));
    double var = m2 / static_cast<double>(sample ? valid - 1 : valid);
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
  PairSlideState(INDEX window, const Acc& a)
      : xs(window), ys(window), nextRebuild(moving_steps_detail::rebuildPeriod(window) - 1), acc(a) {}
  SeriesTail<double> xs, ys;
  long long seen = 0;
  long long nextRebuild;  // as SlideState's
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
  const long long period = moving_steps_detail::rebuildPeriod(window), seen = s.seen;
  long long nextRebuild = s.nextRebuild;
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
    const long long g = seen + i;
    const bool periodic = g == nextRebuild;
    if (periodic) nextRebuild += period;
    if (valid > 0 && (periodic || acc.imprecise(valid) || ((g & 63) == 0 && acc.drifted(valid)))) [[unlikely]] {
      acc = moving_steps_detail::rebuiltFromPairs(acc, s.xs, s.ys, seen, x, y, g, window);
    }
    out[i] = valid >= minPeriods && valid >= leastPairs ? kernels::finiteOrNull(acc.result(valid)) : DOUBLE_NULL;
  }
  s.acc = acc;
  s.valid = valid;
  s.nextRebuild = nextRebuild;
  s.xs.append(x, n);
  s.ys.append(y, n);
  s.seen += n;
}

// Running sums over pairs, shifted by a centre near the means (the first pair after a
// reset, the means at a recomputation). Five sums would cost five compensations per
// value: they are plain instead, and recomputed (besides every max(16 * window, 1024) rows)
// once a deviation that dwarfs the window's spread has passed through them (a bad tick
// that left), or once the means have drifted far from the centre (drifted, looked at
// every 64th row of the series).
struct PairSums {
  bool hasCentre = false;
  double kx = 0, ky = 0;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  double peak = 0;  // the largest squared deviation added since the last recomputation
  void centre(double mx, double my) {
    kx = mx;
    ky = my;
    hasCentre = true;
  }
  void add(double x, double y, double sign) {
    if (!hasCentre) centre(x, y);
    double dx = x - kx, dy = y - ky, dxx = dx * dx, dyy = dy * dy;
    sx += sign * dx;
    sy += sign * dy;
    sxx += sign * dxx;
    syy += sign * dyy;
    sxy += sign * (dx * dy);
    if (sign > 0) peak = std::max(peak, std::max(dxx, dyy));
  }
  void reset() { *this = PairSums(); }
  bool imprecise(INDEX) const { return peak > 1024.0 * (sxx + syy); }
  // Whether the means have drifted far from the centre (looked at every 64th row: the
  // drift is slow, and the look costs).
  bool drifted(INDEX n) const {
    return moving_steps_detail::spreadCancels(sx, sxx, n) || moving_steps_detail::spreadCancels(sy, syy, n);
  }
  // Centred sums of squares and products over n pairs.
  void centred(INDEX n, double& cxx, double& cyy, double& cxy) const {
    double inverse = 1.0 / static_cast<double>(n);
    cxx = std::max(0.0, sxx - sx * sx * inverse);
    cyy = std::max(0.0, syy - sy * sy * inverse);
    cxy = sxy - sx * sy * inverse;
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

// Weighted sum, or weighted average, of the pairs (value, weight) in a window. The sums
// are plain and recomputed as PairSums' are: every max(16 * window, 1024) rows and once
// a pair that dwarfs the window's pairs has passed through them (the window's
// magnitude, the sum of |value * weight| + |weight|, tells).
struct WeightedAcc {
  bool average = false;
  double weighted = 0, weights = 0;
  double magnitude = 0, peak = 0;
  void centre(double, double) {}
  void add(double v, double w, double sign) {
    double vw = v * w, size = std::fabs(vw) + std::fabs(w);
    weighted += sign * vw;
    weights += sign * w;
    magnitude += sign * size;
    if (sign > 0) peak = std::max(peak, size);
  }
  void reset() { weighted = weights = magnitude = peak = 0; }
  bool imprecise(INDEX) const { return peak > 1024.0 * magnitude; }
  bool drifted(INDEX) const { return false; }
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
// null unless the whole window is non-null. With nulls counted as the centre, the sum S
// and the weighted sum W of a window's deviations from a centre near its values slide
// in O(1): W' = W - S + window * d_new, S' = S - d_old + d_new, and the average is the
// centre plus W over the sum of the weights. Both are recomputed from the window, centred
// on its mean, every max(16 * window, 1024) rows and once a deviation that dwarfs the
// window's has passed through them (a bad tick that left).
template <class T>
struct WmaState {
  explicit WmaState(INDEX window)
      : tail(window), nextRebuild(moving_steps_detail::rebuildPeriod(window) - 1) {}
  SeriesTail<T> tail;
  long long seen = 0;
  long long nextRebuild;
  bool hasCentre = false;
  double centre = 0;
  double plain = 0, weighted = 0;
  double magnitude = 0;  // the sum of the window's absolute deviations
  double peak = 0;       // the largest absolute deviation since the last recomputation
  INDEX nulls = 0;
};

template <class T>
void wmaStep(WmaState<T>& s, const T* x, INDEX n, INDEX window, double* out) {
  double plain = s.plain, weighted = s.weighted, magnitude = s.magnitude, peak = s.peak, centre = s.centre;
  bool hasCentre = s.hasCentre;
  const double denominator = window * (window + 1.0) / 2;
  const long long period = moving_steps_detail::rebuildPeriod(window);
  INDEX nulls = s.nulls;
  long long nextRebuild = s.nextRebuild;
  auto deviation = [&](T v) { return isNullValue(v) ? 0.0 : static_cast<double>(v) - centre; };
  for (INDEX i = 0; i < n; ++i) {
    long long g = s.seen + i;
    if (!hasCentre && !isNullValue(x[i])) {
      centre = static_cast<double>(x[i]);
      hasCentre = true;
    }
    double d = deviation(x[i]);
    nulls += isNullValue(x[i]);
    weighted += window * d - plain;
    plain += d;
    magnitude += std::fabs(d);
    peak = std::max(peak, std::fabs(d));
    if (g >= window) {
      T old = valueBefore(s.tail, x, i, window);
      if (isNullValue(old)) --nulls;
      double e = deviation(old);
      plain -= e;
      magnitude -= std::fabs(e);
    }
    const bool periodic = g == nextRebuild;
    if (periodic) nextRebuild += period;
    if (periodic || peak > 1024.0 * magnitude) [[unlikely]] {
      const long long first = std::max<long long>(0, g - window + 1);
      CompensatedSum total;
      INDEX count = 0;
      moving_steps_detail::forEachInWindow(s.tail, s.seen, x, first, g, [&](long long, T v) {
        if (isNullValue(v)) return;
        total.add(static_cast<double>(v));
        ++count;
      });
      if (count > 0) centre = total.value() / static_cast<double>(count);
      plain = weighted = magnitude = peak = 0;
      moving_steps_detail::forEachInWindow(s.tail, s.seen, x, first, g, [&](long long p, T v) {
        double w = deviation(v);
        plain += w;
        weighted += static_cast<double>(window - (g - p)) * w;
        magnitude += std::fabs(w);
        peak = std::max(peak, std::fabs(w));
      });
    }
    out[i] = g + 1 >= window && nulls == 0 ? centre + weighted / denominator : DOUBLE_NULL;
  }
  s.plain = plain;
  s.weighted = weighted;
  s.magnitude = magnitude;
  s.peak = peak;
  s.centre = centre;
  s.hasCentre = hasCentre;
  s.nulls = nulls;
  s.nextRebuild = nextRebuild;
  s.tail.append(x, n);
  s.seen += n;
}

}  // namespace vlm::sequential
