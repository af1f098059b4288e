// Builtin GARCH(1,1) volatility model fitted by Gaussian maximum likelihood:
//   r[t] = mu + e[t],  e[t] = s[t] z[t],  s2[t] = omega + alpha e[t-1]^2 + beta s2[t-1].
// The variance before the sample (the backcast) is the exponentially weighted mean
// (factor 0.94, the first 75 values) of the squared demeaned returns, as the common
// econometrics packages start the recursion. The likelihood is maximised over
// parameters that keep omega > 0, alpha, beta >= 0 and alpha + beta < 1.
#include <algorithm>
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/optimisation/nelder_mead.h"
#include "engine/functions/registry.h"

namespace vlm::garch_functions {

using namespace breadth;
using fnargs::throwArgument;
using Args = std::vector<ConstantPtr>;

struct GarchData {
  std::vector<double> r;
  double backcast = 0;
  bool withMean = true;
};

// mu, omega, alpha, beta in model units.
struct GarchParams {
  double mu, omega, alpha, beta;
};

// The log-likelihood, with the conditional variances in `variance` when given.
double logLikelihood(const GarchData& d, const GarchParams& p, std::vector<double>* variance = nullptr) {
  double ll = 0, prevE2 = d.backcast, prevS2 = d.backcast;
  const double log2pi = std::log(2 * M_PI);
  for (size_t t = 0; t < d.r.size(); ++t) {
    double s2 = p.omega + p.alpha * prevE2 + p.beta * prevS2;
    if (!(s2 > 0)) return -INFINITY;
    double e = d.r[t] - (d.withMean ? p.mu : 0);
    ll -= 0.5 * (log2pi + std::log(s2) + e * e / s2);
    if (variance) (*variance)[t] = s2;
    prevE2 = e * e, prevS2 = s2;
  }
  return ll;
}

double logistic(double v) { return 1 / (1 + std::exp(-v)); }

// garch(X, [meanModel="constant"]): dictionary of mu (constant mean only), omega,
// alpha, beta, logLikelihood, aic, bic, stdErrors (a dictionary, from the inverse
// of the numerical Hessian of the likelihood; null where it is not positive
// definite), conditionalVolatility and converged.
ConstantPtr garchFn(Heap*, Args& a) {
  const char* name = "garch";
  if (!a[0]->isVector() || a[0]->isMatrix()) throwArgument(name, "garch: X must be a numeric vector.");
  GarchData d;
  d.r = allValues(name, a[0]);
  for (double v : d.r)
    if (isNullValue(v)) throwArgument(name, "garch: X must not contain nulls.");
  ConstantPtr meanArg = givenArg(a, 1);
  std::string mean = meanArg ? fnargs::stringParam(name, "meanModel", meanArg) : "constant";
  if (mean != "constant" && mean != "zero") throwArgument(name, "garch: meanModel must be constant or zero.");
  d.withMean = mean == "constant";
  size_t n = d.r.size();
  if (n < 10) throwArgument(name, "garch: X needs at least 10 values.");
  double avg = 0, var = 0;
  for (double v : d.r) avg += v / static_cast<double>(n);
  for (double v : d.r) var += (v - avg) * (v - avg) / static_cast<double>(n);
  if (!(var > 0) || *std::max_element(d.r.begin(), d.r.end()) == *std::min_element(d.r.begin(), d.r.end()))
    throwArgument(name, "garch: X has no variance.");
  double centre = d.withMean ? avg : 0, weightSum = 0, w = 1;
  for (size_t t = 0; t < std::min<size_t>(75, n); ++t, w *= 0.94) {
    double e = d.r[t] - centre;
    d.backcast += w * e * e, weightSum += w;
  }
  d.backcast /= weightSum;

  // Search space: mu = avg + sd * m, omega = var * exp(u), persistence
  // alpha + beta = logistic(c), alpha's share of it = logistic(s).
  double sd = std::sqrt(var);
  auto toParams = [&](const std::vector<double>& x) {
    double persistence = logistic(x[2]), share = logistic(x[3]);
    return GarchParams{d.withMean ? avg + sd * x[0] : 0, var * std::exp(x[1]), persistence * share, persistence * (1 - share)};
  };
  auto objective = [&](const std::vector<double>& x) { return -logLikelihood(d, toParams(x)); };
  std::vector<double> start = {0, std::log(0.05), std::log(0.95 / 0.05), std::log((0.05 / 0.95) / (0.9 / 0.95))};
  optimize::SimplexResult fit = optimize::nelderMead(objective, start, {0.1, 0.5, 0.5, 0.5}, 4000, 1e-12, 4);
  GarchParams p = toParams(fit.x);
  std::vector<double> variance(n);
  double ll = logLikelihood(d, p, &variance);

  // Standard errors from the Hessian of the likelihood in model units.
  std::vector<double> theta = {p.mu, p.omega, p.alpha, p.beta};
  size_t k = d.withMean ? 4 : 3, off = d.withMean ? 0 : 1;
  auto llAt = [&](const std::vector<double>& t) { return logLikelihood(d, {t[0], t[1], t[2], t[3]}); };
  std::vector<double> h(4);
  for (size_t i = 0; i < 4; ++i) h[i] = 1e-4 * std::max(std::fabs(theta[i]), i == 0 ? 1e-4 * sd : 1e-6 * (i == 1 ? var : 1));
  DenseMatrix hess(k, k), cov;
  for (size_t i = 0; i < k; ++i)
    for (size_t j = i; j < k; ++j) {
      size_t pi = i + off, pj = j + off;
      auto shifted = [&](double si, double sj) {
        std::vector<double> t = theta;
        t[pi] += si * h[pi], t[pj] += sj * h[pj];
        return llAt(t);
      };
      double v = (shifted(1, 1) - shifted(1, -1) - shifted(-1, 1) + shifted(-1, -1)) / (4 * h[pi] * h[pj]);
      hess(i, j) = hess(j, i) = -v;
    }
  std::vector<double> se(4, NAN);
  DenseMatrix lower;
  if (hess.choleskyLower(lower) && hess.inverse(cov))
    for (size_t i = 0; i < k; ++i) se[i + off] = std::sqrt(cov(i, i));

  static const char* const kNames[] = {"mu", "omega", "alpha", "beta"};
  ResultDict errors;
  ResultDict out;
  for (size_t i = off; i < 4; ++i) {
    out.add(kNames[i], theta[i]);
    errors.add(kNames[i], se[i]);
  }
  std::vector<double> vol(n);
  for (size_t t = 0; t < n; ++t) vol[t] = std::sqrt(variance[t]);
  double kk = static_cast<double>(k), nn = static_cast<double>(n);
  return out.add("logLikelihood", ll)
      .add("aic", -2 * ll + 2 * kk)
      .add("bic", -2 * ll + kk * std::log(nn))
      .add("stdErrors", errors.result())
      .add("conditionalVolatility", doubleVector(vol))
      .add("converged", Util::createBool(fit.converged))
      .result();
}

const FunctionRegistrar registrars[] = {
    {"garch", garchFn, 1, 2, {"X", "meanModel"}},
};

}  // namespace vlm::garch_functions
