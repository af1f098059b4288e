// Builtin statistics beyond the aggregates: rank correlations, mutual information,
// correlation and covariance matrices, percentile ranks, winsorizing, risk measures
// (value at risk, expected shortfall, drawdowns), autocorrelation, kernel density
// estimates, 2-D histograms and summaries. Nulls are left out unless stated.
#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/support/random_source.h"
#include "engine/functions/support/reduce_kernels.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"
#include "engine/tables/table.h"

namespace vlm::stat_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// The complete pairs of two numeric vectors of one length.
void completePairs(const char* name, const ConstantPtr& a, const ConstantPtr& b, std::vector<double>& x, std::vector<double>& y) {
  std::vector<double> u = allValues(name, a), v = allValues(name, b);
  if (u.size() != v.size()) throwArgument(name, "X and Y must have the same length.");
  for (size_t i = 0; i < u.size(); ++i)
    if (!isNullValue(u[i]) && !isNullValue(v[i])) x.push_back(u[i]), y.push_back(v[i]);
}

// kendall(X, Y): Kendall's tau-b over the complete pairs.
ConstantPtr kendallFn(Heap*, Args& a) {
  std::vector<double> x, y;
  completePairs("kendall", a[0], a[1], x, y);
  double concordant = 0, discordant = 0, tiesX = 0, tiesY = 0;
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t j = i + 1; j < x.size(); ++j) {
      double dx = x[i] - x[j], dy = y[i] - y[j];
      if (dx == 0 && dy == 0) continue;
      if (dx == 0) tiesX += 1;
      else if (dy == 0) tiesY += 1;
      else if ((dx > 0) == (dy > 0)) concordant += 1;
      else discordant += 1;
    }
  double denom = std::sqrt((concordant + discordant + tiesX) * (concordant + discordant + tiesY));
  return Util::createDouble(denom > 0 ? (concordant - discordant) / denom : DOUBLE_NULL);
}

// spearmanr(X, Y): Pearson correlation of the average ranks of the complete pairs.
ConstantPtr spearmanrFn(Heap*, Args& a) {
  std::vector<double> x, y;
  completePairs("spearmanr", a[0], a[1], x, y);
  double t;
  std::vector<double> rx = averageRanks(x, t), ry = averageRanks(y, t);
  return Util::createDouble(kernels::correlationOf(rx.data(), ry.data(), static_cast<INDEX>(rx.size())));
}

// mutualInfo(X, Y): mutual information (natural log) of two discrete variables given
// as vectors of labels of any type; pairs with a null are left out.
ConstantPtr mutualInfoFn(Heap*, Args& a) {
  const ConstantPtr &x = a[0], &y = a[1];
  if (!x->isVector() || !y->isVector() || x->size() != y->size()) throwArgument("mutualInfo", "X and Y must be vectors of the same length.");
  std::map<std::string, double> px, py;
  std::map<std::pair<std::string, std::string>, double> pxy;
  double n = 0;
  for (INDEX i = 0; i < x->size(); ++i) {
    if (x->isNull(i) || y->isNull(i)) continue;
    std::string u = x->getString(i), v = y->getString(i);
    px[u] += 1, py[v] += 1, pxy[{u, v}] += 1, n += 1;
  }
  double mi = 0;
  for (const auto& [k, c] : pxy) mi += c / n * std::log(c * n / (px[k.first] * py[k.second]));
  return Util::createDouble(n > 0 ? std::max(0.0, mi) : DOUBLE_NULL);
}

// The columns of a matrix or table as doubles.
std::vector<std::vector<double>> columnsOf(const char* name, const ConstantPtr& x) {
  std::vector<std::vector<double>> cols;
  if (x->isTable()) {
    for (INDEX c = 0; c < x->columns(); ++c) cols.push_back(allValues(name, x->getColumn(c)));
  } else if (x->isMatrix()) {
    std::vector<double> all = allValues(name, x);
    size_t rows = static_cast<size_t>(x->rows());
    for (INDEX c = 0; c < x->columns(); ++c) cols.emplace_back(all.begin() + c * rows, all.begin() + (c + 1) * rows);
  } else {
    throwArgument(name, std::string(name) + " expects a matrix or a table.");
  }
  return cols;
}

// corrMatrix / covarMatrix(X): pairwise correlation (sample covariance) of the columns
// over the rows where both are non-null.
template <bool Corr>
ConstantPtr pairwiseMatrixFn(Heap*, Args& a) {
  const char* name = Corr ? "corrMatrix" : "covarMatrix";
  std::vector<std::vector<double>> cols = columnsOf(name, a[0]);
  size_t k = cols.size();
  DenseMatrix m(k, k);
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i; j < k; ++j) {
      INDEX n = static_cast<INDEX>(cols[i].size());
      double v = Corr ? kernels::correlationOf(cols[i].data(), cols[j].data(), n) : kernels::covarianceOf(cols[i].data(), cols[j].data(), n);
      m(i, j) = m(j, i) = isNullValue(v) ? std::nan("") : v;
    }
  return m.toValue();
}

// percentileRank(X, score, [kind="rank"]): the percentage of X's values below score,
// as scipy's percentileofscore: "rank" (ties averaged), "weak" (<=), "strict" (<),
// "mean" (of weak and strict).
ConstantPtr percentileRankFn(Heap*, Args& a) {
  std::vector<double> x = validValues("percentileRank", a[0]);
  ConstantPtr kindArg = fnargs::optionalArg(a, 2);
  std::string kind = kindArg ? fnargs::stringParam("percentileRank", "kind", kindArg) : "rank";
  if (kind != "rank" && kind != "weak" && kind != "strict" && kind != "mean")
    throwArgument("percentileRank", "kind must be \"rank\", \"weak\", \"strict\" or \"mean\".");
  if (x.empty()) return a[1]->isScalar() ? Util::createNullConstant(DT_DOUBLE) : mapToDouble("percentileRank", a[1], [](double) { return std::nan(""); });
  double n = static_cast<double>(x.size());
  return mapToDouble("percentileRank", a[1], [&](double s) {
    double below = 0, equal = 0;
    for (double v : x) below += v < s, equal += v == s;
    double strict = below / n * 100, weak = (below + equal) / n * 100;
    if (kind == "strict") return strict;
    if (kind == "weak") return weak;
    if (kind == "mean") return (strict + weak) / 2;
    return equal > 0 ? (below + (equal + 1) / 2) / n * 100 : strict;
  });
}

// quantileSeries(X, q, [interpolation="linear"]): the quantiles q (0..1) of X.
ConstantPtr quantileSeriesFn(Heap*, Args& a) {
  std::vector<double> x = validValues("quantileSeries", a[0]);
  std::sort(x.begin(), x.end());
  ConstantPtr methodArg = fnargs::optionalArg(a, 2);
  kernels::Interpolation method = methodArg ? kernels::parseInterpolation(fnargs::stringParam("quantileSeries", "interpolation", methodArg))
                                            : kernels::Interpolation::LINEAR;
  return mapToDouble("quantileSeries", a[1], [&](double q) {
    if (q < 0 || q > 1) throwArgument("quantileSeries", "q must be between 0 and 1.");
    return x.empty() ? std::nan("") : kernels::quantileOfSorted(x.data(), static_cast<INDEX>(x.size()), q, method);
  });
}

// winsorize(X, limit, [inclusive=true]) / winsorize!(...): the lowest limit[0] and the
// highest limit[1] share of the non-null values (one limit for both ends) set to the
// nearest value kept, as scipy.stats.mstats.winsorize.
template <bool InPlace>
ConstantPtr winsorizeFn(Heap*, Args& a) {
  const char* name = InPlace ? "winsorize!" : "winsorize";
  const ConstantPtr& x = a[0];
  if (!x->isVector()) throwArgument(name, std::string(name) + " expects a vector.");
  std::vector<double> lim = allValues(name, a[1]);
  if (lim.size() == 1) lim.push_back(lim[0]);
  if (lim.size() != 2) throwArgument(name, "limit must be one number or two.");
  for (double& l : lim) {
    if (isNullValue(l)) l = 0;
    if (l < 0 || l > 1) throwArgument(name, "limit must be between 0 and 1.");
  }
  ConstantPtr incArg = fnargs::optionalArg(a, 2);
  bool inclusive = incArg ? fnargs::boolParam(name, "inclusive", incArg) : true;
  std::vector<double> v = allValues(name, x);
  std::vector<size_t> order;
  for (size_t i = 0; i < v.size(); ++i)
    if (!isNullValue(v[i])) order.push_back(i);
  std::stable_sort(order.begin(), order.end(), [&](size_t p, size_t q) { return v[p] < v[q]; });
  double n = static_cast<double>(order.size());
  size_t low = static_cast<size_t>(inclusive ? n * lim[0] : std::round(n * lim[0]));
  size_t high = static_cast<size_t>(inclusive ? n * lim[1] : std::round(n * lim[1]));
  std::vector<double> out = v;
  if (low > 0 && low < order.size())
    for (size_t k = 0; k < low; ++k) out[order[k]] = v[order[low]];
  if (high > 0 && high < order.size())
    for (size_t k = order.size() - high; k < order.size(); ++k) out[order[k]] = v[order[order.size() - high - 1]];
  ConstantPtr result = doubleVector(out);
  if (!InPlace) return result;
  if (x->getType() != DT_DOUBLE && x->getType() != DT_FLOAT) throwArgument(name, "winsorize! needs a FLOAT or DOUBLE vector.");
  static_cast<Vector*>(x.get())->fill(0, x->size(), result, 0);
  return x;
}

// ---- risk --------------------------------------------------------------------------------------
enum class VarMethod { NORMAL, LOG_NORMAL, HISTORICAL, MONTE_CARLO };

VarMethod varMethod(const char* name, const ConstantPtr& m) {
  std::string s = fnargs::stringParam(name, "method", m);
  if (s == "normal") return VarMethod::NORMAL;
  if (s == "logNormal") return VarMethod::LOG_NORMAL;
  if (s == "historical") return VarMethod::HISTORICAL;
  if (s == "monteCarlo") return VarMethod::MONTE_CARLO;
  throwArgument(name, "method must be \"normal\", \"logNormal\", \"historical\" or \"monteCarlo\".");
}

// The returns a risk measure looks at: historical ones, or 100000 simulated normal
// draws with the returns' mean and standard deviation.
std::vector<double> scenarioReturns(VarMethod method, const std::vector<double>& r, double mean, double sd) {
  if (method != VarMethod::MONTE_CARLO) return r;
  std::vector<double> sim(100000);
  std::normal_distribution<double> dist(mean, sd > 0 ? sd : 1e-300);
  RandomSource::instance().use([&](std::mt19937_64& g) {
    for (auto& v : sim) v = dist(g);
  });
  return sim;
}

// valueAtRisk / condValueAtRisk(returns, method, [confidenceLevel=0.95]): the loss
// (a positive number for a loss) not exceeded with the confidence level, or the
// expected loss beyond it.
template <bool Conditional>
ConstantPtr riskFn(Heap*, Args& a) {
  const char* name = Conditional ? "condValueAtRisk" : "valueAtRisk";
  std::vector<double> r = validValues(name, a[0]);
  VarMethod method = varMethod(name, a[1]);
  ConstantPtr cArg = fnargs::optionalArg(a, 2);
  double conf = cArg ? probabilityParam(name, "confidenceLevel", cArg, true) : 0.95;
  if (r.size() < 2) throwArgument(name, "returns needs at least two non-null values.");
  double alpha = 1 - conf, z = special::normalQuantile(alpha);
  auto moments = [](const std::vector<double>& v, double& mean, double& sd) {
    mean = std::accumulate(v.begin(), v.end(), 0.0) / v.size();
    double ss = 0;
    for (double x : v) ss += (x - mean) * (x - mean);
    sd = std::sqrt(ss / (v.size() - 1));
  };
  double mean, sd;
  if (method == VarMethod::LOG_NORMAL) {
    std::vector<double> logs;
    for (double x : r) {
      if (x <= -1) throwArgument(name, "logNormal needs returns above -1.");
      logs.push_back(std::log1p(x));
    }
    moments(logs, mean, sd);
    if (!Conditional) return Util::createDouble(-std::expm1(mean + sd * z));
    // E[1 - e^Y | Y <= q] for Y normal: 1 - e^(mean + sd^2/2) Phi(z - sd) / alpha.
    return Util::createDouble(1 - std::exp(mean + sd * sd / 2) * special::normalCdf(z - sd) / alpha);
  }
  moments(r, mean, sd);
  if (method == VarMethod::NORMAL) {
    if (!Conditional) return Util::createDouble(-(mean + sd * z));
    double density = std::exp(-z * z / 2) / std::sqrt(2 * M_PI);
    return Util::createDouble(-(mean - sd * density / alpha));
  }
  std::vector<double> s = scenarioReturns(method, r, mean, sd);
  std::sort(s.begin(), s.end());
  double q = kernels::quantileOfSorted(s.data(), static_cast<INDEX>(s.size()), alpha, kernels::Interpolation::LINEAR);
  if (!Conditional) return Util::createDouble(-q);
  double sum = 0, count = 0;
  for (double v : s)
    if (v <= q) sum += v, count += 1;
  return Util::createDouble(-(sum / count));
}

// The drawdown at each position (from the running peak, as a share of the peak when
// `ratio`) and the running largest one.
void drawdowns(const std::vector<double>& x, bool ratio, std::vector<double>& running) {
  running.assign(x.size(), DOUBLE_NULL);
  double peak = DOUBLE_NULL, worst = DOUBLE_NULL;
  for (size_t i = 0; i < x.size(); ++i) {
    if (!isNullValue(x[i])) {
      if (isNullValue(peak) || x[i] > peak) peak = x[i];
      double d = ratio ? (peak != 0 ? (peak - x[i]) / peak : std::nan("")) : peak - x[i];
      if (!std::isnan(d) && (isNullValue(worst) || d > worst)) worst = d;
    }
    running[i] = worst;
  }
}

bool ratioArg(const char* name, const Args& a) {
  ConstantPtr r = fnargs::optionalArg(a, 1);
  return r ? fnargs::boolParam(name, "ratio", r) : true;
}

// maxDrawdown / mdd(X, [ratio=true]): the largest fall from a running peak of the
// values (prices or cumulative wealth), as a share of the peak or as a difference.
template <bool Alias>
ConstantPtr maxDrawdownFn(Heap*, Args& a) {
  const char* name = Alias ? "mdd" : "maxDrawdown";
  std::vector<double> running;
  drawdowns(allValues(name, a[0]), ratioArg(name, a), running);
  return Util::createDouble(running.empty() ? DOUBLE_NULL : running.back());
}

ConstantPtr cummddFn(Heap*, Args& a) {
  std::vector<double> running;
  drawdowns(allValues("cummdd", a[0]), ratioArg("cummdd", a), running);
  return doubleVector(running);
}

// autocorr(X, lag): the correlation of X with X moved by lag (as pandas' autocorr).
ConstantPtr autocorrFn(Heap*, Args& a) {
  std::vector<double> x = allValues("autocorr", a[0]);
  long long lag = fnargs::integerParam("autocorr", "lag", a[1]);
  size_t k = static_cast<size_t>(std::llabs(lag));
  if (k >= x.size()) return Util::createNullConstant(DT_DOUBLE);
  return Util::createDouble(kernels::correlationOf(x.data() + k, x.data(), static_cast<INDEX>(x.size() - k)));
}

// acf(X, maxLag): the autocorrelations of lags 0..maxLag around the overall mean
// (statsmodels' acf); X must not hold nulls.
ConstantPtr acfFn(Heap*, Args& a) {
  std::vector<double> x = allValues("acf", a[0]);
  for (double v : x)
    if (isNullValue(v)) throwArgument("acf", "X must not hold nulls.");
  long long maxLag = countParam("acf", "maxLag", a[1], 0);
  if (x.empty()) throwArgument("acf", "X must not be empty.");
  double mean = std::accumulate(x.begin(), x.end(), 0.0) / x.size(), denom = 0;
  for (double v : x) denom += (v - mean) * (v - mean);
  std::vector<double> out;
  for (long long k = 0; k <= maxLag && k < static_cast<long long>(x.size()); ++k) {
    double s = 0;
    for (size_t t = 0; t + k < x.size(); ++t) s += (x[t] - mean) * (x[t + k] - mean);
    out.push_back(denom > 0 ? s / denom : std::nan(""));
  }
  return doubleVector(out);
}

// gaussianKde(X, [weights], [bwMethod="scott"]): a one-dimensional Gaussian kernel
// density estimate as a dictionary (data, weights, bandwidth), as scipy's
// gaussian_kde: bandwidth = factor * weighted std, factor neff^(-1/5) ("scott") or
// (neff * 3 / 4)^(-1/5) ("silverman") or a given number.
ConstantPtr gaussianKdeFn(Heap*, Args& a) {
  std::vector<double> x = validValues("gaussianKde", a[0]);
  if (x.size() < 2) throwArgument("gaussianKde", "X needs at least two non-null values.");
  ConstantPtr wArg = givenArg(a, 1), bwArg = fnargs::optionalArg(a, 2);
  std::vector<double> w = wArg ? validValues("gaussianKde", wArg) : std::vector<double>(x.size(), 1.0);
  if (w.size() != x.size()) throwArgument("gaussianKde", "weights must match the non-null values of X.");
  double sw = 0, sw2 = 0, mean = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    if (w[i] < 0) throwArgument("gaussianKde", "weights must not be negative.");
    sw += w[i];
  }
  if (!(sw > 0)) throwArgument("gaussianKde", "weights must not all be 0.");
  for (size_t i = 0; i < w.size(); ++i) w[i] /= sw, sw2 += w[i] * w[i], mean += w[i] * x[i];
  double neff = 1 / sw2, var = 0;
  for (size_t i = 0; i < x.size(); ++i) var += w[i] * (x[i] - mean) * (x[i] - mean);
  var /= 1 - sw2;
  double factor;
  if (!bwArg || bwArg->getType() == DT_STRING || bwArg->getType() == DT_SYMBOL) {
    std::string m = bwArg ? bwArg->getString() : "scott";
    if (m == "scott") factor = std::pow(neff, -0.2);
    else if (m == "silverman") factor = std::pow(neff * 3 / 4, -0.2);
    else throwArgument("gaussianKde", "bwMethod must be \"scott\", \"silverman\" or a number.");
  } else {
    factor = positiveParam("gaussianKde", "bwMethod", bwArg);
  }
  if (!(var > 0)) throwArgument("gaussianKde", "X has no spread.");
  return ResultDict()
      .add("data", doubleVector(x))
      .add("weights", doubleVector(w))
      .add("bandwidth", factor * std::sqrt(var))
      .result();
}

// gaussianKdePredict(model, X): the estimated density at each X.
ConstantPtr gaussianKdePredictFn(Heap*, Args& a) {
  const ConstantPtr& model = a[0];
  if (!model->isDictionary()) throwArgument("gaussianKdePredict", "model must be the dictionary gaussianKde gives.");
  ConstantPtr d = model->get(Util::createString("data")), w = model->get(Util::createString("weights")), h = model->get(Util::createString("bandwidth"));
  if (!d || d->isNull() || !w || !h || h->isNull()) throwArgument("gaussianKdePredict", "model must be the dictionary gaussianKde gives.");
  std::vector<double> data = allValues("gaussianKdePredict", d), weights = allValues("gaussianKdePredict", w);
  double bw = h->getDouble();
  if (data.size() != weights.size() || !(bw > 0)) throwArgument("gaussianKdePredict", "model is not a valid density estimate.");
  double norm = 1 / (bw * std::sqrt(2 * M_PI));
  return mapToDouble("gaussianKdePredict", a[1], [&](double x) {
    double s = 0;
    for (size_t i = 0; i < data.size(); ++i) {
      double z = (x - data[i]) / bw;
      s += weights[i] * std::exp(-z * z / 2);
    }
    return s * norm;
  });
}

// histogram2d(X, Y, [bins=10]): dictionary of the count matrix H (rows: X bins,
// columns: Y bins) and the bin edges, as numpy.histogram2d; the last bin holds its
// right edge.
ConstantPtr histogram2dFn(Heap*, Args& a) {
  std::vector<double> x, y;
  completePairs("histogram2d", a[0], a[1], x, y);
  ConstantPtr binArg = fnargs::optionalArg(a, 2);
  long long bins = binArg ? countParam("histogram2d", "bins", binArg, 1) : 10;
  if (bins > 100000) throwArgument("histogram2d", "bins must not exceed 100000.");
  if (x.empty()) throwArgument("histogram2d", "X and Y need complete pairs.");
  auto edges = [&](const std::vector<double>& v) {
    double lo = *std::min_element(v.begin(), v.end()), hi = *std::max_element(v.begin(), v.end());
    if (lo == hi) lo -= 0.5, hi += 0.5;
    std::vector<double> e(static_cast<size_t>(bins) + 1);
    for (long long k = 0; k <= bins; ++k) e[k] = lo + (hi - lo) * k / bins;
    return e;
  };
  std::vector<double> ex = edges(x), ey = edges(y);
  auto binOf = [&](const std::vector<double>& e, double v) {
    long long b = static_cast<long long>(std::upper_bound(e.begin(), e.end(), v) - e.begin()) - 1;
    return std::min<long long>(std::max<long long>(b, 0), bins - 1);
  };
  DenseMatrix h(static_cast<size_t>(bins), static_cast<size_t>(bins));
  for (size_t i = 0; i < x.size(); ++i) h(binOf(ex, x[i]), binOf(ey, y[i])) += 1;
  return ResultDict().add("H", h.toValue()).add("xedges", doubleVector(ex)).add("yedges", doubleVector(ey)).result();
}

// The summary of one numeric column, as pandas' describe.
std::vector<double> describeValues(const std::vector<double>& all) {
  std::vector<double> v;
  for (double x : all)
    if (!isNullValue(x)) v.push_back(x);
  std::sort(v.begin(), v.end());
  INDEX n = static_cast<INDEX>(v.size());
  auto q = [&](double p) { return n ? kernels::quantileOfSorted(v.data(), n, p, kernels::Interpolation::LINEAR) : std::nan(""); };
  double mean = n ? kernels::meanOf(v.data(), n) : std::nan("");
  double var = kernels::varianceOf(v.data(), n, true);
  return {static_cast<double>(n), mean, isNullValue(var) ? std::nan("") : std::sqrt(var), n ? v.front() : std::nan(""),
          q(0.25), q(0.5), q(0.75), n ? v.back() : std::nan("")};
}

// summary(X): count, mean, std, min, 25%, 50%, 75%, max of a vector (a dictionary) or
// of each numeric column of a table (a table with one row per column).
ConstantPtr summaryFn(Heap*, Args& a) {
  static const std::vector<std::string> keys = {"count", "mean", "std", "min", "25%", "50%", "75%", "max"};
  const ConstantPtr& x = a[0];
  if (!x->isTable()) {
    std::vector<double> d = describeValues(allValues("summary", x));
    ResultDict r;
    for (size_t k = 0; k < keys.size(); ++k) r.add(keys[k], d[k]);
    return r.result();
  }
  auto* t = static_cast<Table*>(x.get());
  std::vector<std::string> names;
  std::vector<std::vector<double>> stats(keys.size());
  for (INDEX c = 0; c < t->columns(); ++c) {
    if (!fnargs::isNumericType(t->getColumnType(c))) continue;
    names.push_back(t->getColumnName(c));
    std::vector<double> d = describeValues(allValues("summary", t->getColumn(c)));
    for (size_t k = 0; k < keys.size(); ++k) stats[k].push_back(d[k]);
  }
  VectorPtr nameCol = Util::createVector(DT_STRING, 0, static_cast<INDEX>(names.size()));
  nameCol->appendString(names.data(), static_cast<int>(names.size()));
  std::vector<std::string> colNames = {"name"};
  std::vector<ConstantPtr> cols = {nameCol};
  for (size_t k = 0; k < keys.size(); ++k) colNames.push_back(keys[k]), cols.push_back(doubleVector(stats[k]));
  return Util::createTable(colNames, cols);
}

// stat(X): a dictionary of the common statistics of a numeric vector.
ConstantPtr statFn(Heap*, Args& a) {
  std::vector<double> all = allValues("stat", a[0]);
  std::vector<double> v;
  for (double x : all)
    if (!isNullValue(x)) v.push_back(x);
  INDEX n = static_cast<INDEX>(v.size());
  double var = kernels::varianceOf(v.data(), n, true);
  return ResultDict()
      .add("avg", n ? kernels::meanOf(v.data(), n) : std::nan(""))
      .add("median", n ? kernels::medianOf(v.data(), n) : std::nan(""))
      .add("max", n ? *std::max_element(v.begin(), v.end()) : std::nan(""))
      .add("min", n ? *std::min_element(v.begin(), v.end()) : std::nan(""))
      .add("size", static_cast<double>(all.size()))
      .add("count", static_cast<double>(n))
      .add("stdev", isNullValue(var) ? std::nan("") : std::sqrt(var))
      .add("variance", isNullValue(var) ? std::nan("") : var)
      .add("skew", n ? kernels::skewnessOf(v.data(), n, true) : std::nan(""))
      .add("kurtosis", n ? kernels::kurtosisOf(v.data(), n, true) : std::nan(""))
      .result();
}

// esd(data, [maxAnomalies=0.1], [alpha=0.05]): Rosner's generalized extreme
// studentized deviate test; a table of the anomalies' positions and values. maxAnomalies
// is a count, or a share of the values below 1.
ConstantPtr esdFn(Heap*, Args& a) {
  std::vector<double> x = allValues("esd", a[0]);
  ConstantPtr maxArg = fnargs::optionalArg(a, 1), alphaArg = fnargs::optionalArg(a, 2);
  double alpha = alphaArg ? probabilityParam("esd", "alpha", alphaArg, true) : 0.05;
  std::vector<size_t> idx;
  for (size_t i = 0; i < x.size(); ++i)
    if (!isNullValue(x[i])) idx.push_back(i);
  double n = static_cast<double>(idx.size());
  double m = maxArg ? positiveParam("esd", "maxAnomalies", maxArg) : 0.1;
  size_t r = static_cast<size_t>(m < 1 ? std::floor(m * n) : m);
  r = std::min(r, idx.size() > 2 ? idx.size() - 2 : 0);
  std::vector<size_t> removed;
  size_t found = 0;
  std::vector<size_t> live = idx;
  for (size_t i = 1; i <= r; ++i) {
    double mean = 0, ss = 0;
    for (size_t k : live) mean += x[k] / live.size();
    for (size_t k : live) ss += (x[k] - mean) * (x[k] - mean);
    double sd = std::sqrt(ss / (live.size() - 1));
    if (!(sd > 0)) break;
    size_t worst = 0;
    for (size_t k = 1; k < live.size(); ++k)
      if (std::fabs(x[live[k]] - mean) > std::fabs(x[live[worst]] - mean)) worst = k;
    double stat = std::fabs(x[live[worst]] - mean) / sd;
    double nn = n - i + 1, p = 1 - alpha / (2 * nn), df = nn - 2;
    double t = special::studentQuantile(df, p);
    double lambda = (nn - 1) * t / std::sqrt((df + t * t) * nn);
    removed.push_back(live[worst]);
    if (stat > lambda) found = i;
    live.erase(live.begin() + static_cast<long>(worst));
  }
  removed.resize(found);
  std::sort(removed.begin(), removed.end());
  std::vector<int> positions;
  std::vector<double> values;
  for (size_t k : removed) positions.push_back(static_cast<int>(k)), values.push_back(x[k]);
  return Util::createTable({"index", "anomaly"}, {intVector(positions), doubleVector(values)});
}

// Order-dependent: a value depends on other rows.
const FunctionFlags SEQ = FunctionFlags::sequentialFn();

const FunctionRegistrar registrars[] = {
    {"acf", acfFn, 2, 2, {"X", "maxLag"}},
    {"autocorr", autocorrFn, 2, 2, {"X", "lag"}},
    {"condValueAtRisk", riskFn<true>, 2, 3, {"returns", "method", "confidenceLevel"}},
    {"corrMatrix", pairwiseMatrixFn<true>, 1, 1, {"X"}},
    {"covarMatrix", pairwiseMatrixFn<false>, 1, 1, {"X"}},
    {"cummdd", cummddFn, 1, 2, {"X", "ratio"}, SEQ},
    {"esd", esdFn, 1, 3, {"data", "maxAnomalies", "alpha"}},
    {"gaussianKde", gaussianKdeFn, 1, 3, {"X", "weights", "bwMethod"}},
    {"gaussianKdePredict", gaussianKdePredictFn, 2, 2, {"model", "X"}},
    {"histogram2d", histogram2dFn, 2, 3, {"X", "Y", "bins"}},
    {"kendall", kendallFn, 2, 2, {"X", "Y"}},
    {"maxDrawdown", maxDrawdownFn<false>, 1, 2, {"X", "ratio"}, SEQ},
    {"mdd", maxDrawdownFn<true>, 1, 2, {"X", "ratio"}, SEQ},
    {"mutualInfo", mutualInfoFn, 2, 2, {"X", "Y"}},
    {"percentileRank", percentileRankFn, 2, 3, {"X", "score", "kind"}, SEQ},
    {"quantileSeries", quantileSeriesFn, 2, 3, {"X", "q", "interpolation"}},
    {"spearmanr", spearmanrFn, 2, 2, {"X", "Y"}},
    {"stat", statFn, 1, 1, {"X"}},
    {"summary", summaryFn, 1, 1, {"X"}},
    {"valueAtRisk", riskFn<false>, 2, 3, {"returns", "method", "confidenceLevel"}},
    {"winsorize", winsorizeFn<false>, 2, 3, {"X", "limit", "inclusive"}, SEQ},
    {"winsorize!", winsorizeFn<true>, 2, 3, {"X", "limit", "inclusive"}, FunctionFlags::valueMutatingFn({0})},
};

}  // namespace vlm::stat_functions
