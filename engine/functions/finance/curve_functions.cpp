// Builtin yield-curve models: Nelson-Siegel and Nelson-Siegel-Svensson fitted to
// observed (maturity, yield) points by least squares, and their prediction.
//   NS:  y(t) = b0 + b1 f1(t / l1) + b2 f2(t / l1)
//   NSS: y(t) = NS + b3 f2(t / l2)
// with f1(x) = (1 - e^-x) / x and f2(x) = f1(x) - e^-x. For fixed decay times the
// betas are linear, so the fit searches the decay times (a grid, then a simplex
// search on their logarithms) and solves the betas by least squares at each.
#include <algorithm>
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/optimisation/nelder_mead.h"
#include "engine/functions/registry.h"

namespace vlm::curve_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

double slopeLoading(double x) { return x < 1e-8 ? 1 - x / 2 : -std::expm1(-x) / x; }
double curvatureLoading(double x) { return slopeLoading(x) - std::exp(-x); }

// The loadings of maturity t for the decay times.
std::vector<double> loadings(double t, const std::vector<double>& decay) {
  std::vector<double> row = {1, slopeLoading(t / decay[0]), curvatureLoading(t / decay[0])};
  if (decay.size() > 1) row.push_back(curvatureLoading(t / decay[1]));
  return row;
}

double predict(const std::vector<double>& beta, const std::vector<double>& decay, double t) {
  std::vector<double> row = loadings(t, decay);
  double y = 0;
  for (size_t i = 0; i < row.size(); ++i) y += beta[i] * row[i];
  return y;
}

// The least-squares betas for fixed decay times and their squared error (inf when
// the loadings are collinear).
double solveBetas(const std::vector<double>& t, const std::vector<double>& y, const std::vector<double>& decay,
                  std::vector<double>& beta) {
  size_t k = decay.size() + 2, n = t.size();
  DenseMatrix design(n, k);
  for (size_t r = 0; r < n; ++r) {
    std::vector<double> row = loadings(t[r], decay);
    for (size_t i = 0; i < k; ++i) design(r, i) = row[i];
  }
  // A near-singular system (two decay times alike) is no fit.
  DenseMatrix xtx = design.gram();
  double scale = 0;
  for (size_t i = 0; i < k; ++i) scale = std::max(scale, xtx(i, i));
  LeastSquaresFit fit;
  if (std::fabs(xtx.determinant()) < 1e-13 * std::pow(scale, static_cast<double>(k)) || !fitLeastSquares(design, y, fit))
    return INFINITY;
  beta = fit.beta;
  return fit.ssr;
}

ConstantPtr fitCurve(const char* name, Args& a, size_t decays) {
  std::vector<double> t = allValues(name, a[0]), y = allValues(name, a[1]);
  if (t.size() != y.size()) throwArgument(name, std::string(name) + ": maturity and yield must have the same length.");
  std::vector<double> tt, yy;
  for (size_t i = 0; i < t.size(); ++i) {
    if (isNullValue(t[i]) || isNullValue(y[i])) continue;
    if (!(t[i] > 0)) throwArgument(name, std::string(name) + ": maturities must be positive.");
    tt.push_back(t[i]), yy.push_back(y[i]);
  }
  size_t params = 2 * decays + 2;
  if (tt.size() < params) throwArgument(name, std::string(name) + ": the fit needs at least " + std::to_string(params) + " points.");
  std::vector<double> beta;
  auto sseAt = [&](const std::vector<double>& logDecay) -> double {
    std::vector<double> decay;
    for (double v : logDecay) {
      if (v < std::log(1e-3) || v > std::log(1e3)) return INFINITY;
      decay.push_back(std::exp(v));
    }
    // The second decay time is the longer one, so that the two humps are not swapped.
    if (decay.size() > 1 && decay[1] <= decay[0]) return INFINITY;
    return solveBetas(tt, yy, decay, beta);
  };
  // Grid over decay times from a month to 30 years, then a simplex search.
  std::vector<double> grid;
  for (int i = 0; i <= 24; ++i) grid.push_back(std::log(1.0 / 12) + i * (std::log(30.0 * 12) / 24));
  std::vector<double> best(decays, 0.0);
  double bestSse = INFINITY;
  if (decays == 1) {
    for (double g : grid)
      if (double s = sseAt({g}); s < bestSse) bestSse = s, best = {g};
  } else {
    for (double g1 : grid)
      for (double g2 : grid)
        if (double s = sseAt({g1, g2}); s < bestSse) bestSse = s, best = {g1, g2};
  }
  if (!std::isfinite(bestSse)) throwArgument(name, std::string(name) + ": the curve cannot be fitted to these points.");
  optimize::SimplexResult fit = optimize::nelderMead(sseAt, best, std::vector<double>(decays, 0.2), 2000, 1e-14, 3);
  sseAt(fit.x);
  std::vector<double> out = beta;
  for (double v : fit.x) out.push_back(std::exp(v));
  return ResultDict()
      .add("modelName", decays == 1 ? "ns" : "nss")
      .add("params", doubleVector(out))
      .add("sse", fit.value)
      .result();
}

// ns(maturity, yield): dictionary of modelName "ns", params [b0, b1, b2, lambda]
// and sse.
ConstantPtr nsFn(Heap*, Args& a) { return fitCurve("ns", a, 1); }
// nss(maturity, yield): modelName "nss", params [b0, b1, b2, b3, lambda1, lambda2].
ConstantPtr nssFn(Heap*, Args& a) { return fitCurve("nss", a, 2); }

// nssPredict(model, maturity): the model's yields at the maturities. The model is a
// dictionary from ns or nss, or its params vector (4 or 6 numbers).
ConstantPtr nssPredictFn(Heap*, Args& a) {
  const char* name = "nssPredict";
  ConstantPtr params = a[0];
  if (a[0]->isDictionary()) params = a[0]->getMember(Util::createString("params"));
  if (!params || !params->isVector() || params->isMatrix())
    throwArgument(name, "nssPredict: model must be a dictionary from ns or nss, or a vector of 4 or 6 parameters.");
  std::vector<double> p = allValues(name, params);
  if ((p.size() != 4 && p.size() != 6) || std::any_of(p.begin(), p.end(), [](double v) { return isNullValue(v); }))
    throwArgument(name, "nssPredict: model must be a dictionary from ns or nss, or a vector of 4 or 6 parameters.");
  size_t k = p.size() == 4 ? 3 : 4;
  std::vector<double> beta(p.begin(), p.begin() + static_cast<long>(k)), decay(p.begin() + static_cast<long>(k), p.end());
  for (double d : decay)
    if (!(d > 0)) throwArgument(name, "nssPredict: the decay times must be positive.");
  return mapToDouble(name, a[1], [&](double t) { return t < 0 ? std::nan("") : predict(beta, decay, t); });
}

const FunctionRegistrar registrars[] = {
    {"ns", nsFn, 2, 2, {"maturity", "yield"}},
    {"nss", nssFn, 2, 2, {"maturity", "yield"}},
    {"nssPredict", nssPredictFn, 2, 2, {"model", "maturity"}},
};

}  // namespace vlm::curve_functions
