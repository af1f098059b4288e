#include "engine/functions/windows/range_window.h"

#include <cmath>
#include <algorithm>

#include "engine/functions/support/reduce_kernels.h"

namespace vlm::range_window {

std::vector<INDEX> countWindowStarts(INDEX n, INDEX window) {
  std::vector<INDEX> start(static_cast<size_t>(n));
  for (INDEX i = 0; i < n; ++i) start[i] = i - window + 1 > 0 ? i - window + 1 : 0;
  return start;
}

std::vector<INDEX> timeWindowStarts(const long long* t, INDEX n, long long length) {
  std::vector<INDEX> start(static_cast<size_t>(n));
  INDEX s = 0;
  for (INDEX i = 0; i < n; ++i) {
    while (s < i && beforeWindow(t[s], t[i], length)) ++s;
    start[i] = s;
  }
  return start;
}

void PowerSums::add(double v, double sign) {
  double d = v - ref, d2 = d * d;
  s1.add(sign * d);
  if (order >= 2) s2.add(sign * d2);
  if (order >= 3) s3.add(sign * (d2 * d));
  if (order >= 4) s4.add(sign * (d2 * d2));
  count += sign > 0 ? 1 : -1;
  if (count == 0) s1 = s2 = s3 = s4 = kernels::CompensatedSum();
}

double PowerSums::result(Moment m, INDEX minCount) const {
  if (count < minCount || count == 0) return DOUBLE_NULL;
  const double s1 = this->s1.value(), s2 = this->s2.value(), s3 = this->s3.value(), s4 = this->s4.value();
  double n = static_cast<double>(count), mean = s1 / n;
  double m2 = std::max(0.0, s2 / n - mean * mean);
  switch (m) {
    case Moment::COUNT: return n;
    case Moment::SUM: return s1 + n * ref;
    case Moment::SUM2: return s2 + 2 * ref * s1 + n * ref * ref;
    case Moment::AVG: return mean + ref;
    case Moment::VARP: return m2;
    case Moment::STDP: return std::sqrt(m2);
    case Moment::VAR: return count < 2 ? DOUBLE_NULL : m2 * n / (n - 1);
    case Moment::STD: return count < 2 ? DOUBLE_NULL : std::sqrt(m2 * n / (n - 1));
    case Moment::SKEW:
    case Moment::KURTOSIS: {
      if (m2 <= 1e-14 * std::max(1.0, mean * mean + std::fabs(ref))) return DOUBLE_NULL;
      double m3 = s3 / n - 3 * mean * s2 / n + 2 * mean * mean * mean;
      double m4 = s4 / n - 4 * mean * s3 / n + 6 * mean * mean * s2 / n - 3 * mean * mean * mean * mean;
      double v = m == Moment::SKEW ? kernels::skewFromMoments(count, m2, m3, true)
                                   : kernels::kurtosisFromMoments(count, m2, m4, true);
      return kernels::finiteOrNull(v);
    }
  }
  return DOUBLE_NULL;
}

void PairSums::enter(double x, double y) {
  if (isNullValue(x) || isNullValue(y)) return;
  if (!referenced) rx = x, ry = y, referenced = true;
  add(x, y, 1);
}

void PairSums::leave(double x, double y) {
  if (!isNullValue(x) && !isNullValue(y)) add(x, y, -1);
}

void PairSums::add(double x, double y, double sign) {
  const bool plain = weighted();
  double a = plain ? x : x - rx, b = plain ? y : y - ry;
  double aa = a * a, bb = b * b, ab = a * b;
  sx += sign * a, sy += sign * b, sxx += sign * aa, syy += sign * bb, sxy += sign * ab;
  double size = plain ? std::fabs(ab) + std::fabs(b) : std::max(aa, bb);
  if (plain) magnitude += sign * size;
  if (sign > 0) peak = std::max(peak, size);
  count += sign > 0 ? 1 : -1;
  if (count == 0) sx = sy = sxx = syy = sxy = magnitude = peak = 0;
}

double PairSums::result(INDEX minCount) const {
  if (count < minCount || count == 0) return DOUBLE_NULL;
  double c = static_cast<double>(count);
  double cov = (sxy - sx * sy / c), vx = sxx - sx * sx / c, vy = syy - sy * sy / c;
  double v = DOUBLE_NULL;
  switch (moment) {
    case PairMoment::COVAR: v = count < 2 ? DOUBLE_NULL : cov / (c - 1); break;
    case PairMoment::CORR: v = vx > 0 && vy > 0 ? cov / std::sqrt(vx * vy) : DOUBLE_NULL; break;
    case PairMoment::BETA: v = vy > 0 ? cov / vy : DOUBLE_NULL; break;  // x on y: slope of x regressed on y
    case PairMoment::WSUM: v = sxy; break;
    case PairMoment::WAVG: v = sy != 0 ? sxy / sy : DOUBLE_NULL; break;
  }
  return isNullValue(v) ? DOUBLE_NULL : kernels::finiteOrNull(v);
}

void windowGeneric(const double* x, INDEX n, const INDEX* start, INDEX minCount,
                   const std::function<double(const double*, INDEX)>& stat, double* out) {
  std::vector<double> buffer;
  for (INDEX i = 0; i < n; ++i) {
    buffer.clear();
    for (INDEX j = start[i]; j <= i; ++j)
      if (!isNullValue(x[j])) buffer.push_back(x[j]);
    INDEX c = static_cast<INDEX>(buffer.size());
    out[i] = c >= minCount && c > 0 ? stat(buffer.data(), c) : DOUBLE_NULL;
  }
}

std::vector<int> precedingRuns(const std::vector<double>& x, const INDEX* start, bool above) {
  std::vector<int> counts(x.size(), INT_NULL);
  for (INDEX i = 0; i < static_cast<INDEX>(x.size()); ++i) {
    if (isNullValue(x[i])) continue;
    INDEX j = i - 1;
    while (j >= start[i] && !isNullValue(x[j]) && (above ? x[j] > x[i] : x[j] < x[i])) --j;
    counts[i] = static_cast<int>(i - 1 - j);
  }
  return counts;
}

std::vector<INDEX> topPositions(const double* s, INDEX from, INDEX to, INDEX top, bool ascending, bool oldestFirst) {
  std::vector<INDEX> rows;
  for (INDEX j = from; j <= to; ++j)
    if (!isNullValue(s[j])) rows.push_back(j);
  std::stable_sort(rows.begin(), rows.end(), [&](INDEX p, INDEX q) {
    if (s[p] != s[q]) return ascending ? s[p] < s[q] : s[p] > s[q];
    return oldestFirst ? p < q : p > q;
  });
  if (static_cast<INDEX>(rows.size()) > top) rows.resize(static_cast<size_t>(top));
  return rows;
}

}  // namespace vlm::range_window
