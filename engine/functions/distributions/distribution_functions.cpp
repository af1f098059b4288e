// Builtin probability distributions: cdfX(parameters..., X) gives P(D <= X) and
// invX(parameters..., P) the smallest x with P(D <= x) >= P, element-wise over a
// scalar, vector or matrix. Parameters are scalars checked once; null elements and
// probabilities outside [0, 1] give null.
#include <cmath>
#include <limits>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"

namespace vlm::distribution_functions {

using namespace breadth;
using Args = std::vector<ConstantPtr>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// The incomplete gamma and beta functions behind these distributions keep their full
// accuracy for shape parameters up to this size; beyond it their series stop short of
// convergence, so larger shapes are refused rather than answered inexactly.
constexpr double kMaxShape = 1e7;

double shapeParam(const char* name, const char* param, const ConstantPtr& value) {
  double v = positiveParam(name, param, value);
  if (v > kMaxShape) fnargs::throwArgument(name, std::string(name) + ": " + param + " must be at most 1e7.");
  return v;
}

// The quantile of a continuous distribution with support [lower, upper].
template <class Cdf>
ConstantPtr inverseOf(const char* name, const ConstantPtr& p, double lower, double upper, Cdf cdf) {
  return mapToDouble(name, p, [&](double q) { return special::invertIncreasing(cdf, q, lower, upper); });
}

// The smallest integer k in [0, upper] with cdf(k) >= p for a discrete distribution.
template <class Cdf>
double discreteQuantile(double p, double upper, Cdf cdf) {
  if (std::isnan(p) || p < 0 || p > 1) return std::nan("");
  if (p == 1 && std::isinf(upper)) return kInf;
  double lo = 0, hi = 1;
  while (hi < upper && cdf(hi) < p) hi = std::min(upper, hi * 2);
  if (cdf(lo) >= p) return 0;
  // Invariant: cdf(lo) < p <= cdf(hi).
  while (hi - lo > 1) {
    double mid = std::floor((lo + hi) / 2);
    if (mid <= lo || mid >= hi) break;  // no integer between them that a double can hold
    if (cdf(mid) < p) lo = mid;
    else hi = mid;
  }
  return hi;
}

// ---- normal, logistic, uniform, exponential, Weibull -------------------------------------
ConstantPtr cdfNormalFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("cdfNormal", "mean", a[0]), sd = positiveParam("cdfNormal", "stdev", a[1]);
  return mapToDouble("cdfNormal", a[2], [=](double x) { return special::normalCdf((x - mean) / sd); });
}

ConstantPtr invNormalFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("invNormal", "mean", a[0]), sd = positiveParam("invNormal", "stdev", a[1]);
  return mapToDouble("invNormal", a[2], [=](double p) { return mean + sd * special::normalQuantile(p); });
}

ConstantPtr cdfLogisticFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("cdfLogistic", "mean", a[0]), s = positiveParam("cdfLogistic", "scale", a[1]);
  return mapToDouble("cdfLogistic", a[2], [=](double x) { return 1 / (1 + std::exp(-(x - mean) / s)); });
}

ConstantPtr invLogisticFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("invLogistic", "mean", a[0]), s = positiveParam("invLogistic", "scale", a[1]);
  return mapToDouble("invLogistic", a[2], [=](double p) {
    return p < 0 || p > 1 ? std::nan("") : mean + s * std::log(p / (1 - p));
  });
}

// The bounds of a uniform distribution: lower < upper.
std::pair<double, double> uniformBounds(const char* name, Args& a) {
  double lo = fnargs::doubleParam(name, "lower", a[0]), hi = fnargs::doubleParam(name, "upper", a[1]);
  if (isNullValue(lo) || isNullValue(hi) || !(lo < hi)) fnargs::throwArgument(name, "lower must be less than upper.");
  return {lo, hi};
}

ConstantPtr cdfUniformFn(Heap*, Args& a) {
  auto [lo, hi] = uniformBounds("cdfUniform", a);
  return mapToDouble("cdfUniform", a[2], [=](double x) { return x <= lo ? 0.0 : x >= hi ? 1.0 : (x - lo) / (hi - lo); });
}

ConstantPtr invUniformFn(Heap*, Args& a) {
  auto [lo, hi] = uniformBounds("invUniform", a);
  return mapToDouble("invUniform", a[2], [=](double p) { return p < 0 || p > 1 ? std::nan("") : lo + p * (hi - lo); });
}

ConstantPtr cdfExpFn(Heap*, Args& a) {
  double mean = positiveParam("cdfExp", "mean", a[0]);
  return mapToDouble("cdfExp", a[1], [=](double x) { return x <= 0 ? 0.0 : -std::expm1(-x / mean); });
}

ConstantPtr invExpFn(Heap*, Args& a) {
  double mean = positiveParam("invExp", "mean", a[0]);
  return mapToDouble("invExp", a[1], [=](double p) { return p < 0 || p > 1 ? std::nan("") : -mean * std::log1p(-p); });
}

// Weibull with shape alpha and scale beta: 1 - exp(-(x / beta)^alpha).
ConstantPtr cdfWeibullFn(Heap*, Args& a) {
  double k = positiveParam("cdfWeibull", "alpha", a[0]), lambda = positiveParam("cdfWeibull", "beta", a[1]);
  return mapToDouble("cdfWeibull", a[2], [=](double x) { return x <= 0 ? 0.0 : -std::expm1(-std::pow(x / lambda, k)); });
}

ConstantPtr invWeibullFn(Heap*, Args& a) {
  double k = positiveParam("invWeibull", "alpha", a[0]), lambda = positiveParam("invWeibull", "beta", a[1]);
  return mapToDouble("invWeibull", a[2], [=](double p) {
    return p < 0 || p > 1 ? std::nan("") : lambda * std::pow(-std::log1p(-p), 1 / k);
  });
}

// ---- beta, gamma, chi-square, Student's t, F -----------------------------------------------
ConstantPtr cdfBetaFn(Heap*, Args& a) {
  double al = shapeParam("cdfBeta", "alpha", a[0]), be = shapeParam("cdfBeta", "beta", a[1]);
  return mapToDouble("cdfBeta", a[2], [=](double x) { return x <= 0 ? 0.0 : x >= 1 ? 1.0 : special::incompleteBeta(al, be, x); });
}

ConstantPtr invBetaFn(Heap*, Args& a) {
  double al = shapeParam("invBeta", "alpha", a[0]), be = shapeParam("invBeta", "beta", a[1]);
  return inverseOf("invBeta", a[2], 0, 1, [=](double x) { return special::incompleteBeta(al, be, x); });
}

// Gamma with shape k and scale theta.
ConstantPtr cdfGammaFn(Heap*, Args& a) {
  double k = shapeParam("cdfGamma", "shape", a[0]), theta = positiveParam("cdfGamma", "scale", a[1]);
  return mapToDouble("cdfGamma", a[2], [=](double x) { return x <= 0 ? 0.0 : special::incompleteGammaP(k, x / theta); });
}

ConstantPtr invGammaFn(Heap*, Args& a) {
  double k = shapeParam("invGamma", "shape", a[0]), theta = positiveParam("invGamma", "scale", a[1]);
  return inverseOf("invGamma", a[2], 0, kInf, [=](double x) { return special::incompleteGammaP(k, x / theta); });
}

ConstantPtr cdfChiSquareFn(Heap*, Args& a) {
  double df = shapeParam("cdfChiSquare", "df", a[0]);
  return mapToDouble("cdfChiSquare", a[1], [=](double x) { return special::chiSquareCdf(df, x); });
}

ConstantPtr invChiSquareFn(Heap*, Args& a) {
  double df = shapeParam("invChiSquare", "df", a[0]);
  return inverseOf("invChiSquare", a[1], 0, kInf, [=](double x) { return special::chiSquareCdf(df, x); });
}

ConstantPtr cdfStudentFn(Heap*, Args& a) {
  double df = positiveParam("cdfStudent", "df", a[0]);
  return mapToDouble("cdfStudent", a[1], [=](double t) { return special::studentCdf(df, t); });
}

ConstantPtr invStudentFn(Heap*, Args& a) {
  double df = positiveParam("invStudent", "df", a[0]);
  return inverseOf("invStudent", a[1], -kInf, kInf, [=](double t) { return special::studentCdf(df, t); });
}

ConstantPtr cdfFFn(Heap*, Args& a) {
  double d1 = shapeParam("cdfF", "numeratorDF", a[0]), d2 = shapeParam("cdfF", "denominatorDF", a[1]);
  return mapToDouble("cdfF", a[2], [=](double x) { return special::fCdf(d1, d2, x); });
}

ConstantPtr invFFn(Heap*, Args& a) {
  double d1 = shapeParam("invF", "numeratorDF", a[0]), d2 = shapeParam("invF", "denominatorDF", a[1]);
  return inverseOf("invF", a[2], 0, kInf, [=](double x) { return special::fCdf(d1, d2, x); });
}

ConstantPtr cdfKolmogorovFn(Heap*, Args& a) {
  return mapToDouble("cdfKolmogorov", a[0], [](double x) { return special::kolmogorovCdf(x); });
}

// ---- discrete: binomial, Poisson, Zipf -------------------------------------------------------
double binomialCdf(double n, double p, double k) {
  k = std::floor(k);
  if (k < 0) return 0;
  if (k >= n) return 1;
  if (p == 0) return 1;
  if (p == 1) return 0;
  return special::incompleteBeta(n - k, k + 1, 1 - p);
}

ConstantPtr cdfBinomialFn(Heap*, Args& a) {
  double n = static_cast<double>(countParam("cdfBinomial", "trials", a[0], 0));
  double p = probabilityParam("cdfBinomial", "p", a[1]);
  return mapToDouble("cdfBinomial", a[2], [=](double k) { return binomialCdf(n, p, k); });
}

ConstantPtr invBinomialFn(Heap*, Args& a) {
  double n = static_cast<double>(countParam("invBinomial", "trials", a[0], 0));
  double p = probabilityParam("invBinomial", "p", a[1]);
  return mapToDouble("invBinomial", a[2], [=](double q) { return discreteQuantile(q, n, [=](double k) { return binomialCdf(n, p, k); }); });
}

double poissonCdf(double mean, double k) {
  k = std::floor(k);
  return k < 0 ? 0.0 : special::incompleteGammaQ(k + 1, mean);
}

ConstantPtr cdfPoissonFn(Heap*, Args& a) {
  double mean = shapeParam("cdfPoisson", "mean", a[0]);
  return mapToDouble("cdfPoisson", a[1], [=](double k) { return poissonCdf(mean, k); });
}

ConstantPtr invPoissonFn(Heap*, Args& a) {
  double mean = shapeParam("invPoisson", "mean", a[0]);
  return mapToDouble("invPoisson", a[1], [=](double q) { return discreteQuantile(q, kInf, [=](double k) { return poissonCdf(mean, k); }); });
}

// Zipf over 1..n with exponent s: P(K <= k) = H(k, s) / H(n, s).
ConstantPtr cdfZipfFn(Heap*, Args& a) {
  long long n = countParam("cdfZipf", "num", a[0], 1);
  if (n > 100000000) fnargs::throwArgument("cdfZipf", "num must not exceed 100000000.");
  double s = positiveParam("cdfZipf", "exponent", a[1], true);
  std::vector<double> harmonic(static_cast<size_t>(n) + 1, 0.0);
  for (long long k = 1; k <= n; ++k) harmonic[k] = harmonic[k - 1] + std::pow(static_cast<double>(k), -s);
  return mapToDouble("cdfZipf", a[2], [&](double k) {
    if (k < 1) return 0.0;
    if (k >= static_cast<double>(n)) return 1.0;
    return harmonic[static_cast<size_t>(k)] / harmonic[n];
  });
}

const FunctionRegistrar registrars[] = {
    {"cdfBeta", cdfBetaFn, 3, 3, {"alpha", "beta", "X"}},
    {"cdfBinomial", cdfBinomialFn, 3, 3, {"trials", "p", "X"}},
    {"cdfChiSquare", cdfChiSquareFn, 2, 2, {"df", "X"}},
    {"cdfExp", cdfExpFn, 2, 2, {"mean", "X"}},
    {"cdfF", cdfFFn, 3, 3, {"numeratorDF", "denominatorDF", "X"}},
    {"cdfGamma", cdfGammaFn, 3, 3, {"shape", "scale", "X"}},
    {"cdfKolmogorov", cdfKolmogorovFn, 1, 1, {"X"}},
    {"cdfLogistic", cdfLogisticFn, 3, 3, {"mean", "scale", "X"}},
    {"cdfNormal", cdfNormalFn, 3, 3, {"mean", "stdev", "X"}},
    {"cdfPoisson", cdfPoissonFn, 2, 2, {"mean", "X"}},
    {"cdfStudent", cdfStudentFn, 2, 2, {"df", "X"}},
    {"cdfUniform", cdfUniformFn, 3, 3, {"lower", "upper", "X"}},
    {"cdfWeibull", cdfWeibullFn, 3, 3, {"alpha", "beta", "X"}},
    {"cdfZipf", cdfZipfFn, 3, 3, {"num", "exponent", "X"}},
    {"invBeta", invBetaFn, 3, 3, {"alpha", "beta", "X"}},
    {"invBinomial", invBinomialFn, 3, 3, {"trials", "p", "X"}},
    {"invChiSquare", invChiSquareFn, 2, 2, {"df", "X"}},
    {"invExp", invExpFn, 2, 2, {"mean", "X"}},
    {"invF", invFFn, 3, 3, {"numeratorDF", "denominatorDF", "X"}},
    {"invGamma", invGammaFn, 3, 3, {"shape", "scale", "X"}},
    {"invLogistic", invLogisticFn, 3, 3, {"mean", "scale", "X"}},
    {"invNormal", invNormalFn, 3, 3, {"mean", "stdev", "X"}},
    {"invPoisson", invPoissonFn, 2, 2, {"mean", "X"}},
    {"invStudent", invStudentFn, 2, 2, {"df", "X"}},
    {"invUniform", invUniformFn, 3, 3, {"lower", "upper", "X"}},
    {"invWeibull", invWeibullFn, 3, 3, {"alpha", "beta", "X"}},
};

}  // namespace vlm::distribution_functions
