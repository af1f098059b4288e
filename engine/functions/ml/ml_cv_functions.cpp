// Cross-validated penalized regressions: lassoCV and elasticNetCV pick the penalty
// alpha with the least mean squared error over contiguous folds (scikit-learn's
// LassoCV and ElasticNetCV with KFold), then refit on every complete row.
#include <algorithm>
#include <cmath>

#include "engine/functions/ml/ml_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/statistics/regression_support.h"

namespace vlm::ml_cv_functions {

using namespace breadth;
using fnargs::throwArgument;
using regression_functions::Problem;
using Args = std::vector<ConstantPtr>;

// The grid scikit-learn uses: 100 alphas evenly spaced in log from the smallest alpha
// that zeroes every coefficient down to a thousandth of it.
std::vector<double> alphaGrid(const Problem& p, double l1Ratio) {
  // With an intercept, column 0 of the problem is the constant column; it is not penalized, so the
  // search for the largest alpha starts at column 1.
  size_t n = p.y.size(), k = p.factors(), first = p.intercept ? 1 : 0;
  std::vector<double> mean(k, 0.0);
  double ymean = 0;
  if (p.intercept)
    for (size_t r = 0; r < n; ++r) {
      ymean += p.y[r] / static_cast<double>(n);
      for (size_t j = first; j < k; ++j) mean[j] += p.x(r, j) / static_cast<double>(n);
    }
  double largest = 0;
  for (size_t j = first; j < k; ++j) {
    double dot = 0;
    // Centring stands in for the intercept. Without one the means stay 0 and these are plain dot
    // products.
    for (size_t r = 0; r < n; ++r) dot += (p.x(r, j) - mean[j]) * (p.y[r] - ymean);
    largest = std::max(largest, std::fabs(dot));
  }
  // Needs l1Ratio > 0, which the caller checks. With a largest product of 8, n = 4 and l1Ratio =
  // 0.5 the top alpha is 8 / (4 * 0.5) = 4.
  double alphaMax = largest / (static_cast<double>(n) * l1Ratio);
  constexpr size_t kCount = 100;
  constexpr double kResolution = 1e-15;
  // A constant target, for example, makes each product zero; the logarithm below would then be
  // minus infinity, so a flat grid of tiny alphas is returned.
  if (alphaMax <= kResolution) return std::vector<double>(kCount, kResolution);
  std::vector<double> grid(kCount);
  double top = std::log10(alphaMax), bottom = std::log10(alphaMax * 1e-3);
  // For a top alpha of 4 the grid runs from 4 at i = 0 to 0.004 at i = 99, each value about 0.933
  // times the one before.
  for (size_t i = 0; i < kCount; ++i) grid[i] = std::pow(10.0, top - (top - bottom) * static_cast<double>(i) / (kCount - 1));
  return grid;
}

// The rows of p at `rows`.
Problem subProblem(const Problem& p, const std::vector<size_t>& rows) {
  Problem s;
  s.intercept = p.intercept;
  s.x = DenseMatrix(rows.size(), p.factors());
  for (size_t i = 0; i < rows.size(); ++i) {
    for (size_t j = 0; j < p.factors(); ++j) s.x(i, j) = p.x(rows[i], j);
    s.y.push_back(p.y[rows[i]]);
    // Unit weights, matching a problem that the caller builds without a weight column.
    s.w.push_back(1.0);
  }
  return s;
}

// The design matrix already includes the constant column when there is an intercept, so beta[0]
// needs no special case here.
double predictLinear(const std::vector<double>& beta, const Problem& p, size_t row) {
  double v = 0;
  for (size_t j = 0; j < p.factors(); ++j) v += beta[j] * p.x(row, j);
  return v;
}

// lassoCV(ds, yColName, xColNames, [alphas], [intercept=true], [cv=5], [maxIter=1000],
// [tolerance=1e-4]) and elasticNetCV(ds, yColName, xColNames, [alphas], [l1Ratio=0.5],
// [intercept=true], [cv=5], [maxIter=1000], [tolerance=1e-4]).
template <bool Lasso>
ConstantPtr crossValidatedFn(Heap*, Args& a) {
  const char* fn = Lasso ? "lassoCV" : "elasticNetCV";
  auto [yCol, xTable] = ml::tableInput(fn, a[0], a[1], a[2]);
  // Optional arguments are read in order through this counter; elasticNetCV takes one more,
  // l1Ratio, so the reads must stay in this sequence.
  size_t at = 3;
  ConstantPtr alphasArg = fnargs::optionalArg(a, at++);
  double l1Ratio = 1;
  if (!Lasso) {
    ConstantPtr v = fnargs::optionalArg(a, at++);
    l1Ratio = v ? probabilityParam(fn, "l1Ratio", v) : 0.5;
    // Zero would divide by zero in alphaGrid, so it is refused even when the caller supplies the
    // alphas.
    if (l1Ratio == 0) throwArgument(fn, "elasticNetCV: l1Ratio must be positive.");
  }
  bool intercept = ml::boolOr(fn, "intercept", fnargs::optionalArg(a, at++), true);
  ConstantPtr foldsArg = fnargs::optionalArg(a, at++);
  long long maxIter = ml::boundedCount(fn, "maxIter", fnargs::optionalArg(a, at++), 1000, 1, 10000000);
  double tolerance = ml::positiveOr(fn, "tolerance", fnargs::optionalArg(a, at++), 1e-4);
  ml::Features f = ml::featuresOf(fn, xTable);
  Problem p = regression_functions::buildProblem(fn, yCol, xTable, nullptr, intercept);
  size_t n = p.y.size();
  long long folds = ml::boundedCount(fn, "cv", foldsArg, 5, 2, 1000000);
  // With no more folds than rows each test block has at least one row, which the division by
  // test.size() relies on.
  if (static_cast<size_t>(folds) > n)
    throwArgument(fn, std::string(fn) + ": cv must not exceed the " + std::to_string(n) + " complete observations.");
  std::vector<double> alphas;
  if (alphasArg) {
    alphas = validValues(fn, alphasArg);
    if (alphas.empty()) throwArgument(fn, std::string(fn) + ": alphas must hold at least one value.");
    for (double v : alphas)
      if (!(v >= 0) || !std::isfinite(v)) throwArgument(fn, std::string(fn) + ": alphas must be non-negative.");
    // Sorting through reverse iterators gives descending order, the order in which the warm starts
    // below proceed.
    std::sort(alphas.rbegin(), alphas.rend());
  } else {
    alphas = alphaGrid(p, l1Ratio);
  }
  // Each fold's test rows are a contiguous block; the first n % folds blocks hold one
  // row more. Along the alphas (largest first) each fit starts from the previous one.
  std::vector<double> mse(alphas.size(), 0.0);
  // For n = 11 and 3 folds, base is 3 and extra is 2, so the blocks have 4, 4 and 3 rows.
  size_t base = n / static_cast<size_t>(folds), extra = n % static_cast<size_t>(folds), start = 0;
  for (size_t fold = 0; fold < static_cast<size_t>(folds); ++fold) {
    size_t size = base + (fold < extra ? 1 : 0);
    std::vector<size_t> train, test;
    for (size_t r = 0; r < n; ++r) (r >= start && r < start + size ? test : train).push_back(r);
    start += size;
    Problem trainSet = subProblem(p, train);
    // Declared inside the fold loop so that a warm start can't carry over coefficients fitted on
    // rows that are now test rows.
    std::vector<double> beta;
    for (size_t i = 0; i < alphas.size(); ++i) {
      beta = regression_functions::elasticNetFit(fn, trainSet, alphas[i], l1Ratio, maxIter, tolerance, beta.empty() ? nullptr : &beta);
      double sq = 0;
      for (size_t r : test) {
        double e = p.y[r] - predictLinear(beta, p, r);
        sq += e * e;
      }
      // Averages the folds' own mean errors, so a fold counts the same whether or not it has the
      // extra row.
      mse[i] += sq / static_cast<double>(test.size()) / static_cast<double>(folds);
    }
  }
  // The first minimum wins, which among equal errors is the largest alpha and so the strongest
  // penalty.
  size_t best = static_cast<size_t>(std::min_element(mse.begin(), mse.end()) - mse.begin());
  // The final fit starts cold on the whole sample, as the coefficients from the folds belong to
  // other problems.
  std::vector<double> beta = regression_functions::elasticNetFit(fn, p, alphas[best], l1Ratio, maxIter, tolerance);
  ResultDict model = ml::newModel(fn);
  model.add("coefficients", doubleVector(beta)).add("intercept", Util::createBool(intercept));
  model.add("alpha", alphas[best]).add("l1Ratio", l1Ratio);
  model.add("alphas", doubleVector(alphas)).add("mseMean", doubleVector(mse));
  ml::addFeatureNames(model, f);
  return model.result();
}

// predict for lassoCV and elasticNetCV: the fitted linear function.
ConstantPtr predictLinearModel(const ConstantPtr& model, const ConstantPtr& x) {
  std::vector<double> beta = ml::doublesField("predict", model, "coefficients");
  bool intercept = ml::field("predict", model, "intercept")->getBool();
  ml::Features f = ml::predictionFeatures("predict", model, x);
  // With an intercept the coefficients hold one value more than there are features; a mismatch
  // would make the callback read past an end.
  if (beta.size() != f.width() + (intercept ? 1 : 0)) throwArgument("predict", "predict: model is not a valid linear model.");
  return ml::predictRows(f, [&](const double* row) { return ml::linearPredictor(beta, intercept, row); });
}

// One function serves both models, because the penalty affects only how the coefficients were
// found.
const ml::PredictorRegistrar predictors[] = {{"lassoCV", predictLinearModel}, {"elasticNetCV", predictLinearModel}};

const FunctionRegistrar registrars[] = {
    {"elasticNetCV", crossValidatedFn<false>, 3, 9,
     {"ds", "yColName", "xColNames", "alphas", "l1Ratio", "intercept", "cv", "maxIter", "tolerance"}},
    {"lassoCV", crossValidatedFn<true>, 3, 8, {"ds", "yColName", "xColNames", "alphas", "intercept", "cv", "maxIter", "tolerance"}},
};

}  // namespace vlm::ml_cv_functions
