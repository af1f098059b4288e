// Builtin seasonal decomposition: STL (seasonal-trend decomposition by loess,
// Cleveland et al. 1990, with every smoother evaluated at every point), and the
// seasonal hybrid ESD anomaly test built on it.
#include <algorithm>
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::seasonal_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// The loess estimate at position xs (positions are 0-based indices of y) from the
// points [left, right], a tricube window of the span `len`, local degree 0 or 1,
// optionally times robustness weights. False when no point has weight.
bool loessAt(const std::vector<double>& y, size_t len, int degree, double xs, size_t left, size_t right,
             const std::vector<double>* robust, double& out, std::vector<double>& w) {
  size_t n = y.size();
  double range = static_cast<double>(n) - 1;
  double h = std::max(xs - static_cast<double>(left), static_cast<double>(right) - xs);
  if (len > n) h += static_cast<double>((len - n) / 2);
  double h9 = 0.999 * h, h1 = 0.001 * h, a = 0;
  for (size_t j = left; j <= right; ++j) {
    w[j] = 0;
    double r = std::fabs(static_cast<double>(j) - xs);
    if (r <= h9) {
      w[j] = r <= h1 ? 1 : std::pow(1 - std::pow(r / h, 3), 3);
      if (robust) w[j] *= (*robust)[j];
      a += w[j];
    }
  }
  if (a <= 0) return false;
  for (size_t j = left; j <= right; ++j) w[j] /= a;
  if (h > 0 && degree > 0) {
    double mean = 0, c = 0;
    for (size_t j = left; j <= right; ++j) mean += w[j] * static_cast<double>(j);
    for (size_t j = left; j <= right; ++j) c += w[j] * (static_cast<double>(j) - mean) * (static_cast<double>(j) - mean);
    if (std::sqrt(c) > 0.001 * range) {
      double b = (xs - mean) / c;
      for (size_t j = left; j <= right; ++j) w[j] *= b * (static_cast<double>(j) - mean) + 1;
    }
  }
  out = 0;
  for (size_t j = left; j <= right; ++j) out += w[j] * y[j];
  return true;
}

// The loess smooth of y, evaluated every `jump` positions (and at the last) and
// interpolated linearly between; the window of `len` points slides along.
std::vector<double> loessSmooth(const std::vector<double>& y, size_t len, int degree, const std::vector<double>* robust,
                                size_t jump = 1) {
  size_t n = y.size();
  std::vector<double> out(n), w(n);
  if (n < 2) return y;
  size_t step = std::max<size_t>(1, std::min(jump, n - 1));
  auto estimate = [&](size_t i, size_t left, size_t right) {
    if (!loessAt(y, len, degree, static_cast<double>(i), left, right, robust, out[i], w)) out[i] = y[i];
  };
  size_t half = (len + 1) / 2;
  auto windowAt = [&](size_t i, size_t& left, size_t& right) {
    if (len >= n) left = 0, right = n - 1;
    else if (i + 1 < half) left = 0, right = len - 1;
    else if (i + 1 >= n - half + 1) left = n - len, right = n - 1;
    else left = i + 1 - half, right = i + len - half;
  };
  if (step == 1) {
    size_t left = 0, right = std::min(len, n) - 1;
    for (size_t i = 0; i < n; ++i) {
      if (len < n && i + 1 > half && right != n - 1) ++left, ++right;
      estimate(i, left, right);
    }
    return out;
  }
  size_t left = 0, right = 0;
  for (size_t i = 0; i < n; i += step) windowAt(i, left, right), estimate(i, left, right);
  for (size_t i = 0; i + step < n; i += step) {
    double delta = (out[i + step] - out[i]) / static_cast<double>(step);
    for (size_t j = i + 1; j < i + step; ++j) out[j] = out[i] + delta * static_cast<double>(j - i);
  }
  size_t k = ((n - 1) / step) * step;
  if (k != n - 1) {
    estimate(n - 1, left, right);
    double delta = (out[n - 1] - out[k]) / static_cast<double>(n - 1 - k);
    for (size_t j = k + 1; j < n - 1; ++j) out[j] = out[k] + delta * static_cast<double>(j - k);
  }
  return out;
}

std::vector<double> movingAverage(const std::vector<double>& x, size_t len) {
  std::vector<double> out(x.size() - len + 1);
  double sum = 0;
  for (size_t i = 0; i < len; ++i) sum += x[i];
  out[0] = sum / static_cast<double>(len);
  for (size_t i = 1; i < out.size(); ++i) sum += x[i + len - 1] - x[i - 1], out[i] = sum / static_cast<double>(len);
  return out;
}

struct StlOptions {
  size_t period = 2, seasonal = 7, trend = 0, lowPass = 0;
  size_t seasonalJump = 1, trendJump = 1, lowPassJump = 1;
  int seasonalDegree = 1;
  bool robust = false;
  size_t inner = 5, outer = 0;  // smoothing passes, and robustness passes around them
};

struct StlResult {
  std::vector<double> seasonal, trend, weights;
};

// Cycle-subseries smoothing: each subseries smoothed and extended by one point at
// each end, laid out again as a series of n + 2 period values.
std::vector<double> smoothSubseries(const std::vector<double>& v, const StlOptions& o, const std::vector<double>* robust) {
  size_t n = v.size(), np = o.period;
  std::vector<double> out(n + 2 * np);
  for (size_t j = 0; j < np; ++j) {
    size_t k = (n - j - 1) / np + 1;
    std::vector<double> sub(k), rw(k), w(k);
    for (size_t i = 0; i < k; ++i) sub[i] = v[i * np + j], rw[i] = robust ? (*robust)[i * np + j] : 1;
    const std::vector<double>* subRobust = robust ? &rw : nullptr;
    std::vector<double> smooth = loessSmooth(sub, o.seasonal, o.seasonalDegree, subRobust, o.seasonalJump);
    double first, last;
    if (!loessAt(sub, o.seasonal, o.seasonalDegree, -1, 0, std::min(o.seasonal, k) - 1, subRobust, first, w)) first = smooth[0];
    size_t left = k > o.seasonal ? k - o.seasonal : 0;
    if (!loessAt(sub, o.seasonal, o.seasonalDegree, static_cast<double>(k), left, k - 1, subRobust, last, w)) last = smooth[k - 1];
    out[j] = first;
    for (size_t i = 0; i < k; ++i) out[(i + 1) * np + j] = smooth[i];
    out[(k + 1) * np + j] = last;
  }
  return out;
}

StlResult stlDecompose(const std::vector<double>& y, const StlOptions& o) {
  size_t n = y.size(), inner = o.inner, outer = o.outer;
  StlResult r;
  r.trend.assign(n, 0);
  r.seasonal.assign(n, 0);
  r.weights.assign(n, 1);
  bool useWeights = false;
  for (size_t pass = 0;; ++pass) {
    const std::vector<double>* robust = useWeights ? &r.weights : nullptr;
    for (size_t it = 0; it < inner; ++it) {
      std::vector<double> detrended(n);
      for (size_t i = 0; i < n; ++i) detrended[i] = y[i] - r.trend[i];
      std::vector<double> cycle = smoothSubseries(detrended, o, robust);
      std::vector<double> low = loessSmooth(movingAverage(movingAverage(movingAverage(cycle, o.period), o.period), 3), o.lowPass, 1, nullptr, o.lowPassJump);
      std::vector<double> deseasoned(n);
      for (size_t i = 0; i < n; ++i) r.seasonal[i] = cycle[o.period + i] - low[i], deseasoned[i] = y[i] - r.seasonal[i];
      r.trend = loessSmooth(deseasoned, o.trend, 1, robust, o.trendJump);
    }
    if (pass >= outer) break;
    // Bisquare robustness weights from the residuals' scale 6 * median |residual|.
    std::vector<double> absResid(n);
    for (size_t i = 0; i < n; ++i) absResid[i] = std::fabs(y[i] - r.trend[i] - r.seasonal[i]);
    std::vector<double> sorted = absResid;
    std::sort(sorted.begin(), sorted.end());
    double cmad = 3 * (sorted[n / 2] + sorted[n - 1 - n / 2]);
    for (size_t i = 0; i < n; ++i) {
      double u = absResid[i];
      r.weights[i] = u <= 0.001 * cmad ? 1 : u <= 0.999 * cmad ? std::pow(1 - (u / cmad) * (u / cmad), 2) : 0;
    }
    useWeights = true;
  }
  if (!o.robust) r.weights.assign(n, 1);
  return r;
}

size_t oddSpan(const char* name, const char* param, const ConstantPtr& arg, long long minimum) {
  long long v = countParam(name, param, arg, minimum);
  if (v % 2 == 0) throwArgument(name, std::string(name) + ": " + param + " must be odd.");
  return static_cast<size_t>(v);
}

std::vector<double> seriesOf(const char* name, const ConstantPtr& arg, size_t period) {
  if (!arg->isVector() || arg->isMatrix()) throwArgument(name, std::string(name) + ": data must be a numeric vector.");
  std::vector<double> y = allValues(name, arg);
  for (double v : y)
    if (isNullValue(v)) throwArgument(name, std::string(name) + ": data must not contain nulls.");
  if (y.size() < 2 * period) throwArgument(name, std::string(name) + ": data must cover at least two periods.");
  return y;
}

// stl(data, period, [seasonal=7], [trend], [lowPass], [robust=false], [seasonalJump=1],
// [trendJump=1], [lowPassJump=1]): dictionary of
// the trend, seasonal and residual components. Spans are odd; trend defaults to the
// smallest odd integer >= 1.5 period / (1 - 1.5 / seasonal), lowPass to the smallest
// odd integer > period. Robust fitting runs 15 passes of bisquare weights. A jump
// evaluates its smoother every that many points and interpolates between.
ConstantPtr stlFn(Heap*, Args& a) {
  const char* name = "stl";
  StlOptions o;
  o.period = static_cast<size_t>(countParam(name, "period", a[1], 2));
  std::vector<double> y = seriesOf(name, a[0], o.period);
  ConstantPtr sArg = givenArg(a, 2), tArg = givenArg(a, 3), lArg = givenArg(a, 4), rArg = givenArg(a, 5);
  o.seasonal = sArg ? oddSpan(name, "seasonal", sArg, 3) : 7;
  if (tArg) {
    o.trend = oddSpan(name, "trend", tArg, 3);
  } else {
    o.trend = static_cast<size_t>(std::ceil(1.5 * static_cast<double>(o.period) / (1 - 1.5 / static_cast<double>(o.seasonal))));
    o.trend += o.trend % 2 == 0;
  }
  o.lowPass = lArg ? oddSpan(name, "lowPass", lArg, 3) : o.period + 1 + (o.period % 2 == 1 ? 1 : 0);
  if (o.trend <= o.period || o.lowPass <= o.period) throwArgument(name, "stl: trend and lowPass must exceed period.");
  o.robust = rArg ? fnargs::boolParam(name, "robust", rArg) : false;
  o.inner = o.robust ? 2 : 5, o.outer = o.robust ? 15 : 0;
  ConstantPtr jumps[3] = {givenArg(a, 6), givenArg(a, 7), givenArg(a, 8)};
  o.seasonalJump = jumps[0] ? static_cast<size_t>(countParam(name, "seasonalJump", jumps[0])) : 1;
  o.trendJump = jumps[1] ? static_cast<size_t>(countParam(name, "trendJump", jumps[1])) : 1;
  o.lowPassJump = jumps[2] ? static_cast<size_t>(countParam(name, "lowPassJump", jumps[2])) : 1;
  StlResult r = stlDecompose(y, o);
  std::vector<double> resid(y.size());
  for (size_t i = 0; i < y.size(); ++i) resid[i] = y[i] - r.trend[i] - r.seasonal[i];
  return ResultDict()
      .add("trend", doubleVector(r.trend))
      .add("seasonal", doubleVector(r.seasonal))
      .add("residual", doubleVector(resid))
      .result();
}

double medianOf(std::vector<double> v) {
  size_t n = v.size();
  std::nth_element(v.begin(), v.begin() + static_cast<long>(n / 2), v.end());
  double hi = v[n / 2];
  if (n % 2) return hi;
  return 0.5 * (hi + *std::max_element(v.begin(), v.begin() + static_cast<long>(n / 2)));
}

// seasonalEsd(data, period, [hybrid=true], [maxAnomalies=0.1], [alpha=0.05]): the
// seasonal hybrid ESD test. The seasonal part (robust STL with a periodic seasonal,
// averaged per cycle position)
// and the median are removed, then the generalized ESD test runs on the rest with
// the median and the median absolute deviation (× 1.4826) in place of the mean and
// standard deviation (the mean and sample deviation without hybrid). A table of the
// anomalies' index and value, in index order.
ConstantPtr seasonalEsdFn(Heap*, Args& a) {
  const char* name = "seasonalEsd";
  StlOptions o;
  o.period = static_cast<size_t>(countParam(name, "period", a[1], 2));
  std::vector<double> y = seriesOf(name, a[0], o.period);
  ConstantPtr hArg = givenArg(a, 2), mArg = givenArg(a, 3), alphaArg = givenArg(a, 4);
  bool hybrid = hArg ? fnargs::boolParam(name, "hybrid", hArg) : true;
  double maxShare = mArg ? probabilityParam(name, "maxAnomalies", mArg, true) : 0.1;
  if (maxShare >= 0.5) throwArgument(name, "seasonalEsd: maxAnomalies must be less than 0.5.");
  double alpha = alphaArg ? probabilityParam(name, "alpha", alphaArg, true) : 0.05;
  size_t n = y.size();
  // The classic robust STL with a periodic seasonal: spans and jumps by its rules
  // (windows odd, each smoother evaluated every tenth of its window), one smoothing
  // pass in each of 15 robustness passes.
  auto nextOdd = [](size_t v) { return v % 2 ? v : v + 1; };
  o.seasonal = 10 * n + 1;
  o.seasonalDegree = 0;
  o.trend = nextOdd(static_cast<size_t>(std::ceil(1.5 * static_cast<double>(o.period) / (1 - 1.5 / static_cast<double>(o.seasonal)))));
  o.lowPass = nextOdd(o.period);
  o.seasonalJump = (o.seasonal + 9) / 10, o.trendJump = (o.trend + 9) / 10, o.lowPassJump = (o.lowPass + 9) / 10;
  o.robust = true;
  o.inner = 1, o.outer = 15;
  StlResult r = stlDecompose(y, o);
  // A periodic seasonal repeats exactly: each cycle position takes its mean.
  for (size_t j = 0; j < o.period; ++j) {
    double sum = 0, count = 0;
    for (size_t i = j; i < n; i += o.period) sum += r.seasonal[i], ++count;
    for (size_t i = j; i < n; i += o.period) r.seasonal[i] = sum / count;
  }
  double med = medianOf(y);
  std::vector<double> rest(n);
  for (size_t i = 0; i < n; ++i) rest[i] = y[i] - r.seasonal[i] - med;
  size_t maxAnomalies = static_cast<size_t>(std::floor(static_cast<double>(n) * maxShare));
  // The remaining values kept sorted (by value, then position): the centre and
  // scale come from the order, and the most extreme value is at one end.
  std::vector<std::pair<double, size_t>> sorted(n);
  for (size_t i = 0; i < n; ++i) sorted[i] = {rest[i], i};
  std::sort(sorted.begin(), sorted.end());
  std::vector<size_t> removed;
  size_t found = 0;
  for (size_t i = 1; i <= maxAnomalies && sorted.size() > 2; ++i) {
    size_t m = sorted.size();
    double centre = 0, scale = 0;
    if (hybrid) {
      centre = m % 2 ? sorted[m / 2].first : 0.5 * (sorted[m / 2 - 1].first + sorted[m / 2].first);
      // The median distance from the centre: walk outwards from it, nearest first.
      size_t right = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(centre, size_t{0})) - sorted.begin());
      size_t left = right, wanted = m / 2 + 1;  // distances 0 .. m/2 in order
      double previous = 0, current = 0;
      for (size_t taken = 0; taken < wanted; ++taken) {
        double dl = left > 0 ? centre - sorted[left - 1].first : INFINITY;
        double dr = right < m ? sorted[right].first - centre : INFINITY;
        previous = current;
        if (dl <= dr) current = dl, --left;
        else current = dr, ++right;
      }
      scale = 1.4826 * (m % 2 ? current : 0.5 * (previous + current));
    } else {
      for (const auto& v : sorted) centre += v.first / static_cast<double>(m);
      for (const auto& v : sorted) scale += (v.first - centre) * (v.first - centre);
      scale = std::sqrt(scale / static_cast<double>(m - 1));
    }
    if (!(scale > 0)) break;
    // The most extreme value; among equal ones the earliest position.
    double low = centre - sorted.front().first, high = sorted.back().first - centre;
    size_t worst = 0;
    if (high > low || (high == low && sorted.back().second < sorted.front().second)) {
      worst = static_cast<size_t>(std::lower_bound(sorted.begin(), sorted.end(), std::make_pair(sorted.back().first, size_t{0})) - sorted.begin());
      if (high == low && sorted[worst].second > sorted.front().second) worst = 0;
    }
    double stat = std::fabs(sorted[worst].first - centre) / scale;
    double nn = static_cast<double>(n), ii = static_cast<double>(i), df = nn - ii - 1;
    double p = 1 - alpha / (2 * (nn - ii + 1));
    double t = special::studentQuantile(df, p);
    double lambda = t * (nn - ii) / std::sqrt((nn - ii - 1 + t * t) * (nn - ii + 1));
    removed.push_back(sorted[worst].second);
    sorted.erase(sorted.begin() + static_cast<long>(worst));
    if (stat > lambda) found = i;
  }
  removed.resize(found);
  std::sort(removed.begin(), removed.end());
  std::vector<int> positions;
  std::vector<double> values;
  for (size_t k : removed) positions.push_back(static_cast<int>(k)), values.push_back(y[k]);
  return Util::createTable({"index", "anomaly"}, {intVector(positions), doubleVector(values)});
}

const FunctionRegistrar registrars[] = {
    {"seasonalEsd", seasonalEsdFn, 2, 5, {"data", "period", "hybrid", "maxAnomalies", "alpha"}},
    {"stl", stlFn, 2, 9, {"data", "period", "seasonal", "trend", "lowPass", "robust", "seasonalJump", "trendJump", "lowPassJump"}},
};

}  // namespace vlm::seasonal_functions
