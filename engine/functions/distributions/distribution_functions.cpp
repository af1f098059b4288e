// Builtin probability distributions: cdfX(parameters..., X) gives P(D <= X) and
// invX(parameters..., P) the smallest x with P(D <= x) >= P, element-wise over a
// scalar, vector or matrix. Parameters are scalars checked once; null elements and
// probabilities outside [0, 1] give null.
#include <cmath>

#include "engine/functions/support/breadth_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/math/special_math.h"

namespace vlm::distribution_functions {

using namespace breadth;
using Args = std::vector<ConstantPtr>;

// Boost's incomplete beta function, behind the beta, F and binomial distributions,
// loses accuracy when both of its shapes pass about 1e13 and stops converging further
// out: such shape pairs are refused.
constexpr double kMaxBetaShapes = 1e13;

// Two shape parameters of the beta family, positive and not both beyond kMaxBetaShapes.
std::pair<double, double> betaShapes(const char* name, const char* first, const ConstantPtr& a, const char* second,
                                     const ConstantPtr& b) {
  // Each value is checked alone first, so the pair test below only sees values that passed as
  // positive.
  double x = positiveParam(name, first, a), y = positiveParam(name, second, b);
  // One large shape is accepted as long as the other is not: 2e13 with 3 passes, 2e13 with 3e13
  // throws. The F distribution passes its degrees of freedom here, although its beta shapes are
  // half of them, so for F the limit takes effect at shapes of 5e12.
  if (x > kMaxBetaShapes && y > kMaxBetaShapes)
    fnargs::throwArgument(name, std::string(name) + ": " + first + " and " + second + " must not both exceed 1e13.");
  return {x, y};
}

// Reads the trial count of a binomial distribution as a double. The binomial CDF at k is an
// incomplete beta function with shapes k + 1 and n - k, so capping n at kMaxBetaShapes keeps both
// shapes from being beyond the limit at once. Counts up to 1e13 lie below 2^53 and convert to
// double exactly.
double trialsParam(const char* name, const ConstantPtr& value) {
  double n = static_cast<double>(countParam(name, "trials", value, 0));
  if (n > kMaxBetaShapes) fnargs::throwArgument(name, std::string(name) + ": trials must be at most 1e13.");
  return n;
}

// ---- normal, logistic, uniform, exponential, Weibull -------------------------------------
ConstantPtr cdfNormalFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("cdfNormal", "mean", a[0]), sd = positiveParam("cdfNormal", "stdev", a[1]);
  // Standardises x first: with mean 1 and stdev 2, x = -1.5 becomes -1.25 and gives 0.10565.
  return mapToDouble("cdfNormal", a[2], [=](double x) { return special::normalCdf((x - mean) / sd); });
}

ConstantPtr invNormalFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("invNormal", "mean", a[0]), sd = positiveParam("invNormal", "stdev", a[1]);
  // Scales the standard quantile back: p = 0.975 has quantile 1.95996, so mean 1 and stdev 2 give
  // 4.91993. As sd is positive, the infinite quantiles at p = 0 and p = 1 keep their signs.
  return mapToDouble("invNormal", a[2], [=](double p) { return mean + sd * special::normalQuantile(p); });
}

ConstantPtr cdfLogisticFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("cdfLogistic", "mean", a[0]), s = positiveParam("cdfLogistic", "scale", a[1]);
  // With mean 1 and scale 2, x = 0.5 standardises to -0.25 and gives 1 / (1 + e^0.25) = 0.43782.
  return mapToDouble("cdfLogistic", a[2], [=](double x) { return special::logisticCdf(mean, s, x); });
}

ConstantPtr invLogisticFn(Heap*, Args& a) {
  double mean = fnargs::doubleParam("invLogistic", "mean", a[0]), s = positiveParam("invLogistic", "scale", a[1]);
  // The quantile is mean + s * ln(p / (1 - p)), so p = 0.5 gives the mean itself.
  return mapToDouble("invLogistic", a[2], [=](double p) { return special::logisticQuantile(mean, s, p); });
}

// The bounds of a uniform distribution: lower < upper.
std::pair<double, double> uniformBounds(const char* name, Args& a) {
  double lo = fnargs::doubleParam(name, "lower", a[0]), hi = fnargs::doubleParam(name, "upper", a[1]);
  // Nulls are tested on their own because the null double is an ordinary comparable value that
  // could satisfy lo < hi. Writing the comparison negated also refuses NaN and equal bounds.
  if (isNullValue(lo) || isNullValue(hi) || !(lo < hi)) fnargs::throwArgument(name, "lower must be less than upper.");
  return {lo, hi};
}

ConstantPtr cdfUniformFn(Heap*, Args& a) {
  auto [lo, hi] = uniformBounds("cdfUniform", a);
  // For bounds 1 and 3, x = 1.5 gives 0.25; an x below the lower bound gives 0 and one above the
  // upper bound gives 1.
  return mapToDouble("cdfUniform", a[2], [lo = lo, hi = hi](double x) { return special::uniformCdf(lo, hi, x); });
}

ConstantPtr invUniformFn(Heap*, Args& a) {
  auto [lo, hi] = uniformBounds("invUniform", a);
  // Linear between the bounds: p = 0.25 over 1 to 3 gives 1 + 0.25 * 2 = 1.5.
  return mapToDouble("invUniform", a[2], [lo = lo, hi = hi](double p) { return special::uniformQuantile(lo, hi, p); });
}

ConstantPtr cdfExpFn(Heap*, Args& a) {
  double mean = positiveParam("cdfExp", "mean", a[0]);
  // The parameter is the mean, not the rate: mean 3 and x = 2 give 1 - exp(-2/3) = 0.48658.
  return mapToDouble("cdfExp", a[1], [=](double x) { return special::exponentialCdf(mean, x); });
}

ConstantPtr invExpFn(Heap*, Args& a) {
  double mean = positiveParam("invExp", "mean", a[0]);
  // Computes -mean * ln(1 - p): mean 3 and p = 0.7 give 3.61192.
  return mapToDouble("invExp", a[1], [=](double p) { return special::exponentialQuantile(mean, p); });
}

// Weibull with shape alpha and scale beta: 1 - exp(-(x / beta)^alpha).
ConstantPtr cdfWeibullFn(Heap*, Args& a) {
  double k = positiveParam("cdfWeibull", "alpha", a[0]), lambda = positiveParam("cdfWeibull", "beta", a[1]);
  return mapToDouble("cdfWeibull", a[2], [=](double x) { return special::weibullCdf(k, lambda, x); });
}

ConstantPtr invWeibullFn(Heap*, Args& a) {
  double k = positiveParam("invWeibull", "alpha", a[0]), lambda = positiveParam("invWeibull", "beta", a[1]);
  // Solves the CDF for x as beta * (-ln(1 - p))^(1 / alpha): alpha 1.7, beta 1.3 and p = 0.3 give
  // 0.70888.
  return mapToDouble("invWeibull", a[2], [=](double p) { return special::weibullQuantile(k, lambda, p); });
}

// ---- beta, gamma, chi-square, Student's t, F -----------------------------------------------
ConstantPtr cdfBetaFn(Heap*, Args& a) {
  // The pair check replaces two separate positiveParam calls, so a new builtin built on the
  // incomplete beta function should go through it too.
  auto [al, be] = betaShapes("cdfBeta", "alpha", a[0], "beta", a[1]);
  return mapToDouble("cdfBeta", a[2], [=](double x) { return special::betaCdf(al, be, x); });
}

ConstantPtr invBetaFn(Heap*, Args& a) {
  auto [al, be] = betaShapes("invBeta", "alpha", a[0], "beta", a[1]);
  return mapToDouble("invBeta", a[2], [=](double p) { return special::betaQuantile(al, be, p); });
}

// Gamma with shape k and scale theta.
ConstantPtr cdfGammaFn(Heap*, Args& a) {
  double k = positiveParam("cdfGamma", "shape", a[0]), theta = positiveParam("cdfGamma", "scale", a[1]);
  // theta is a scale, not a rate, so the distribution has mean k * theta; swapping the conventions
  // would invert the effect of the second argument.
  return mapToDouble("cdfGamma", a[2], [=](double x) { return special::gammaCdf(k, theta, x); });
}

ConstantPtr invGammaFn(Heap*, Args& a) {
  double k = positiveParam("invGamma", "shape", a[0]), theta = positiveParam("invGamma", "scale", a[1]);
  return mapToDouble("invGamma", a[2], [=](double p) { return special::gammaQuantile(k, theta, p); });
}

ConstantPtr cdfChiSquareFn(Heap*, Args& a) {
  // Degrees of freedom are read as a positive real number, so fractional values are accepted. The
  // distribution equals a gamma with shape df / 2 and scale 2.
  double df = positiveParam("cdfChiSquare", "df", a[0]);
  return mapToDouble("cdfChiSquare", a[1], [=](double x) { return special::chiSquareCdf(df, x); });
}

ConstantPtr invChiSquareFn(Heap*, Args& a) {
  double df = positiveParam("invChiSquare", "df", a[0]);
  return mapToDouble("invChiSquare", a[1], [=](double p) { return special::chiSquareQuantile(df, p); });
}

ConstantPtr cdfStudentFn(Heap*, Args& a) {
  double df = positiveParam("cdfStudent", "df", a[0]);
  return mapToDouble("cdfStudent", a[1], [=](double t) { return special::studentCdf(df, t); });
}

ConstantPtr invStudentFn(Heap*, Args& a) {
  double df = positiveParam("invStudent", "df", a[0]);
  // The t distribution is symmetric around 0, so p and 1 - p give quantiles of opposite sign: for
  // 5 degrees of freedom p = 0.025 gives -2.57058.
  return mapToDouble("invStudent", a[1], [=](double p) { return special::studentQuantile(df, p); });
}

ConstantPtr cdfFFn(Heap*, Args& a) {
  // The order matters: the numerator's degrees of freedom come first, and exchanging the two
  // describes the reciprocal of the variable.
  auto [d1, d2] = betaShapes("cdfF", "numeratorDF", a[0], "denominatorDF", a[1]);
  return mapToDouble("cdfF", a[2], [=](double x) { return special::fCdf(d1, d2, x); });
}

ConstantPtr invFFn(Heap*, Args& a) {
  auto [d1, d2] = betaShapes("invF", "numeratorDF", a[0], "denominatorDF", a[1]);
  return mapToDouble("invF", a[2], [=](double p) { return special::fQuantile(d1, d2, p); });
}

// Has no parameters, so the values are argument 0. They are points of the limiting distribution,
// where 1.36 gives about 0.95; any scaling by a sample size is up to the caller.
ConstantPtr cdfKolmogorovFn(Heap*, Args& a) {
  return mapToDouble("cdfKolmogorov", a[0], [](double x) { return special::kolmogorovCdf(x); });
}

// ---- discrete: binomial, Poisson, Zipf -------------------------------------------------------
ConstantPtr cdfBinomialFn(Heap*, Args& a) {
  double n = trialsParam("cdfBinomial", a[0]);
  double p = probabilityParam("cdfBinomial", "p", a[1]);
  // For 10 trials with p = 0.3, k = 0 gives 0.7^10 = 0.02825; a k below 0 gives 0 and k = n gives
  // 1.
  return mapToDouble("cdfBinomial", a[2], [=](double k) { return special::binomialCdf(n, p, k); });
}

ConstantPtr invBinomialFn(Heap*, Args& a) {
  double n = trialsParam("invBinomial", a[0]);
  double p = probabilityParam("invBinomial", "p", a[1]);
  // Gives the smallest count whose CDF reaches q. For 10 trials with p = 0.3, q = 0.5 gives 3,
  // because the CDF is 0.3828 at 2 and 0.6496 at 3.
  return mapToDouble("invBinomial", a[2], [=](double q) { return special::binomialQuantile(n, p, q); });
}

ConstantPtr cdfPoissonFn(Heap*, Args& a) {
  double mean = positiveParam("cdfPoisson", "mean", a[0]);
  // The chance of at most k events: mean 3.5 and k = 0 give e^-3.5 = 0.03020.
  return mapToDouble("cdfPoisson", a[1], [=](double k) { return special::poissonCdf(mean, k); });
}

ConstantPtr invPoissonFn(Heap*, Args& a) {
  double mean = positiveParam("invPoisson", "mean", a[0]);
  // A q at or below the probability of zero events gives 0: with mean 3.5 that probability is
  // 0.0302, so q = 0.01 gives 0.
  return mapToDouble("invPoisson", a[1], [=](double q) { return special::poissonQuantile(mean, q); });
}

// Zipf over 1..n with exponent s: P(K <= k) = H(k, s) / H(n, s).
ConstantPtr cdfZipfFn(Heap*, Args& a) {
  long long n = countParam("cdfZipf", "num", a[0], 1);
  // The table below takes 8 bytes per value of num, about 800 MB at this limit, so the check has
  // to come before the allocation.
  if (n > 100000000) fnargs::throwArgument("cdfZipf", "num must not exceed 100000000.");
  double s = positiveParam("cdfZipf", "exponent", a[1], true);
  std::vector<double> harmonic(static_cast<size_t>(n) + 1, 0.0);
  // Running sums of k^-s with entry 0 left at 0, so each element of X costs one lookup instead of
  // a fresh sum.
  for (long long k = 1; k <= n; ++k) harmonic[k] = harmonic[k - 1] + std::pow(static_cast<double>(k), -s);
  // Capturing by reference avoids copying the table; it relies on the lambda being used only
  // during this call.
  return mapToDouble("cdfZipf", a[2], [&](double k) {
    if (k < 1) return 0.0;
    // Both range checks come before the cast to an index, which keeps the index within 1 .. n - 1.
    // Converting truncates, so 2.7 reads the entry of 2, as a step function should. With num 10
    // and exponent 1.2, k = 1 gives 1 / H(10) = 0.40523.
    if (k >= static_cast<double>(n)) return 1.0;
    return harmonic[static_cast<size_t>(k)] / harmonic[n];
  });
}

// Each entry gives the name, the function, the least and the most arguments, and the parameter
// names. The functions index their arguments without looking at the count, so these numbers must
// cover the highest index used. The last argument of the inverses is also called X, though it
// holds probabilities.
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
