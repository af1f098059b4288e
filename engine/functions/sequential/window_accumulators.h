// The running statistics of a window whose values enter and leave one at a time: the
// count windows (moving_steps.h) and the time windows (time_window_kernels.cpp) slide
// the same accumulators, so that a statistic and its time-window form agree.
//
// An accumulator over one series has add(v), remove(v), reset() (the window is empty)
// and result(valid) over its `valid` non-null values; one over pairs the same with
// (x, y). Integral values add up exactly, in 128 bits (192 for products of two), and
// a mean of them is that exact sum over the count, rounded once. Floating values go to
// running sums, which the owner takes again from the window's values (rebuilt: reset,
// an optional centre(mean) of the window, then add of each value) at fixed rows (see
// rebuildPeriod) and whenever imprecise(valid) tells that they have lost precision:
//  - a term that dwarfs what the window holds now has passed through them (one bad
//    tick that left, a pair of huge values that cancel): the largest term since the
//    sums were taken is over 1024 times the window's magnitude (the sum of its terms'
//    sizes), or that magnitude is no longer a number (an infinity that left);
//  - the values' mean has drifted far from the centre the sums are taken about;
//  - for pairs, a deviation has entered that outweighs its series' in the window, and
//    for weighted averages, the weights cancel (see each accumulator).
// The window after any tick is thus as exact as one computed afresh. An infinity in the
// window makes its sums infinite or NaN, and the statistic null; once it has left, the
// sums' magnitude is no longer a number and they are taken again.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "engine/functions/support/compensated_sum.h"
#include "engine/functions/support/exact_sums.h"
#include "engine/functions/support/kernel_support.h"
#include "engine/functions/support/reduce_kernels.h"

namespace vlm::sequential {

using kernels::CompensatedSum;

// The rows between two recomputations of a window of `rows` rows from its values: each
// costs a pass over the window, 1/16 of a pass per row, and the running sums between
// them take at most 32 times as many values as the window holds.
inline long long rebuildPeriod(long long rows) { return 16 * std::max<long long>(rows, 1); }

// v, or 0 where rounding made a sum of squares negative; NaN stays NaN.
inline double nonNegative(double v) { return v < 0 ? 0.0 : v; }

// Whether a term of size `peak` dwarfs a window of `magnitude` (true, too, when the
// magnitude is not a number).
inline bool dwarfs(double peak, double magnitude) { return !(peak <= 1024.0 * magnitude); }

// Whether the sums s1 (of d) and s2 (of d squared) of n deviations d from a centre
// tell that the values' mean lies more than four standard deviations from the centre:
// the powers of the deviations then carry more than the spread (for the fourth power,
// 256 times its rounding), and the sums should be taken again about the mean.
inline bool drifted(double s1, double s2, INDEX n) { return 17.0 * s1 * s1 > 16.0 * s2 * static_cast<double>(n); }

// Whether an accumulator's statistic is taken again from the window (kRebuilt).
template <class Acc>
constexpr bool rebuilt() {
  if constexpr (requires { Acc::kRebuilt; }) return Acc::kRebuilt;
  else return false;
}

// `acc` taken again from a window's values: forEach(f) calls f(v), or f(x, y) for a
// pair accumulator, for each of its non-null values or pairs in order. A centred
// accumulator is centred on the window's mean (on 0 when that mean is not finite).
template <class Acc, class ForEach>
Acc recomputed(Acc acc, ForEach forEach) {
  acc.reset();
  if constexpr (requires { acc.centre(0.0); }) {
    CompensatedSum total;
    INDEX count = 0;
    forEach([&](auto v) {
      total.add(static_cast<double>(v));
      ++count;
    });
    const double mean = count > 0 ? total.value() / static_cast<double>(count) : 0.0;
    acc.centre(std::isfinite(mean) ? mean : 0.0);
  } else if constexpr (requires { acc.centre(0.0, 0.0); }) {
    CompensatedSum tx, ty;
    INDEX count = 0;
    forEach([&](double a, double b) {
      tx.add(a);
      ty.add(b);
      ++count;
    });
    const double n = static_cast<double>(count > 0 ? count : 1), mx = tx.value() / n, my = ty.value() / n;
    acc.centre(std::isfinite(mx) ? mx : 0.0, std::isfinite(my) ? my : 0.0);
  }
  forEach([&](auto... v) { acc.add(v...); });
  if constexpr (requires { acc.settle(); }) acc.settle();
  return acc;
}

// ---- one series ------------------------------------------------------------------------

// The window's sum, or its average: integral values exactly (in 64 bits while they hold
// the sum, in 128 beyond; one rounding at the end), floating ones in a compensated sum.
// Each kind has an accumulator of its own, so that a step keeps the floating one's few
// doubles in registers.
namespace window_accumulators_detail {
template <class T>
struct FloatingSum {
  static constexpr bool kRebuilt = true;
  bool average = false;
  CompensatedSum s = CompensatedSum();
  double magnitude = 0, peak = 0;
  void add(T v) {
    const double d = static_cast<double>(v), size = std::fabs(d);
    s.add(d);
    magnitude += size;
    peak = std::max(peak, size);
  }
  void remove(T v) {
    const double d = static_cast<double>(v);
    s.add(-d);
    magnitude -= std::fabs(d);
  }
  void reset() {
    s = CompensatedSum();
    magnitude = peak = 0;
  }
  bool imprecise(INDEX) const { return dwarfs(peak, magnitude); }
  // A compensated sum that is not finite is NaN (null): an infinity among the values,
  // or a sum beyond the DOUBLE range.
  double result(INDEX valid) const { return average ? s.value() / static_cast<double>(valid) : s.value(); }
};

// Its result is also the quotient exact / divisor(count), which a QuotientWriter rounds
// a block of rows at a time.
template <class T>
struct IntegralSum {
  bool average = false;
  kernels::ExactSum exact = kernels::ExactSum();
  void add(T v) { exact.add(v); }
  void remove(T v) { exact.subtract(v); }
  void reset() { exact = kernels::ExactSum(); }
  double result(INDEX valid) const {
    return average ? kernels::roundedQuotient(exact.value(), valid) : kernels::nearestDouble(exact.value());
  }
  INDEX divisor(INDEX valid) const { return average ? valid : 1; }
};
}  // namespace window_accumulators_detail

template <class T>
using SumAcc = std::conditional_t<std::is_floating_point_v<T>, window_accumulators_detail::FloatingSum<T>,
                                  window_accumulators_detail::IntegralSum<T>>;

template <class T>
struct CountAcc {
  void add(T) {}
  void remove(T) {}
  void reset() {}
  int result(INDEX valid) const { return static_cast<int>(valid); }
};

// Zeros and infinities are counted apart so that they can leave the window without a
// division by zero or by an infinity, and the product is kept as mantissa and binary
// exponent so that it never overflows on the way: a window whose product is finite
// gets it back exactly however large the values that left before. A window holding an
// infinity, or whose product lies beyond the DOUBLE range, gives null.
template <class T>
struct ProductAcc {
  static constexpr bool kRebuilt = true;  // divisions are not exact: taken again at fixed rows
  double mantissa = 1;
  long long exponent = 0;
  INDEX zeros = 0, infinities = 0;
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
    else if (infinite(v)) ++infinities;
    else scale(static_cast<double>(v), false);
  }
  void remove(T v) {
    if (v == 0) --zeros;
    else if (infinite(v)) --infinities;
    else scale(static_cast<double>(v), true);
  }
  void reset() { mantissa = 1, exponent = 0, zeros = 0, infinities = 0; }
  bool imprecise(INDEX) const { return false; }
  double result(INDEX) const {
    if (infinities) return DOUBLE_NULL;
    if (zeros) return 0.0;
    long long e = std::clamp<long long>(exponent, -4000, 4000);
    return kernels::finiteOrNull(std::ldexp(mantissa, static_cast<int>(e)));
  }

 private:
  static bool infinite(T v) {
    if constexpr (std::is_floating_point_v<T>) return std::isinf(v);
    else return false;
  }
};

// The compensated sum of the squares of a window's values.
template <class T>
struct SquaresAcc {
  static constexpr bool kRebuilt = true;
  CompensatedSum s;
  double peak = 0;
  void add(T v) {
    const double d = static_cast<double>(v), square = d * d;
    s.add(square);
    peak = std::max(peak, square);
  }
  void remove(T v) {
    const double d = static_cast<double>(v);
    s.add(-(d * d));
  }
  void reset() {
    s = CompensatedSum();
    peak = 0;
  }
  bool imprecise(INDEX) const { return dwarfs(peak, s.sum); }
  double result(INDEX) const { return s.value(); }  // NaN (null) where not finite, as FloatingSum's
};

// Compensated sums of the powers 1 .. Order of the values' deviations from a centre
// near their mean (the first value after a reset, the mean at a recomputation), which
// keeps the cancellation in the central moments small.
template <int Order>
struct CentredPowers {
  bool centred = false;
  double shift = 0;
  CompensatedSum s[Order];
  double peak = 0;  // the largest squared deviation since the sums were taken
  void centre(double mean) {
    shift = mean;
    centred = true;
  }
  void enter(double v) {
    if (!centred) centre(v);
    const double d = v - shift, d2 = d * d;
    take(d, d2, 1.0);
    peak = std::max(peak, d2);
  }
  void leave(double v) {
    const double d = v - shift;
    take(d, d * d, -1.0);
  }
  void clear() { *this = CentredPowers(); }
  // The sum of the squared deviations from the values' mean, over n values: NaN where
  // the sums are not numbers (an infinity among the values).
  double centredSquares(INDEX n) const {
    const double a = s[0].value();
    return nonNegative(s[1].value() - a * a / static_cast<double>(n));
  }
  // The mean has drifted far from the centre, or a deviation that dwarfs the window's
  // spread has passed through the sums.
  bool imprecise(INDEX valid) const {
    return drifted(s[0].sum, s[1].sum, valid) | dwarfs(peak, s[1].sum);
  }
  // The deviations' mean and the central moments m2 .. m(Order) (divided by n).
  void centralMoments(INDEX n, double& m2, double& m3, double& m4) const {
    const double c = static_cast<double>(n), mean = s[0].value() / c, a2 = s[1].value() / c;
    m2 = nonNegative(a2 - mean * mean);
    m3 = m4 = 0;
    if constexpr (Order >= 3) {
      const double a3 = s[2].value() / c;
      m3 = a3 - 3 * mean * a2 + 2 * mean * mean * mean;
      if constexpr (Order >= 4)
        m4 = nonNegative(s[3].value() / c - 4 * mean * a3 + 6 * mean * mean * a2 - 3 * mean * mean * mean * mean);
    }
  }

 private:
  void take(double d, double d2, double sign) {
    s[0].add(sign * d);
    s[1].add(sign * d2);
    if constexpr (Order >= 3) s[2].add(sign * (d2 * d));
    if constexpr (Order >= 4) s[3].add(sign * (d2 * d2));
  }
};

// An accumulator of the centred powers of one series' values.
template <class T, int Order>
struct CentredAcc {
  static constexpr bool kRebuilt = true;
  CentredPowers<Order> sums;
  void centre(double mean) { sums.centre(mean); }
  void add(T v) { sums.enter(static_cast<double>(v)); }
  void remove(T v) { sums.leave(static_cast<double>(v)); }
  void reset() { sums.clear(); }
  bool imprecise(INDEX valid) const { return sums.imprecise(valid); }
};

// The sample or population variance, or its square root.
template <class T>
struct VarianceAcc : CentredAcc<T, 2> {
  bool sample = true, stddev = false;
  double result(INDEX valid) const {
    if (valid < (sample ? 2 : 1)) return DOUBLE_NULL;
    // NaN (null) where the compensated sums are not finite.
    const double var = this->sums.centredSquares(valid) / static_cast<double>(sample ? valid - 1 : valid);
    return stddev ? std::sqrt(var) : var;
  }
};

// Skewness, or kurtosis when `Kurtosis`, biased or not.
template <class T, bool Kurtosis>
struct ShapeAcc : CentredAcc<T, Kurtosis ? 4 : 3> {
  bool biased = true;
  double result(INDEX valid) const {
    double m2, m3, m4;
    this->sums.centralMoments(valid, m2, m3, m4);
    return Kurtosis ? kernels::kurtosisFromMoments(valid, m2, m4, biased) : kernels::skewFromMoments(valid, m2, m3, biased);
  }
};

// ---- pairs of series ------------------------------------------------------------------------

// Running sums over pairs, shifted by a centre near the means (the first pair after a
// reset, the means at a recomputation). Five sums would cost five compensations per
// pair: they are plain instead, and taken again once a deviation that dwarfs its
// series' spread in the window has passed through them, once the means have drifted
// far from the centre, and once a deviation has entered that outweighs all of its
// series' in the window before it (a huge tick, or the second of two that cancel):
// the products of one series' huge deviations with the other's deviations from a
// centre that the ticks left far from the mean would cancel in the sums, where a
// fresh computation about the mean has no such products.
struct PairSums {
  // Each series' sums side by side, x then y, so that one instruction serves both.
  using Lanes = double __attribute__((vector_size(16)));
  bool hasCentre = false;
  bool outweighed = false;  // a deviation outweighed its series' in the window since the sums were taken
  Lanes k = {0, 0};
  Lanes s1 = {0, 0}, s2 = {0, 0};  // the sums of the deviations and of their squares
  double sxy = 0;
  Lanes peak = {0, 0};  // the largest squared deviations since the sums were taken
  void centre(double mx, double my) {
    k = Lanes{mx, my};
    hasCentre = true;
  }
  void add(double x, double y) {
    if (!hasCentre) centre(x, y);
    const Lanes d = Lanes{x, y} - k, d2 = d * d;
    outweighed |= either(d2 > s2);
    s1 += d;
    s2 += d2;
    sxy += d[0] * d[1];
    peak = peak < d2 ? d2 : peak;  // as std::max(peak, d2), NaN included
  }
  void remove(double x, double y) {
    const Lanes d = Lanes{x, y} - k;
    s1 -= d;
    s2 -= d * d;
    sxy -= d[0] * d[1];
  }
  // The sums were taken again: what they hold outweighs nothing.
  void settle() { outweighed = false; }
  bool imprecise(INDEX n) const {
    // Looked at every row: both series' tests at once (see dwarfs and drifted), with one
    // branch. A peak that is not at most 1024 times its sum dwarfs it, NaN included.
    const auto dwarfed = ~(peak <= 1024.0 * s2);
    const auto drift = 17.0 * s1 * s1 > 16.0 * s2 * static_cast<double>(n);
    return outweighed | either(dwarfed | drift);
  }
  // Centred sums of squares and products over n pairs.
  void centred(INDEX n, double& cxx, double& cyy, double& cxy) const {
    double inverse = 1.0 / static_cast<double>(n);
    cxx = std::max(0.0, s2[0] - s1[0] * s1[0] * inverse);
    cyy = std::max(0.0, s2[1] - s1[1] * s1[1] * inverse);
    cxy = sxy - s1[0] * s1[1] * inverse;
  }

 private:
  // Whether either lane of a comparison's mask is set.
  template <class Mask>
  static bool either(Mask m) {
    return (m[0] | m[1]) != 0;
  }
};

// Covariance, correlation or regression slope (of y on x) of the pairs in a window.
enum class PairStatistic { COVARIANCE, CORRELATION, BETA };
struct PairStatAcc : PairSums {
  static constexpr bool kRebuilt = true;
  PairStatistic stat = PairStatistic::COVARIANCE;
  void reset() { static_cast<PairSums&>(*this) = PairSums(); }
  double result(INDEX valid) const {
    if (valid < 2) return DOUBLE_NULL;
    double cxx, cyy, cxy;
    centred(valid, cxx, cyy, cxy);
    switch (stat) {
      case PairStatistic::COVARIANCE: return cxy / static_cast<double>(valid - 1);
      case PairStatistic::CORRELATION: return cxx > 0 && cyy > 0 ? cxy / std::sqrt(cxx * cyy) : DOUBLE_NULL;
      case PairStatistic::BETA: break;
    }
    return cxx > 0 ? cxy / cxx : DOUBLE_NULL;
  }
};

// Covariance, correlation or slope of integral pairs (read as long long), exact: the
// sums of the values (128 bits) and of their squares and products (192 bits) are
// exact, and the statistic is taken from the exact centred sums n * sxy - sx * sy
// (likewise of x and of y), rounded once for the covariance and the slope: a window
// whose covariance is 0 gives 0, whatever values passed through it.
namespace window_accumulators_detail {
struct IntegralPairStat {
  PairStatistic stat = PairStatistic::COVARIANCE;
  __int128 sx = 0, sy = 0;
  kernels::WideSum sxx, syy, sxy;
  void add(long long x, long long y) {
    sx += x;
    sy += y;
    sxx.add(static_cast<__int128>(x) * x);
    syy.add(static_cast<__int128>(y) * y);
    sxy.add(static_cast<__int128>(x) * y);
  }
  void remove(long long x, long long y) {
    sx -= x;
    sy -= y;
    sxx.subtract(static_cast<__int128>(x) * x);
    syy.subtract(static_cast<__int128>(y) * y);
    sxy.subtract(static_cast<__int128>(x) * y);
  }
  void reset() {
    sx = sy = 0;
    sxx = syy = sxy = kernels::WideSum();
  }
  double result(INDEX valid) const {
    if (valid < 2) return DOUBLE_NULL;
    const kernels::WideSum cxy = kernels::centredProducts(valid, sx, sy, sxy);
    if (stat == PairStatistic::COVARIANCE) {
      kernels::WideSum pairs;  // n (n - 1): the sample covariance is cxy over it
      pairs.add(static_cast<__int128>(valid) * (valid - 1));
      return quotient(cxy, pairs);
    }
    const kernels::WideSum cxx = kernels::centredProducts(valid, sx, sx, sxx);
    if (zero(cxx)) return DOUBLE_NULL;
    if (stat == PairStatistic::BETA) return quotient(cxy, cxx);
    const kernels::WideSum cyy = kernels::centredProducts(valid, sy, sy, syy);
    if (zero(cyy)) return DOUBLE_NULL;
    return kernels::toDouble(cxy) / std::sqrt(kernels::toDouble(cxx) * kernels::toDouble(cyy));
  }

 private:
  static bool zero(const kernels::WideSum& v) { return v.low == 0 && v.high == 0; }
  // num / den rounded once: in 128 bits where both fit them.
  static double quotient(const kernels::WideSum& num, const kernels::WideSum& den) {
    if (num.narrow() && den.narrow())
      return kernels::roundedQuotient(static_cast<__int128>(num.low), static_cast<__int128>(den.low));
    return kernels::roundedQuotient(num, den);
  }
};
}  // namespace window_accumulators_detail

// The pair statistic's accumulator of pairs read as V: exact for integral ones.
template <class V>
using PairStatAccOf = std::conditional_t<std::is_floating_point_v<V>, PairStatAcc,
                                         window_accumulators_detail::IntegralPairStat>;

// Weighted sum, or weighted average (Average), of the pairs (value, weight) in a
// window. Floating pairs go to running sums, each taken again once a term that dwarfs
// what it holds has passed through it. The sum of the products is plain (its magnitude
// is the sum of the sizes |value * weight| of its terms), as exact as a fresh sum of
// them. The sum of the weights, which an average divides by, is plain while no weight
// is negative (it cannot cancel then, and is its own magnitude); once one comes the
// sums are taken again with it compensated, which they keep until they are taken again
// without a negative weight in the window. It is also taken again once its running
// value is below 2^-10 of the largest weight since it was taken (a huge weight that
// left, or weights that cancel: a huge one and its correction), so that it is as exact
// as a fresh compensated sum of the window's weights, and 0 where they add up to 0.
// Integral pairs (V = long long) go to exact sums of the products and of the weights.
namespace window_accumulators_detail {
template <bool Average>
struct FloatingWeighted {
  static constexpr bool kRebuilt = true;
  bool compensating = false;  // the sum of the weights is compensated
  bool negative = false;      // a negative weight came since the sums were taken
  double weighted = 0, productSizes = 0, productPeak = 0;
  CompensatedSum weights = CompensatedSum();
  double weightPeak = 0;
  void add(double v, double w) {
    const double vw = v * w;
    weighted += vw;
    productSizes += std::fabs(vw);
    productPeak = std::max(productPeak, std::fabs(vw));
    if constexpr (Average) {
      weightPeak = std::max(weightPeak, std::fabs(w));
      if (compensating) {
        weights.add(w);
        negative |= w < 0;
      } else {
        weights.sum += w;
        // The first negative weight: the sums are taken again, compensated (an
        // infinite peak dwarfs any sum).
        if (w < 0) [[unlikely]] {
          compensating = negative = true;
          weightPeak = std::numeric_limits<double>::infinity();
        }
      }
    }
  }
  void remove(double v, double w) {
    const double vw = v * w;
    weighted -= vw;
    productSizes -= std::fabs(vw);
    if constexpr (Average) {
      if (compensating) weights.add(-w);
      else weights.sum -= w;
    }
  }
  // The window is empty, or its sums are about to be taken again (compensated as they are now).
  void reset() {
    weighted = productSizes = productPeak = weightPeak = 0;
    weights = CompensatedSum();
    negative = false;
  }
  void settle() { compensating = negative; }
  bool imprecise(INDEX) const {
    if constexpr (Average) return dwarfs(productPeak, productSizes) | dwarfs(weightPeak, std::fabs(weights.sum));
    else return dwarfs(productPeak, productSizes);
  }
  double result(INDEX) const {
    if constexpr (!Average) return weighted;
    const double total = weights.value();
    return total != 0 ? weighted / total : DOUBLE_NULL;
  }
};

template <bool Average>
struct IntegralWeighted {
  kernels::WideSum products;
  __int128 weights = 0;
  void add(long long v, long long w) {
    products.add(static_cast<__int128>(v) * w);
    weights += w;
  }
  void remove(long long v, long long w) {
    products.subtract(static_cast<__int128>(v) * w);
    weights -= w;
  }
  void reset() {
    products = kernels::WideSum();
    weights = 0;
  }
  double result(INDEX) const {
    if constexpr (!Average) return kernels::toDouble(products);
    return weights != 0 ? kernels::roundedQuotient(products, weights) : DOUBLE_NULL;
  }
};
}  // namespace window_accumulators_detail

template <class V, bool Average>
using WeightedAcc = std::conditional_t<std::is_floating_point_v<V>, window_accumulators_detail::FloatingWeighted<Average>,
                                       window_accumulators_detail::IntegralWeighted<Average>>;

}  // namespace vlm::sequential
