// Windows given by their first position: the window ending at position i covers
// positions start[i] .. i, with start non-decreasing. Count windows (the last w
// positions) and time windows (the positions whose time lies in (t[i] - length,
// t[i]]) both reduce to this form, so that one set of kernels serves the moving and
// the time-window builtins. Values are doubles; nulls inside a window are skipped.
#pragma once

#include <functional>
#include <vector>

#include "engine/functions/support/compensated_sum.h"
#include "engine/functions/support/kernel_support.h"

namespace vlm::range_window {

// Whether time `t` lies at or before `now - length`, so outside the window (now -
// length, now]; computed in 128 bits, so that no times or length overflow it.
inline bool beforeWindow(long long t, long long now, long long length) {
  return static_cast<__int128>(t) <= static_cast<__int128>(now) - length;
}

// start[i] = max(0, i - window + 1).
std::vector<INDEX> countWindowStarts(INDEX n, INDEX window);
// start[i] = the first j with t[j] > t[i] - length; t must be non-decreasing and
// free of nulls (the caller checks).
std::vector<INDEX> timeWindowStarts(const long long* t, INDEX n, long long length);

// The statistics kept incrementally as windows slide.
enum class Moment { SUM, SUM2, COUNT, AVG, VAR, VARP, STD, STDP, SKEW, KURTOSIS };

// Compensated sums of the powers 1..4 of the non-null values of a window, shifted by a
// centre near them (the first value after the window was empty, or one the owner sets
// with centre(), when imprecise() tells that the values' mean has drifted far from it),
// so that windows far from zero keep their precision. Values enter and leave one at a
// time; the sums are reset once the window holds no value.
struct PowerSums {
  // The highest power kept: 1 for sums and means, 2 for spreads, 4 for all moments.
  static int orderOf(Moment m) {
    switch (m) {
      case Moment::SUM: case Moment::COUNT: case Moment::AVG: return 1;
      case Moment::SKEW: return 3;
      case Moment::KURTOSIS: return 4;
      default: return 2;
    }
  }
  explicit PowerSums(int powers = 4) : order(powers) {}
  int order;
  double ref = 0;
  kernels::CompensatedSum s1, s2, s3, s4;
  INDEX count = 0;
  bool referenced = false;
  void enter(double v) {
    if (isNullValue(v)) return;
    if (!referenced) ref = v, referenced = true;
    add(v, 1);
  }
  void leave(double v) {
    if (!isNullValue(v)) add(v, -1);
  }
  // Empties the sums and shifts the values that enter next by `centre`.
  void recentre(double centre) {
    *this = PowerSums(order);
    ref = centre;
    referenced = true;
  }
  bool imprecise() const { return order >= 2 && count > 0 && kernels::spreadCancels(s1.sum, s2.sum, count); }
  // The moment over the window's values; null while it holds fewer than `minCount`
  // or the statistic needs more.
  double result(Moment m, INDEX minCount) const;

 private:
  void add(double v, double sign);
};

// Pairwise statistics of a window over positions where both x and y are non-null (x, y
// shifted by a centre as PowerSums shifts its values, except for the weighted forms).
// Five sums would cost five compensations per pair: they are plain instead, and the
// owner takes them again (imprecise, recentre) once a pair that dwarfs the window's has
// passed through them (a bad tick that left) or once the means have drifted far from
// the centre.
enum class PairMoment { COVAR, CORR, BETA, WSUM, WAVG };
struct PairSums {
  explicit PairSums(PairMoment m = PairMoment::COVAR) : moment(m) {}
  PairMoment moment;
  double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, rx = 0, ry = 0;
  double magnitude = 0;  // weighted forms: the sum of |x * y| + |y| over the window
  double peak = 0;       // the largest squared deviation (weighted: |x * y| + |y|) since the sums were taken
  INDEX count = 0;
  bool referenced = false;
  void enter(double x, double y);
  void leave(double x, double y);
  void recentre(double cx, double cy) {
    *this = PairSums(moment);
    rx = cx;
    ry = cy;
    referenced = true;
  }
  bool weighted() const { return moment == PairMoment::WSUM || moment == PairMoment::WAVG; }
  bool imprecise() const {
    if (count == 0) return false;
    if (weighted()) return peak > 1024.0 * magnitude;
    return peak > 1024.0 * (sxx + syy) || kernels::spreadCancels(sx, sxx, count) || kernels::spreadCancels(sy, syy, count);
  }
  double result(INDEX minCount) const;

 private:
  void add(double x, double y, double sign);
};
// stat(values, count) over each window's non-null values (gathered in order), for
// statistics with no incremental form; null while fewer than minCount values.
void windowGeneric(const double* x, INDEX n, const INDEX* start, INDEX minCount,
                   const std::function<double(const double*, INDEX)>& stat, double* out);

// For each position, how many positions right before it (not before its window's
// start) hold, without interruption, values above it (`above`) or below it; null
// (INT_NULL) at a null value.
std::vector<int> precedingRuns(const std::vector<double>& x, const INDEX* start, bool above);

// The positions of the `top` smallest (ascending) or largest non-null values of
// s[from..to], in that order; among equal values the earlier position comes first
// when `oldestFirst`, the later one otherwise.
std::vector<INDEX> topPositions(const double* s, INDEX from, INDEX to, INDEX top, bool ascending, bool oldestFirst);

}  // namespace vlm::range_window
