// Generalized linear models fitted by iteratively reweighted least squares: glm
// (gaussian, binomial, poisson, gamma and inverse Gaussian families with their
// canonical or a chosen link) and logisticRegression (two classes, L2-penalized, the
// objective scikit-learn's LogisticRegression minimizes).
#include <algorithm>
#include <cmath>

#include "engine/functions/ml/ml_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"
#include "engine/tables/table.h"

namespace vlm::ml_glm_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

// The numeric value of each enumerator indexes kFamilyNames and kCanonicalLinks, and namedOption
// casts an index back to the enum. A new family must therefore take the same position in all three
// lists, and the count passed to namedOption must grow with it.
enum class Family { Gaussian, Binomial, Poisson, Gamma, InverseGaussian };
// Link follows the same rule with kLinkNames, whose count of 6 is passed in both glmFn and
// predictGlm.
enum class Link { Identity, Log, Logit, Probit, Inverse, InverseSquare };

const char* const kFamilyNames[] = {"gaussian", "binomial", "poisson", "gamma", "inverseGaussian"};
const char* const kLinkNames[] = {"identity", "log", "logit", "probit", "inverse", "inverseSquare"};
// Indexed by Family: entry 1 (Binomial) is Logit and entry 3 (Gamma) is Inverse. glmFn falls back
// to this entry when no link is given.
const Link kCanonicalLinks[] = {Link::Identity, Link::Logit, Link::Log, Link::Inverse, Link::InverseSquare};

// Means stay this far inside the family's domain, so that logarithms and variances
// remain finite while the iterations move.
constexpr double kMeanFloor = 1e-10;

double normalDensity(double x) { return std::exp(-x * x / 2) / std::sqrt(2 * M_PI); }

// Turns a mean into the linear predictor eta. The mean must already lie inside the link's domain,
// since Logit at 0 or 1 is infinite. For example, Logit at 0.75 gives log(3), about 1.099.
double linkOf(Link link, double mu) {
  switch (link) {
    case Link::Identity: return mu;
    case Link::Log: return std::log(mu);
    case Link::Logit: return std::log(mu / (1 - mu));
    case Link::Probit: return special::normalQuantile(mu);
    case Link::Inverse: return 1 / mu;
    case Link::InverseSquare: return 1 / (mu * mu);
  }
  return mu;
}

// Inverse of linkOf. Some eta have no usable mean: Inverse at 0 gives infinity and InverseSquare
// below 0 gives NaN. irls catches these with validMean, predictGlm with nanToNull for the NaN
// case.
double meanOf(Link link, double eta) {
  switch (link) {
    case Link::Identity: return eta;
    case Link::Log: return std::exp(eta);
    case Link::Logit: return 1 / (1 + std::exp(-eta));
    case Link::Probit: return special::normalCdf(eta);
    case Link::Inverse: return 1 / eta;
    case Link::InverseSquare: return 1 / std::sqrt(eta);
  }
  return eta;
}

// d eta / d mu.
double linkSlope(Link link, double mu) {
  switch (link) {
    case Link::Identity: return 1;
    case Link::Log: return 1 / mu;
    case Link::Logit: return 1 / (mu * (1 - mu));
    // Probit is the inverse of the normal distribution function, so its slope is one over the
    // density at the matching quantile.
    case Link::Probit: return 1 / normalDensity(special::normalQuantile(mu));
    // The two inverse links fall as the mean rises, so their slopes are negative. The sign matters
    // in the working response of irls but vanishes in the weight, where the slope is squared.
    case Link::Inverse: return -1 / (mu * mu);
    case Link::InverseSquare: return -2 / (mu * mu * mu);
  }
  return 1;
}

// Variance of a response as a function of its mean, up to the dispersion factor that glmFn
// estimates separately.
double varianceOf(Family family, double mu) {
  switch (family) {
    case Family::Gaussian: return 1;
    case Family::Binomial: return mu * (1 - mu);
    case Family::Poisson: return mu;
    case Family::Gamma: return mu * mu;
    case Family::InverseGaussian: return mu * mu * mu;
  }
  return 1;
}

// y log(y / mu), 0 at y = 0.
double xLogRatio(double y, double mu) { return y == 0 ? 0 : y * std::log(y / mu); }

// One observation's share of the deviance, 0 when mu equals y. For Binomial with y = 0 and mu =
// 0.25 the first term vanishes and the result is 2 log(1 / 0.75), about 0.575. Gamma and
// InverseGaussian divide by y or take its logarithm, which is why checkResponse demands positive
// values for them.
double unitDeviance(Family family, double y, double mu) {
  switch (family) {
    case Family::Gaussian: return (y - mu) * (y - mu);
    case Family::Binomial: return 2 * (xLogRatio(y, mu) + xLogRatio(1 - y, 1 - mu));
    case Family::Poisson: return 2 * (xLogRatio(y, mu) - (y - mu));
    case Family::Gamma: return 2 * (-std::log(y / mu) + (y - mu) / mu);
    case Family::InverseGaussian: return (y - mu) * (y - mu) / (y * mu * mu);
  }
  return 0;
}

// Whether mu lies in the family's domain (and keeps the link finite).
bool validMean(Family family, double mu) {
  // This comes first so that an infinite or NaN mean is rejected for Gaussian too, which accepts
  // every finite value.
  if (!std::isfinite(mu)) return false;
  if (family == Family::Binomial) return mu > 0 && mu < 1;
  if (family == Family::Gaussian) return true;
  return mu > 0;
}

double clampMean(Family family, double mu) {
  // At the bounds the variance mu * (1 - mu) would be 0 and the logit slope infinite. The floor
  // keeps both finite, with a variance of about 1e-10.
  if (family == Family::Binomial) return std::min(std::max(mu, kMeanFloor), 1 - kMeanFloor);
  if (family == Family::Gaussian) return mu;
  return std::max(mu, kMeanFloor);
}

void checkResponse(const char* function, Family family, const std::vector<double>& y) {
  for (double v : y) {
    // Binomial accepts fractions as well as 0 and 1. Poisson allows 0 because xLogRatio handles
    // it, and the remaining families need strictly positive values. A NaN fails each of these
    // comparisons, so only Gaussian lets it through.
    bool ok = family == Family::Gaussian || (family == Family::Binomial ? v >= 0 && v <= 1 : family == Family::Poisson ? v >= 0 : v > 0);
    if (!ok)
      throwArgument(function, std::string(function) + ": the response of the " + kFamilyNames[static_cast<int>(family)] +
                                  " family must be " +
                                  (family == Family::Binomial ? "between 0 and 1." : family == Family::Poisson ? "non-negative." : "positive."));
  }
}

struct IrlsResult {
  // beta follows the column order of the design, so the intercept is at index 0 when there is one;
  // mu holds one fitted mean per row.
  std::vector<double> beta, mu;
  DenseMatrix information;  // X' W X (+ penalty) at the solution
  // Sum of the unit deviances only, without the penalty that the iterations also minimize.
  double deviance = 0;
  long long iterations = 0;
  // Stays false when maxIter runs out. That is not an error: the last coefficients are still
  // returned.
  bool converged = false;
};

// Fits the GLM with design x (intercept column first when `intercept`), minimizing the
// deviance plus penalty * |beta without intercept|^2. Converges when no coefficient
// moves by more than tolerance * (1 + the largest coefficient's magnitude).
IrlsResult irls(const char* function, const DenseMatrix& x, const std::vector<double>& y, Family family, Link link,
                bool intercept, double penalty, double tolerance, long long maxIter) {
  size_t n = x.rows(), k = x.cols();
  double ymean = 0;
  for (double v : y) ymean += v / static_cast<double>(n);
  IrlsResult r;
  r.mu.resize(n);
  std::vector<double> eta(n), z(n), w(n);
  for (size_t i = 0; i < n; ++i) {
    // Start means are pulled away from the edge of the domain so that the link is finite. A
    // binomial y of 0 becomes 0.25 and 1 becomes 0.75; in the other families each y moves halfway
    // to the overall mean, so a Poisson 0 with mean 2 starts at 1.
    r.mu[i] = clampMean(family, family == Family::Binomial ? (y[i] + 0.5) / 2 : (y[i] + ymean) / 2);
    eta[i] = linkOf(link, r.mu[i]);
  }
  // The quantity each step must not raise. The intercept is skipped in the penalty, and the
  // diagonal additions to the normal equations and to the information matrix skip it in the same
  // way; the three must stay in agreement.
  auto objective = [&](const std::vector<double>& mu, const std::vector<double>& beta) {
    double d = 0;
    for (size_t i = 0; i < n; ++i) d += unitDeviance(family, y[i], mu[i]);
    for (size_t j = intercept ? 1 : 0; j < beta.size(); ++j) d += penalty * beta[j] * beta[j];
    return d;
  };
  // The first weights come from the start means; the start coefficients (the mean
  // response through the intercept, or all 0) give a valid point that a step leaving
  // the domain is halved back towards.
  r.beta.assign(k, 0.0);
  if (intercept) r.beta[0] = linkOf(link, clampMean(family, ymean));
  double previous = objective(std::vector<double>(n, meanOf(link, intercept ? r.beta[0] : 0.0)), r.beta);
  for (r.iterations = 1; r.iterations <= maxIter; ++r.iterations) {
    for (size_t i = 0; i < n; ++i) {
      double slope = linkSlope(link, r.mu[i]);
      // Working response: the link linearized around the current mean. For Logit with y = 1 and mu
      // = 0.75, the slope is 5.333 and z = 1.099 + 0.25 * 5.333, about 2.432.
      z[i] = eta[i] + (y[i] - r.mu[i]) * slope;
      // The weight is the inverse variance of the working response. In the same example it is 1 /
      // (0.1875 * 5.333^2) = 0.1875, which equals mu * (1 - mu) as expected for a canonical link.
      w[i] = 1 / (varianceOf(family, r.mu[i]) * slope * slope);
    }
    DenseMatrix weighted(n, 1), solution;
    // Together with the gram matrix this forms the weighted normal equations (X' W X) beta = X' W
    // z. The solution is the complete new coefficient vector, not an increment to the old one.
    for (size_t i = 0; i < n; ++i) weighted(i, 0) = w[i] * z[i];
    DenseMatrix a = x.gram(w), b = x.transposeTimes(weighted);
    // penalty * |w|^2 on the deviance is penalty / 2 * |w|^2 on minus the
    // log-likelihood, whose Newton step (this weighted least-squares step) it changes
    // by adding penalty to the diagonal.
    for (size_t p = intercept ? 1 : 0; p < k; ++p) a(p, p) += penalty;
    if (!a.solve(b, solution))
      throwArgument(function, std::string(function) + ": the regressors are collinear (or the classes separate perfectly).");
    std::vector<double> next(k), mu(n), nextEta(n);
    for (size_t p = 0; p < k; ++p) next[p] = solution(p, 0);
    // A step that leaves the family's domain or raises the objective is halved back
    // towards the previous coefficients.
    double current = 0;
    // Pass 0 tries the full step and each later pass one halving more. After 60 halvings the step
    // is practically zero: a valid point is then accepted even if the objective did not fall, and
    // an invalid one is an error.
    for (int halvings = 0;; ++halvings) {
      bool valid = true;
      // The loop stops at the first invalid row, leaving mu and nextEta partly filled. They are
      // used only after a pass in which every row was valid.
      for (size_t i = 0; i < n && valid; ++i) {
        double e = 0;
        for (size_t p = 0; p < k; ++p) e += x(i, p) * next[p];
        nextEta[i] = e;
        mu[i] = meanOf(link, e);
        valid = validMean(family, mu[i]);
      }
      if (valid) {
        // Clamping comes after the validity test, so it only adjusts means already inside the
        // domain and cannot hide a step that left it. nextEta keeps the unclamped predictor.
        for (size_t i = 0; i < n; ++i) mu[i] = clampMean(family, mu[i]);
        current = objective(mu, next);
        valid = std::isfinite(current);
      }
      // The small relative and absolute slack keeps rounding noise near the minimum from
      // triggering pointless halvings.
      bool improves = valid && current <= previous * (1 + 1e-12) + 1e-12;
      if (improves || (valid && halvings >= 60)) break;
      if (halvings >= 60)
        throwArgument(function, std::string(function) + ": the fit left the family's domain; try another link.");
      // Moves to the midpoint between the trial and the last accepted coefficients. From 1 towards
      // 5 the trials are 5, 3, 2, 1.5 and so on.
      for (size_t p = 0; p < k; ++p) next[p] = (next[p] + r.beta[p]) / 2;
    }
    double largest = 0, moved = 0;
    for (size_t p = 0; p < k; ++p) {
      largest = std::max(largest, std::fabs(next[p]));
      moved = std::max(moved, std::fabs(next[p] - r.beta[p]));
    }
    // Coefficients, means, predictors and objective are replaced together, because the next pass
    // builds z and w from mu and eta and compares against previous.
    r.beta = next;
    r.mu = mu;
    eta = nextEta;
    previous = current;
    if (moved <= tolerance * (1 + largest)) {
      r.converged = true;
      break;
    }
  }
  // A loop that ends without converging leaves the counter at maxIter + 1, for example 101 for a
  // limit of 100.
  r.iterations = std::min(r.iterations, maxIter);
  // The information matrix at the final coefficients.
  for (size_t i = 0; i < n; ++i) {
    // The weights left by the loop belong to the means before the last step, so they are computed
    // again from the final ones.
    double slope = linkSlope(link, r.mu[i]);
    w[i] = 1 / (varianceOf(family, r.mu[i]) * slope * slope);
  }
  DenseMatrix info = x.gram(w);
  for (size_t p = intercept ? 1 : 0; p < k; ++p) info(p, p) += penalty;
  r.information = info;
  r.deviance = 0;
  for (size_t i = 0; i < n; ++i) r.deviance += unitDeviance(family, y[i], r.mu[i]);
  return r;
}

// The design matrix of a sample: an intercept column first when asked.
DenseMatrix designOf(const DenseMatrix& x, bool intercept) {
  size_t first = intercept ? 1 : 0;
  // Filling with 1.0 supplies the intercept column; the copy below overwrites every other entry.
  DenseMatrix d(x.rows(), x.cols() + first, 1.0);
  for (size_t i = 0; i < x.rows(); ++i)
    for (size_t c = 0; c < x.cols(); ++c) d(i, c + first) = x(i, c);
  return d;
}

// Maps an option's text to the enumerator at the same index in names, so names must list the
// enumerators in declaration order. An omitted option gives the fallback, and unknown text raises
// an error listing the accepted names.
template <class E>
E namedOption(const char* function, const char* param, const ConstantPtr& value, const char* const* names, size_t count, E fallback) {
  if (!value) return fallback;
  std::string text = fnargs::stringParam(function, param, value);
  for (size_t i = 0; i < count; ++i)
    if (text == names[i]) return static_cast<E>(i);
  std::string all;
  for (size_t i = 0; i < count; ++i) all += std::string(i ? ", " : "") + "\"" + names[i] + "\"";
  throwArgument(function, std::string(function) + ": " + param + " must be one of " + all + ".");
}

// glm(ds, yColName, xColNames, [family="gaussian"], [link], [tolerance=1e-8], [maxIter=100]).
ConstantPtr glmFn(Heap*, Args& a) {
  const char* fn = "glm";
  auto [yCol, xTable] = ml::tableInput(fn, a[0], a[1], a[2]);
  Family family = namedOption(fn, "family", fnargs::optionalArg(a, 3), kFamilyNames, 5, Family::Gaussian);
  // The family has to be parsed first, since it decides the default link.
  Link link = namedOption(fn, "link", fnargs::optionalArg(a, 4), kLinkNames, 6, kCanonicalLinks[static_cast<int>(family)]);
  double tolerance = ml::positiveOr(fn, "tolerance", fnargs::optionalArg(a, 5), 1e-8);
  long long maxIter = ml::boundedCount(fn, "maxIter", fnargs::optionalArg(a, 6), 100, 1, 100000);
  ml::Features f = ml::featuresOf(fn, xTable);
  std::vector<double> yValues = allValues(fn, yCol);
  ml::Sample s = ml::completeRows(f, &yValues);
  size_t k = f.width() + 1, n = s.rows.size();
  // Keeps n - k at 1 or more, the divisor of the dispersion below. Three regressors give k = 4 and
  // need at least 5 complete rows.
  if (n <= k) throwArgument(fn, "glm: there must be more complete observations than coefficients.");
  checkResponse(fn, family, s.y);
  // With a penalty of 0, the returned information matrix is plain X' W X, whose inverse scaled by
  // the dispersion is the coefficient covariance.
  IrlsResult r = irls(fn, designOf(s.x, true), s.y, family, link, true, 0, tolerance, maxIter);
  DenseMatrix covariance;
  if (!r.information.inverse(covariance)) throwArgument(fn, "glm: the regressors are collinear.");
  // Binomial and Poisson fix the dispersion at 1. The others estimate it as the Pearson statistic
  // over n - k; for Gaussian, a residual sum of squares of 12 with n = 10 and k = 4 gives 2.
  double dispersion = 1;
  if (family == Family::Gaussian || family == Family::Gamma || family == Family::InverseGaussian) {
    double pearson = 0;
    for (size_t i = 0; i < n; ++i) pearson += (s.y[i] - r.mu[i]) * (s.y[i] - r.mu[i]) / varianceOf(family, r.mu[i]);
    dispersion = pearson / static_cast<double>(n - k);
  }
  double ymean = 0, nullDeviance = 0;
  for (double v : s.y) ymean += v / static_cast<double>(n);
  // Deviance of a model with the intercept alone, which fits the overall mean to every row.
  for (double v : s.y) nullDeviance += unitDeviance(family, v, clampMean(family, ymean));
  std::vector<double> se(k), z(k), pv(k);
  for (size_t j = 0; j < k; ++j) {
    se[j] = std::sqrt(dispersion * covariance(j, j));
    z[j] = r.beta[j] / se[j];
    // Two-sided p-value from the normal distribution for every family, including those with an
    // estimated dispersion. A z of 1.96 in either direction gives about 0.05.
    pv[j] = 2 * special::normalSurvival(std::fabs(z[j]));
  }
  std::vector<std::string> factors{"intercept"};
  factors.insert(factors.end(), f.names.begin(), f.names.end());
  ConstantPtr table = Util::createTable({"factor", "beta", "stdError", "zstat", "pvalue"},
                                        {ml::stringVector(factors), doubleVector(r.beta), doubleVector(se), doubleVector(z), doubleVector(pv)});
  ResultDict model = ml::newModel("glm");
  model.add("family", kFamilyNames[static_cast<int>(family)]).add("link", kLinkNames[static_cast<int>(link)]);
  model.add("coefficients", doubleVector(r.beta)).add("coefficientTable", table);
  model.add("deviance", r.deviance).add("nullDeviance", nullDeviance).add("dispersion", dispersion);
  model.add("observations", static_cast<double>(n)).add("iterations", static_cast<double>(r.iterations));
  model.add("converged", Util::createBool(r.converged));
  ml::addFeatureNames(model, f);
  return model.result();
}

// predict for glm: the mean response at each row.
ConstantPtr predictGlm(const ConstantPtr& model, const ConstantPtr& x) {
  std::vector<double> beta = ml::doublesField("predict", model, "coefficients");
  ConstantPtr linkName = ml::field("predict", model, "link");
  Link link = namedOption("predict", "link", linkName, kLinkNames, 6, Link::Identity);
  ml::Features f = ml::predictionFeatures("predict", model, x);
  // glm always fits an intercept, hence one coefficient more than there are features.
  if (beta.size() != f.width() + 1) throwArgument("predict", "predict: model is not a valid glm model (coefficients).");
  return ml::predictRows(f, [&](const double* row) { return nanToNull(meanOf(link, ml::linearPredictor(beta, true, row))); });
}

// logisticRegression(ds, yColName, xColNames, [intercept=true], [regularizationCoeff=1],
// [tolerance=1e-8], [maxIter=100]): Y holds two classes (any type); the second in
// sorted order is the positive one.
ConstantPtr logisticRegressionFn(Heap*, Args& a) {
  const char* fn = "logisticRegression";
  auto [yCol, xTable] = ml::tableInput(fn, a[0], a[1], a[2]);
  bool intercept = ml::boolOr(fn, "intercept", fnargs::optionalArg(a, 3), true);
  double lambda = ml::positiveOr(fn, "regularizationCoeff", fnargs::optionalArg(a, 4), 1.0, true);
  double tolerance = ml::positiveOr(fn, "tolerance", fnargs::optionalArg(a, 5), 1e-8);
  long long maxIter = ml::boundedCount(fn, "maxIter", fnargs::optionalArg(a, 6), 100, 1, 100000);
  ml::Features f = ml::featuresOf(fn, xTable);
  ml::ClassLabels labels = ml::classLabelsOf(fn, yCol);
  if (labels.count() != 2) throwArgument(fn, "logisticRegression: Y must hold exactly two classes.");
  std::vector<double> y(labels.index.size());
  // The class index 0 or 1 becomes the binomial response. A negative index marks a row without a
  // label and is turned into a null response before completeRows selects the rows.
  for (size_t i = 0; i < y.size(); ++i) y[i] = labels.index[i] < 0 ? DOUBLE_NULL : labels.index[i];
  ml::Sample s = ml::completeRows(f, &y);
  if (s.rows.empty()) throwArgument(fn, "logisticRegression: there are no complete observations.");
  // The binomial deviance is twice the log loss: a penalty of lambda/2 |w|^2 on the
  // log loss is lambda |w|^2 on the deviance.
  IrlsResult r = irls(fn, designOf(s.x, intercept), s.y, Family::Binomial, Link::Logit, intercept, lambda, tolerance, maxIter);
  ResultDict model = ml::newModel("logisticRegression");
  model.add("classes", labels.classes).add("coefficients", doubleVector(r.beta)).add("intercept", Util::createBool(intercept));
  // For responses of 0 and 1, half the deviance is the negative log-likelihood summed over rows,
  // not averaged, and without the penalty. One row with y = 1 and mu = 0.8 adds -log(0.8), about
  // 0.223.
  model.add("logLoss", r.deviance / 2).add("iterations", static_cast<double>(r.iterations)).add("converged", Util::createBool(r.converged));
  ml::addFeatureNames(model, f);
  return model.result();
}

// predict for logisticRegression: the class whose probability is at least one half.
ConstantPtr predictLogistic(const ConstantPtr& model, const ConstantPtr& x) {
  std::vector<double> beta = ml::doublesField("predict", model, "coefficients");
  ConstantPtr classes = ml::field("predict", model, "classes");
  bool intercept = ml::field("predict", model, "intercept")->getBool();
  ml::Features f = ml::predictionFeatures("predict", model, x);
  if (beta.size() != f.width() + (intercept ? 1 : 0) || classes->size() != 2 || !classes->isVector())
    throwArgument("predict", "predict: model is not a valid logisticRegression model.");
  // The logistic function is at least one half exactly when its argument is at least 0, so no
  // exponential is needed. A tie goes to class 1, the positive one.
  return ml::predictClasses(f, classes, [&](const double* row) { return ml::linearPredictor(beta, intercept, row) >= 0 ? 1 : 0; });
}

// The keys match the names that the two fitting functions pass to ml::newModel, so they should
// change together.
const ml::PredictorRegistrar predictors[] = {{"glm", predictGlm}, {"logisticRegression", predictLogistic}};

// The 3 and 7 match the three required and four optional arguments, and the listed names follow
// the positions that the functions read from their argument vector.
const FunctionRegistrar registrars[] = {
    {"glm", glmFn, 3, 7, {"ds", "yColName", "xColNames", "family", "link", "tolerance", "maxIter"}},
    {"logisticRegression", logisticRegressionFn, 3, 7,
     {"ds", "yColName", "xColNames", "intercept", "regularizationCoeff", "tolerance", "maxIter"}},
};

}  // namespace vlm::ml_glm_functions
