// Continuous piecewise-linear fits with free breakpoints (piecewiseLinFit) and their
// prediction (pwlfPredict, predict). For given breakpoints b0 < b1 < ... < bk the fit
// is the least-squares line y = beta0 + beta1 (x - b0) + sum_j beta_{j+1} (x - bj)+;
// the interior breakpoints minimise the sum of squared residuals, searched by
// differential evolution and polished by a bounded quasi-Newton method.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/interpolation/interpolation_support.h"
#include "engine/functions/optimisation/minimize_support.h"
#include "engine/functions/ml/ml_support.h"
#include "engine/functions/support/random_source.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"

namespace vlm::piecewise_linear_functions {

using namespace numeric;
using breadth::givenArg;
using Args = std::vector<ConstantPtr>;

// The regressors of x for the breakpoints.
Point hingeRow(const Point& breaks, double x) {
  Point row(breaks.size());
  row[0] = 1;
  row[1] = x - breaks[0];
  for (size_t j = 1; j + 1 < breaks.size(); ++j) row[j + 1] = x > breaks[j] ? x - breaks[j] : 0;
  return row;
}

// The least-squares coefficients for the breakpoints and their sum of squared
// residuals; false when the breakpoints leave the fit undetermined.
bool fitHinges(const PointSet& p, const Point& breaks, Point& beta, double& ssr) {
  size_t n = p.x.size(), k = breaks.size();
  DenseMatrix design(n, k);
  for (size_t i = 0; i < n; ++i) {
    Point row = hingeRow(breaks, p.x[i]);
    for (size_t a = 0; a < k; ++a) design(i, a) = row[a];
  }
  LeastSquaresFit fit;
  if (!fitLeastSquares(design, p.y, fit)) return false;
  beta = fit.beta;
  ssr = fit.ssr;
  return std::isfinite(ssr);
}

Point breaksWith(const PointSet& p, Point interior) {
  std::sort(interior.begin(), interior.end());
  Point breaks = {p.x.front()};
  breaks.insert(breaks.end(), interior.begin(), interior.end());
  breaks.push_back(p.x.back());
  return breaks;
}

// piecewiseLinFit(X, Y, numSegments, [maxIter=1000], [seed]): a model (modelName
// "pwlf") with the `breaks`, the coefficients `beta` and the sum of squared
// residuals `ssr`.
ConstantPtr piecewiseLinFit(Heap*, Args& a) {
  const char* name = "piecewiseLinFit";
  PointSet p = pointSet(name, a[0], a[1]);
  sortPoints(p);
  long long segments = breadth::countParam(name, "numSegments", a[2], 1);
  if (segments > 100) fail(name, "numSegments must not exceed 100.");
  if (p.x.size() < static_cast<size_t>(segments) + 1 || !(p.x.back() > p.x.front()))
    fail(name, "there are too few distinct points for " + std::to_string(segments) + " segments.");
  EvolutionOptions opt;
  if (ConstantPtr m = givenArg(a, 3)) opt.maxIter = breadth::countParam(name, "maxIter", m, 1);
  if (ConstantPtr s = givenArg(a, 4)) opt.seed = static_cast<std::uint64_t>(fnargs::integerParam(name, "seed", s));
  else opt.seed = RandomSource::instance().use([](std::mt19937_64& g) { return g(); });
  Point breaks = {p.x.front(), p.x.back()}, beta;
  double ssr = 0;
  if (segments > 1) {
    Bounds bounds;
    bounds.lower.assign(static_cast<size_t>(segments - 1), p.x.front());
    bounds.upper.assign(static_cast<size_t>(segments - 1), p.x.back());
    Objective obj(name, [&](const Point& interior) {
      Point unused;
      double s;
      return fitHinges(p, breaksWith(p, interior), unused, s) ? s : std::numeric_limits<double>::infinity();
    });
    MinimizeResult r = differentialEvolutionSearch(obj, bounds, opt);
    breaks = breaksWith(p, r.x);
  }
  if (!fitHinges(p, breaks, beta, ssr)) fail(name, "the breakpoints leave the fit undetermined.");
  breadth::ResultDict d = ml::newModel("pwlf");
  d.add("breaks", breadth::doubleVector(breaks));
  d.add("beta", breadth::doubleVector(beta));
  d.add("ssr", ssr);
  return d.result();
}

ConstantPtr predictPwlf(const ConstantPtr& model, const ConstantPtr& x) {
  Point breaks = ml::doublesField("pwlfPredict", model, "breaks"), beta = ml::doublesField("pwlfPredict", model, "beta");
  if (breaks.size() < 2 || beta.size() != breaks.size()) fail("pwlfPredict", "model is not a valid pwlf model.");
  return mapPoints("pwlfPredict", x, [&](double t) { return dot(hingeRow(breaks, t), beta); });
}

// pwlfPredict(model, X): the fitted piecewise-linear function at X.
ConstantPtr pwlfPredict(Heap*, Args& a) { return predictPwlf(a[0], a[1]); }

const FunctionRegistrar reg[] = {
    {"piecewiseLinFit", piecewiseLinFit, 3, 5, {"X", "Y", "numSegments", "maxIter", "seed"}},
    {"pwlfPredict", pwlfPredict, 2, 2, {"model", "X"}},
};
const ml::PredictorRegistrar predictors[] = {{"pwlf", predictPwlf}};

}  // namespace vlm::piecewise_linear_functions
