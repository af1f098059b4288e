// Builtin unit-root and cointegration tests: the augmented Dickey-Fuller test with
// lag selection by information criterion, and the Engle-Granger two-step test.
// p-values and critical values follow MacKinnon's response surfaces (1994 for
// p-values, 2010 for finite-sample critical values), as statsmodels computes them.
#include <cmath>
#include <limits>
#include <numeric>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"
#include "engine/util/util.h"

namespace vlm::unit_root_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// Deterministic terms: none, constant, constant and trend, constant, trend and
// squared trend.
enum class Trend { None = 0, Constant = 1, Linear = 2, Quadratic = 3 };

Trend parseTrend(const char* name, const char* param, const ConstantPtr& arg, bool quadraticAllowed) {
  std::string s = arg ? fnargs::stringParam(name, param, arg) : "c";
  if (s == "n" || s == "nc") return Trend::None;
  if (s == "c") return Trend::Constant;
  if (s == "ct") return Trend::Linear;
  if (s == "ctt" && quadraticAllowed) return Trend::Quadratic;
  throwArgument(name, std::string(name) + ": " + param + (quadraticAllowed ? " must be n, c, ct or ctt." : " must be n, c or ct."));
}

// MacKinnon (1994) p-value surfaces for N = 1 and 2 series, by trend.
struct PValueSurface {
  double tauMax[2], tauMin[2], tauStar[2];
  double small[2][3];  // polynomial in tau, constant first
  double large[2][4];
};

const PValueSurface kSurfaces[4] = {
    {{INFINITY, 1.51}, {-19.04, -19.62}, {-1.04, -1.53},
     {{0.6344, 1.2378, 3.2496e-2}, {1.9129, 1.3857, 3.5322e-2}},
     {{0.4797, 9.3557e-1, -0.6999e-1, 3.3066e-2}, {1.5578, 8.558e-1, -2.083e-1, -3.3549e-2}}},
    {{2.74, 0.92}, {-18.83, -18.86}, {-1.61, -2.62},
     {{2.1659, 1.4412, 3.8269e-2}, {2.92, 1.5012, 3.9796e-2}},
     {{1.7339, 9.3202e-1, -1.2745e-1, -1.0368e-2}, {2.1945, 6.4695e-1, -2.9198e-1, -4.2377e-2}}},
    {{0.7, 0.63}, {-16.18, -21.15}, {-2.89, -3.19},
     {{3.2512, 1.6047, 4.9588e-2}, {3.6646, 1.5419, 3.6448e-2}},
     {{2.5261, 6.1654e-1, -3.7956e-1, -6.0285e-2}, {2.85, 5.272e-1, -3.6622e-1, -5.1695e-2}}},
    {{0.54, 0.79}, {-17.17, -21.1}, {-3.21, -3.51},
     {{4.0003, 1.658, 4.8288e-2}, {4.3534, 1.6016, 3.7947e-2}},
     {{3.0778, 4.9529e-1, -4.1477e-1, -5.9359e-2}, {3.4713, 5.967e-1, -3.2507e-1, -4.2286e-2}}},
};

// MacKinnon (2010) critical values c0 + c1/T + c2/T^2 + c3/T^3 at 1%, 5% and 10%,
// for N = 1 and 2 series; NaN where the surface does not exist.
const double kCritical[4][2][3][4] = {
    {{{-2.56574, -2.2358, -3.627, 0}, {-1.94100, -0.2686, -3.365, 31.223}, {-1.61682, 0.2656, -2.714, 25.364}},
     {{NAN, 0, 0, 0}, {NAN, 0, 0, 0}, {NAN, 0, 0, 0}}},
    {{{-3.43035, -6.5393, -16.786, -79.433}, {-2.86154, -2.8903, -4.234, -40.040}, {-2.56677, -1.5384, -2.809, 0}},
     {{-3.89644, -10.9519, -33.527, 0}, {-3.33613, -6.1101, -6.823, 0}, {-3.04445, -4.2412, -2.720, 0}}},
    {{{-3.95877, -9.0531, -28.428, -134.155}, {-3.41049, -4.3904, -9.036, -45.374}, {-3.12705, -2.5856, -3.925, -22.380}},
     {{-4.32762, -15.4387, -35.679, 0}, {-3.78057, -9.5106, -12.074, 0}, {-3.49631, -7.0815, -7.538, 21.892}}},
    {{{-4.37113, -11.5882, -35.819, -334.047}, {-3.83239, -5.9057, -12.490, -118.284}, {-3.55326, -4.0999, -5.764, -64.906}},
     {{NAN, 0, 0, 0}, {NAN, 0, 0, 0}, {NAN, 0, 0, 0}}},
};

double mackinnonP(double tau, Trend trend, int series) {
  const PValueSurface& s = kSurfaces[static_cast<int>(trend)];
  int i = series - 1;
  if (tau > s.tauMax[i]) return 1;
  if (tau < s.tauMin[i]) return 0;
  double z;
  if (tau <= s.tauStar[i]) z = s.small[i][0] + s.small[i][1] * tau + s.small[i][2] * tau * tau;
  else z = s.large[i][0] + s.large[i][1] * tau + s.large[i][2] * tau * tau + s.large[i][3] * tau * tau * tau;
  return special::normalCdf(z);
}

ConstantPtr criticalValues(Trend trend, int series, double nobs) {
  static const char* const kLevels[] = {"1%", "5%", "10%"};
  ResultDict d;
  for (int level = 0; level < 3; ++level) {
    const double* c = kCritical[static_cast<int>(trend)][series - 1][level];
    double inv = 1 / nobs;
    d.add(kLevels[level], c[0] + inv * (c[1] + inv * (c[2] + inv * c[3])));
  }
  return d.result();
}

// Least squares of y on the columns of x: coefficients, their t statistics and the
// residual sum of squares.
struct LeastSquares {
  std::vector<double> beta, tValues, residual;
  double ssr = 0;
  bool ok = false;
};

LeastSquares leastSquares(const DenseMatrix& x, const std::vector<double>& y) {
  size_t n = x.rows(), k = x.cols();
  LeastSquares f;
  LeastSquaresFit fit;
  if (n <= k || !fitLeastSquares(x, y, fit)) return f;
  f.beta = fit.beta, f.residual = fit.residual, f.ssr = fit.ssr;
  double s2 = f.ssr / static_cast<double>(n - k);
  for (size_t i = 0; i < k; ++i) f.tValues.push_back(f.beta[i] / std::sqrt(s2 * fit.gramInverse(i, i)));
  f.ok = true;
  return f;
}

enum class LagRule { AIC, BIC, TStat, Fixed };

LagRule parseLagRule(const char* name, const ConstantPtr& arg) {
  std::string s = arg ? fnargs::stringParam(name, "autoLag", arg) : "AIC";
  if (s == "AIC") return LagRule::AIC;
  if (s == "BIC") return LagRule::BIC;
  if (s == "t-stat") return LagRule::TStat;
  if (s == "None") return LagRule::Fixed;
  throwArgument(name, std::string(name) + ": autoLag must be AIC, BIC, t-stat or None.");
}

// The Dickey-Fuller regression of the differences on the lagged level, `lags`
// lagged differences and the trend terms, over the last `rows` differences.
DenseMatrix dickeyFullerDesign(const std::vector<double>& x, size_t lags, size_t rows, Trend trend, std::vector<double>& y) {
  size_t nd = x.size() - 1, k = 1 + lags + static_cast<size_t>(trend);
  DenseMatrix m(rows, k);
  y.assign(rows, 0);
  for (size_t r = 0; r < rows; ++r) {
    size_t t = nd - rows + r;  // index of the difference x[t + 1] - x[t]
    y[r] = x[t + 1] - x[t];
    m(r, 0) = x[t];
    for (size_t l = 1; l <= lags; ++l) m(r, l) = x[t + 1 - l] - x[t - l];
    size_t c = 1 + lags;
    double time = static_cast<double>(r + 1);
    if (trend >= Trend::Constant) m(r, c++) = 1;
    if (trend >= Trend::Linear) m(r, c++) = time;
    if (trend >= Trend::Quadratic) m(r, c++) = time * time;
  }
  return m;
}

struct AdfResult {
  double stat = 0, icBest = NAN;
  size_t usedLag = 0, nobs = 0;
};

AdfResult dickeyFuller(const char* name, const std::vector<double>& x, const ConstantPtr& maxLagArg, Trend trend, LagRule rule) {
  size_t n = x.size();
  long long ntrend = static_cast<long long>(trend);
  long long maxLag;
  if (maxLagArg) {
    maxLag = countParam(name, "maxLag", maxLagArg, 0);
  } else {
    maxLag = static_cast<long long>(std::ceil(12 * std::pow(static_cast<double>(n) / 100, 0.25)));
    maxLag = std::min(maxLag, static_cast<long long>(n) / 2 - ntrend - 1);
    if (maxLag < 0) throwArgument(name, std::string(name) + ": the sample is too short for the test.");
  }
  if (maxLag > static_cast<long long>(n) / 2 - ntrend - 1)
    throwArgument(name, std::string(name) + ": maxLag must be at most " + std::to_string(static_cast<long long>(n) / 2 - ntrend - 1) + " for this sample.");
  AdfResult res;
  size_t lag = static_cast<size_t>(maxLag);
  std::vector<double> y;
  if (rule != LagRule::Fixed) {
    // Every candidate is fitted on the sample the longest lag leaves.
    // One Gram matrix of the longest design serves every candidate: each is a
    // subset of its columns (level, the first l lagged differences, the trend terms).
    size_t rows = n - 1 - lag;
    DenseMatrix design = dickeyFullerDesign(x, lag, rows, trend, y);
    DenseMatrix target(rows, 1);
    std::copy(y.begin(), y.end(), target.column(0));
    DenseMatrix gram = design.gram();
    DenseMatrix xtyColumn = design.transposeTimes(target);
    std::vector<double> xty(xtyColumn.data().begin(), xtyColumn.data().end());
    double yty = std::inner_product(y.begin(), y.end(), y.begin(), 0.0);
    auto fit = [&](size_t l) {
      std::vector<size_t> cols;
      for (size_t c = 0; c <= l; ++c) cols.push_back(c);
      for (long long c = 0; c < ntrend; ++c) cols.push_back(1 + lag + static_cast<size_t>(c));
      size_t k = cols.size();
      DenseMatrix g(k, k), inv;
      for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j) g(i, j) = gram(cols[i], cols[j]);
      if (rows <= k || !g.inverse(inv)) throwArgument(name, std::string(name) + ": the regression is singular.");
      LeastSquares f;
      f.beta.assign(k, 0.0);
      for (size_t i = 0; i < k; ++i)
        for (size_t j = 0; j < k; ++j) f.beta[i] += inv(i, j) * xty[cols[j]];
      f.ssr = yty;
      for (size_t i = 0; i < k; ++i) f.ssr -= f.beta[i] * xty[cols[i]];
      f.ssr = std::max(f.ssr, 0.0);
      double s2 = f.ssr / static_cast<double>(rows - k);
      for (size_t i = 0; i < k; ++i) f.tValues.push_back(f.beta[i] / std::sqrt(s2 * inv(i, i)));
      f.ok = true;
      return f;
    };
    double best = INFINITY;
    size_t bestLag = 0;
    if (rule == LagRule::TStat) {
      // From the longest lag down, the first whose last lag is significant at 5%
      // (two-sided normal); without one, no lag and the level's statistic.
      for (size_t l = lag;; --l) {
        bestLag = l;
        best = std::fabs(fit(l).tValues[l]);
        if (best >= 1.6448536269514722 || l == 0) break;
      }
    } else {
      double nr = static_cast<double>(rows);
      for (size_t l = 0; l <= lag; ++l) {
        LeastSquares f = fit(l);
        double llf = -nr / 2 * (std::log(2 * M_PI) + std::log(f.ssr / nr) + 1);
        double k = static_cast<double>(1 + l + ntrend);
        double ic = -2 * llf + (rule == LagRule::AIC ? 2.0 : std::log(nr)) * k;
        if (ic < best) best = ic, bestLag = l;
      }
    }
    lag = bestLag;
    res.icBest = best;
  }
  size_t rows = n - 1 - lag;
  DenseMatrix m = dickeyFullerDesign(x, lag, rows, trend, y);
  LeastSquares f = leastSquares(m, y);
  if (!f.ok) throwArgument(name, std::string(name) + ": the regression is singular.");
  res.stat = f.tValues[0];
  res.usedLag = lag;
  res.nobs = rows;
  return res;
}

std::vector<double> seriesValues(const char* name, const ConstantPtr& arg, const char* param) {
  if (!arg->isVector() || arg->isMatrix()) throwArgument(name, std::string(name) + ": " + param + " must be a numeric vector.");
  std::vector<double> v = allValues(name, arg);
  for (double d : v)
    if (isNullValue(d)) throwArgument(name, std::string(name) + ": " + param + " must not contain nulls.");
  return v;
}

// adfuller(X, [maxLag], [regression="c"], [autoLag="AIC"]): dictionary of adfStat,
// pValue, usedLag, nobs, criticalValues ("1%", "5%", "10%") and icBest (the best
// information criterion; absent with autoLag "None").
ConstantPtr adfullerFn(Heap*, Args& a) {
  const char* name = "adfuller";
  std::vector<double> x = seriesValues(name, a[0], "X");
  Trend trend = parseTrend(name, "regression", givenArg(a, 2), true);
  LagRule rule = parseLagRule(name, givenArg(a, 3));
  if (x.size() < 4) throwArgument(name, "adfuller: X needs at least 4 values.");
  AdfResult r = dickeyFuller(name, x, givenArg(a, 1), trend, rule);
  ResultDict d;
  d.add("adfStat", r.stat)
      .add("pValue", mackinnonP(r.stat, trend, 1))
      .add("usedLag", Util::createInt(static_cast<int>(r.usedLag)))
      .add("nobs", Util::createInt(static_cast<int>(r.nobs)))
      .add("criticalValues", criticalValues(trend, 1, static_cast<double>(r.nobs)));
  if (rule != LagRule::Fixed) d.add("icBest", r.icBest);
  return d.result();
}

// coint(Y0, Y1, [trend="c"], [maxLag], [autoLag="AIC"]): the Engle-Granger test of
// no cointegration: Y0 regressed on Y1 and the trend terms, then the residuals'
// Dickey-Fuller statistic without deterministic terms. Dictionary of tStat, pValue
// and criticalValues (null for trend "n").
ConstantPtr cointFn(Heap*, Args& a) {
  const char* name = "coint";
  std::vector<double> y0 = seriesValues(name, a[0], "Y0"), y1 = seriesValues(name, a[1], "Y1");
  if (y0.size() != y1.size()) throwArgument(name, "coint: Y0 and Y1 must have the same length.");
  if (y0.size() < 4) throwArgument(name, "coint: the series need at least 4 values.");
  Trend trend = parseTrend(name, "trend", givenArg(a, 2), false);
  LagRule rule = parseLagRule(name, givenArg(a, 4));
  size_t n = y0.size(), k = 1 + static_cast<size_t>(trend);
  DenseMatrix x(n, k);
  for (size_t r = 0; r < n; ++r) {
    x(r, 0) = y1[r];
    if (trend >= Trend::Constant) x(r, 1) = 1;
    if (trend >= Trend::Linear) x(r, 2) = static_cast<double>(r + 1);
  }
  LeastSquares f = leastSquares(x, y0);
  if (!f.ok) throwArgument(name, "coint: the regression of Y0 on Y1 is singular.");
  double mean = 0, sst = 0;
  for (double v : y0) mean += v / static_cast<double>(n);
  for (double v : y0) sst += (v - mean) * (v - mean);
  double rsquared = trend == Trend::None ? 1 - f.ssr / std::inner_product(y0.begin(), y0.end(), y0.begin(), 0.0) : 1 - f.ssr / sst;
  // Perfectly collinear series: the residuals carry no information.
  double stat = rsquared < 1 - 100 * std::sqrt(std::numeric_limits<double>::epsilon())
                    ? dickeyFuller(name, f.residual, givenArg(a, 3), Trend::None, rule).stat
                    : -INFINITY;
  ConstantPtr crit = trend == Trend::None ? ConstantPtr(Util::createNullConstant(DT_DOUBLE)) : criticalValues(trend, 2, static_cast<double>(n - 1));
  return ResultDict().add("tStat", stat).add("pValue", mackinnonP(stat, trend, 2)).add("criticalValues", crit).result();
}

const FunctionRegistrar registrars[] = {
    {"adfuller", adfullerFn, 1, 4, {"X", "maxLag", "regression", "autoLag"}},
    {"coint", cointFn, 2, 5, {"Y0", "Y1", "trend", "maxLag", "autoLag"}},
};

}  // namespace vlm::unit_root_functions
