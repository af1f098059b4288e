// Running (cumulative) statistics and shifts as sequential steps: the state carries
// the running values (and, for shifts and lags, the last values of the series), so
// stepping a series in pieces gives exactly what stepping it at once gives.
//
// Running statistics skip nulls and carry: a null input repeats the result of the
// values before it, and positions before the first non-null value (or before a
// statistic has enough values) are null.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/functions/sequential/series_tail.h"
#include "engine/functions/support/compensated_sum.h"
#include "engine/functions/support/exact_quotients.h"
#include "engine/functions/support/exact_sums.h"
#include "engine/functions/support/kernel_support.h"
#include "engine/functions/support/running_floating_means.h"
#include "engine/functions/support/running_integer_means.h"

namespace vlm::sequential {

// ---- running statistics --------------------------------------------------------------

template <class R, class Acc>
struct RunningState {
  explicit RunningState(const Acc& a = Acc()) : acc(a) {}
  R last = nullValueOf<R>();
  Acc acc;
};

// Feeds the non-null values to `acc.add`, whose answer each position receives (the
// last answer at a null input). The accumulator's fields stay apart in registers: kept
// as one vector (a compensated sum's two halves), each row would wait on its shuffles.
// An accumulator with a run(x, n, out, last) of its own steps the rows itself.
template <class T, class R, class Acc>
[[gnu::optimize("no-tree-slp-vectorize")]] void runningStep(RunningState<R, Acc>& s, const T* x, INDEX n, R* out) {
  R last = s.last;
  Acc acc = s.acc;
  if constexpr (requires { acc.run(x, n, out, last); }) {
    acc.run(x, n, out, last);
  } else {
    for (INDEX i = 0; i < n; ++i) {
      if (!isNullValue(x[i])) last = acc.add(x[i]);
      out[i] = last;
    }
  }
  s.last = last;
  s.acc = acc;
}

// Floating values add up in a compensated sum, so that values that cancel (a bad tick
// and its correction) leave the running sum as exact as if they had never come.
// Integral ones add up in 64 bits (the result is LONG) with their wraps counted, so
// that a running sum beyond the LONG range is null, never a wrapped value, and one that
// comes back into the range has its value again. They are stepped a block at a time: a
// block that starts in the range is added plainly, noting whether any addition wraps,
// and only a block where one does is stepped again with the wraps counted.
namespace running_steps_detail {
struct FloatingRunningSum {
  kernels::CompensatedSum f;
  double add(double v) {
    f.addLargerFirst(v);
    return f.value();
  }
};

template <class T>
struct IntegralRunningSum {
  long long s = 0;
  int carries = 0;
  long long add(T v) {
    kernels::addCarrying(s, carries, static_cast<long long>(v));
    return kernels::longOrNull(s, carries);
  }
  void run(const T* x, INDEX n, long long* out, long long& last) {
    constexpr INDEX kBlock = 256;
    for (INDEX i = 0; i < n; i += kBlock) {
      const INDEX m = std::min(kBlock, n - i);
      const T* b = x + i;
      long long* o = out + i;
      if (carries == 0) {
        long long sum = s;
        const long long before = last;
        bool wrapped = false;
        for (INDEX k = 0; k < m; ++k) {
          if (!isNullValue(b[k])) {
            wrapped |= __builtin_add_overflow(sum, static_cast<long long>(b[k]), &sum);
            last = sum;
          }
          o[k] = last;
        }
        if (!wrapped) [[likely]] {
          s = sum;
          continue;
        }
        last = before;  // the block is stepped again, counting the wraps
      }
      for (INDEX k = 0; k < m; ++k) {
        if (!isNullValue(b[k])) last = add(b[k]);
        o[k] = last;
      }
    }
  }
};
}  // namespace running_steps_detail

template <class T>
using RunningSumAcc = std::conditional_t<std::is_floating_point_v<T>, running_steps_detail::FloatingRunningSum,
                                         running_steps_detail::IntegralRunningSum<T>>;

// The product of the values so far: null once it is not finite (an infinity among the
// values, or a product beyond the DOUBLE range). A product that is not finite stays so:
// the rows are stepped a block at a time, and once a block ends with the product not
// finite, its results from the first that is not finite on (found by halving) and every
// later one are null, without multiplying further.
template <class T>
struct RunningProductAcc {
  double p = 1;
  double add(T v) { return p *= static_cast<double>(v); }
  void run(const T* x, INDEX n, double* out, double& last) {
    constexpr INDEX kBlock = 256;
    INDEX i = 0;
    for (; i < n && std::isfinite(p); i += kBlock) {
      const INDEX end = std::min(n, i + kBlock);
      for (INDEX k = i; k < end; ++k) {
        if (!isNullValue(x[k])) last = add(x[k]);
        out[k] = last;
      }
      if (!std::isfinite(p)) [[unlikely]]
        std::fill(std::partition_point(out + i, out + end, [](double v) { return std::isfinite(v); }), out + end,
                  DOUBLE_NULL);
    }
    if (std::isfinite(p)) [[likely]]
      return;
    std::fill(out + std::min(i, n), out + n, DOUBLE_NULL);
    last = DOUBLE_NULL;
  }
};

// The largest (or smallest) value so far.
template <class T, bool Largest>
struct RunningExtremeAcc {
  bool any = false;
  T best{};
  T add(T v) {
    if (!any || (Largest ? v > best : v < best)) best = v;
    any = true;
    return best;
  }
};

// The mean of the values so far: of floating values, their compensated sum over the
// count (kept as a double, exact to 2^53: no integer conversion per value); of integral
// ones, their exact sum over the count, rounded once.
namespace running_steps_detail {
struct FloatingMean {
  kernels::CompensatedSum f;
  double count = 0;
  double add(double v) { return kernels::meanAfter(f, count, v); }
  void run(const double* x, INDEX n, double* out, double& last) {
    kernels::runningFloatingMeans(f, count, x, n, out, last);
  }
};
struct IntegralMean {
  kernels::ExactSum exact = kernels::ExactSum();
  long long count = 0;
  double add(long long v) {
    exact.add(v);
    return kernels::roundedQuotient(exact.value(), ++count);
  }
};
}  // namespace running_steps_detail
template <class T>
using RunningAverageAcc = std::conditional_t<std::is_floating_point_v<T>, running_steps_detail::FloatingMean,
                                             running_steps_detail::IntegralMean>;

// The running mean of integers (a null row gives the mean of the row before again, and
// the null before the first value). While the sums stay within 2^53, where a double
// holds them, each row is one division; from the first sum beyond, LONG values go four
// rows at a time where they can (runningIntegerMeans), and the other rows' exact sums
// are rounded a block at a time (roundedQuotients).
template <class T>
void runningStep(RunningState<double, running_steps_detail::IntegralMean>& s, const T* x, INDEX n, double* out) {
  kernels::ExactSum exact = s.acc.exact;
  long long count = s.acc.count;
  INDEX i = 0;
  double counted = static_cast<double>(count);  // the count as a double, exact below 2^53
  for (; i < n; ++i) {
    const bool present = !isNullValue(x[i]);
    kernels::ExactSum next = exact;
    next.add(present ? static_cast<long long>(x[i]) : 0);
    if (!next.fitsDouble()) [[unlikely]]
      break;
    exact = next;
    count += present;
    counted += present ? 1.0 : 0.0;
    const double mean = static_cast<double>(exact.narrow) / counted;  // NaN before a value
    out[i] = count > 0 ? mean : DOUBLE_NULL;
  }
  if (i < n) {
    __int128 sum = exact.value();
    constexpr INDEX kRows = 256;
    alignas(32) long long highs[kRows], counts[kRows];
    alignas(32) unsigned long long lows[kRows];
    for (; i < n;) {
      if constexpr (std::is_same_v<T, long long>) {
        i += kernels::runningIntegerMeans(x + i, n - i, sum, count, out + i);
        if (i == n) break;
      }
      // The sum in two halves, which a step keeps in registers.
      unsigned long long low = static_cast<unsigned long long>(sum);
      long long high = static_cast<long long>(sum >> 64);
      const INDEX rows = std::min(kRows, n - i);
      for (INDEX k = 0; k < rows; ++k) {
        const bool present = !isNullValue(x[i + k]);
        const long long v = present ? static_cast<long long>(x[i + k]) : 0;
        const unsigned long long next = low + static_cast<unsigned long long>(v);
        high += (v >> 63) + (next < low);
        low = next;
        count += present;
        highs[k] = high;
        lows[k] = low;
        counts[k] = count;
      }
      kernels::roundedQuotients(highs, lows, counts, rows, out + i);
      sum = (static_cast<__int128>(high) << 64) | low;
      i += rows;
    }
    exact = kernels::ExactSum();
    exact.addWide(sum);
  }
  s.acc.exact = exact;
  s.acc.count = count;
  if (n > 0) s.last = out[n - 1];
}

// Welford's update: the running sample or population variance, or its square root.
template <class T>
struct RunningVarianceAcc {
  bool sample = true, stddev = false;
  INDEX n = 0;
  double mean = 0, m2 = 0;
  double add(T t) {
    double v = static_cast<double>(t);
    ++n;
    double d = v - mean;
    mean += d / n;
    m2 += d * (v - mean);
    if (n < (sample ? 2 : 1)) return DOUBLE_NULL;
    double var = m2 / (sample ? n - 1 : n);
    return kernels::finiteOrNull(stddev ? std::sqrt(var) : var);
  }
};

// The number of non-null values so far (0 before the first one).
struct CountState {
  int count = 0;
};

template <class T>
void runningCountStep(CountState& s, const T* x, INDEX n, int* out) {
  int count = s.count;
  for (INDEX i = 0; i < n; ++i) {
    count += !isNullValue(x[i]);
    out[i] = count;
  }
  s.count = count;
}

// ---- shifts and lags ------------------------------------------------------------------

template <class T>
struct LagState {
  explicit LagState(INDEX lag) : tail(lag) {}
  SeriesTail<T> tail;
  long long seen = 0;
};

namespace running_steps_detail {
// f(i, has, before): `before` is the value `lag` positions before row i, and `has`
// says whether the series has one there. The rows past the first `lag` read their
// earlier value from the step's own rows, in a loop of their own.
template <class T, class F>
void withLagged(LagState<T>& s, const T* x, INDEX n, INDEX lag, F f) {
  INDEX split = std::min(n, lag);
  for (INDEX i = 0; i < split; ++i) {
    bool has = s.seen + i >= lag;
    f(i, has, has ? valueBefore(s.tail, x, i, lag) : nullValueOf<T>());
  }
  for (INDEX i = split; i < n; ++i) f(i, true, x[i - lag]);
  s.tail.append(x, n);
  s.seen += n;
}

// a - b in the type of the values; null where either is null or where the difference
// does not fit the type (a floating difference that overflows to an infinity).
template <class T>
inline T difference(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    // Without branches, so that loops over it vectorise; a NaN operand gives a NaN
    // difference, which the range test refuses.
    T d = a - b;
    bool valid = (a != nullValueOf<T>()) & (b != nullValueOf<T>()) & (std::fabs(d) <= std::numeric_limits<T>::max());
    return valid ? d : nullValueOf<T>();
  } else {
    if (isNullValue(a) || isNullValue(b)) return nullValueOf<T>();
    T d;
    return __builtin_sub_overflow(a, b, &d) ? nullValueOf<T>() : d;
  }
}
}  // namespace running_steps_detail

// out[i] = the value `lag` positions earlier (null before the series has one).
template <class T>
void shiftStep(LagState<T>& s, const T* x, INDEX n, INDEX lag, T* out) {
  INDEX split = std::min(n, lag);
  for (INDEX i = 0; i < split; ++i) out[i] = s.seen + i >= lag ? valueBefore(s.tail, x, i, lag) : nullValueOf<T>();
  if (n > split) std::copy(x, x + (n - split), out + split);
  s.tail.append(x, n);
  s.seen += n;
}

// The last value of the series (null before the first).
template <class T>
struct PreviousState {
  T last = nullValueOf<T>();
};

// x[i] minus the value before it, in the type of the input; null where either is null
// or where the difference does not fit the type. `out` may be `x`: the rows are
// written from the last one back.
template <class T>
void differenceStep(PreviousState<T>& s, const T* x, INDEX n, T* out) {
  if (n <= 0) return;
  T last = x[n - 1];
  for (INDEX i = n - 1; i >= 1; --i) out[i] = running_steps_detail::difference(x[i], x[i - 1]);
  out[0] = running_steps_detail::difference(x[0], s.last);
  s.last = last;
}

// f(x[i], the value `lag` positions before) as double; null where either is null or
// the earlier value is 0.
template <class T, class F>
void laggedStep(LagState<T>& s, const T* x, INDEX n, INDEX lag, double* out, F f) {
  running_steps_detail::withLagged(s, x, n, lag, [&](INDEX i, bool has, T before) {
    if (!has || isNullValue(x[i]) || isNullValue(before) || before == 0) {
      out[i] = DOUBLE_NULL;
      return;
    }
    out[i] = f(static_cast<double>(x[i]), static_cast<double>(before));
  });
}

}  // namespace vlm::sequential
