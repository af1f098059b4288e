// The technical-analysis averages as steps over one value at a time, computed as the
// common TA library computes them: exponential averages are seeded with the simple
// average of their first `window` values, chained averages start where their input
// starts, and the first outputs before enough values are null. Leading nulls are
// skipped (the series starts at its first non-null value); a later null gives null and
// leaves an exponential average unchanged (it restarts a simple one).
//
// The vector functions (dema, tema, trima, kama, t3, wilder, gema, ma) run these steps
// over whole series, and their sequential kernels run the same steps series piece by
// series piece, so that both give the same bits.
#pragma once

#include <cmath>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/support/kernel_support.h"

namespace vlm::sequential {

// Exponential average with factor alpha, seeded with the mean of the first `window`
// non-null values.
struct SeededEmaStep {
  SeededEmaStep(INDEX w, double a) : window(w), alpha(a) {}
  INDEX window;
  double alpha;
  double sum = 0, ema = 0;
  INDEX seen = 0;
  double operator()(double x) {
    if (isNullValue(x)) return DOUBLE_NULL;
    if (seen < window) {
      sum += x;
      if (++seen == window) return ema = sum / window;
      return DOUBLE_NULL;
    }
    ema += alpha * (x - ema);
    return ema;
  }
};

inline SeededEmaStep emaStepOf(INDEX window) { return SeededEmaStep(window, 2.0 / (window + 1.0)); }

// Simple average of the last `window` values; null unless all of them are non-null.
struct TaSmaStep {
  explicit TaSmaStep(INDEX w) : window(w), tail(w) {}
  INDEX window;
  double sum = 0;
  INDEX run = 0;
  SeriesTail<double> tail;  // the last `window` inputs
  double operator()(double x) {
    double out = DOUBLE_NULL;
    if (isNullValue(x)) {
      run = 0, sum = 0;
    } else {
      sum += x;
      if (++run > window) sum -= tail.at(0);
      if (run >= window) out = sum / window;
    }
    tail.push(x);
    return out;
  }
};

// ka * a + kb * b (+ kc * c), null where any input is null.
inline double combined(double a, double ka, double b, double kb) {
  if (isNullValue(a) || isNullValue(b)) return DOUBLE_NULL;
  return ka * a + kb * b + 0.0;
}
inline double combined(double a, double ka, double b, double kb, double c, double kc) {
  if (isNullValue(a) || isNullValue(b) || isNullValue(c)) return DOUBLE_NULL;
  return ka * a + kb * b + kc * c;
}

struct DemaStep {
  explicit DemaStep(INDEX w) : e1(emaStepOf(w)), e2(emaStepOf(w)) {}
  SeededEmaStep e1, e2;
  double operator()(double x) {
    double a = e1(x);
    return combined(a, 2, e2(a), -1);
  }
};

struct TemaStep {
  explicit TemaStep(INDEX w) : e1(emaStepOf(w)), e2(emaStepOf(w)), e3(emaStepOf(w)) {}
  SeededEmaStep e1, e2, e3;
  double operator()(double x) {
    double a = e1(x), b = e2(a), c = e3(b);
    return combined(a, 3, b, -3, c, 1);
  }
};

// Triangular average: a simple average of a simple average.
struct TrimaStep {
  // (w + 1) / 2 and w / 2 + 1 without overflowing at the largest windows.
  explicit TrimaStep(INDEX w) : first(w / 2 + w % 2), second(w / 2 + 1) {}
  TaSmaStep first, second;
  double operator()(double x) { return second(first(x)); }
};

// Tillson's T3: the generalized double average applied three times.
struct T3Step {
  T3Step(INDEX w, double v)
      : e{emaStepOf(w), emaStepOf(w), emaStepOf(w), emaStepOf(w), emaStepOf(w), emaStepOf(w)},
        c1(-v * v * v),
        c2(3 * v * v + 3 * v * v * v),
        c3(-6 * v * v - 3 * v - 3 * v * v * v),
        c4(1 + 3 * v + v * v * v + 3 * v * v) {}
  SeededEmaStep e[6];
  double c1, c2, c3, c4;
  double operator()(double x) {
    double v[6];
    double in = x;
    for (int k = 0; k < 6; ++k) in = v[k] = e[k](in);
    return combined(combined(v[5], c1, v[4], c2, v[3], c3), 1, v[2], c4);
  }
};

// Kaufman's adaptive average: the efficiency ratio over `w` steps moves the smoothing
// between 2/(2+1) and 2/(30+1); it starts from the value at position w - 1 of the
// series (counted from its first non-null value).
struct KamaStep {
  explicit KamaStep(INDEX w) : window(w), tail(w) {}
  INDEX window;
  bool started = false;
  INDEX position = 0;  // of the value, from the series' first non-null value (up to window)
  double prev = DOUBLE_NULL;
  SeriesTail<double> tail;  // the last `window` values before the current one
  double operator()(double x) {
    if (!started) {
      if (isNullValue(x)) return DOUBLE_NULL;
      started = true;
    }
    if (position < window) {
      ++position;
      tail.push(x);
      return DOUBLE_NULL;
    }
    const double fast = 2.0 / 3, slow = 2.0 / 31;
    double first = tail.at(0);
    double change = std::fabs(x - first), volatility = 0;
    bool valid = !isNullValue(x) && !isNullValue(first);
    for (INDEX k = 1; k <= window && valid; ++k) {
      double a = k == window ? x : tail.at(k), b = tail.at(k - 1);
      if (isNullValue(a) || isNullValue(b)) valid = false;
      else volatility += std::fabs(a - b);
    }
    double out = DOUBLE_NULL;
    if (valid) {
      if (isNullValue(prev)) prev = tail.at(window - 1);
      double er = volatility > 0 ? change / volatility : 0;
      double sc = er * (fast - slow) + slow;
      prev += sc * sc * (x - prev);
      out = prev;
    }
    tail.push(x);
    return out;
  }
};

}  // namespace vlm::sequential
