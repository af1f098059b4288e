#include "engine/functions/math/special_math.h"

#include <cmath>
#include <limits>

#include <boost/math/distributions/beta.hpp>
#include <boost/math/distributions/binomial.hpp>
#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/exponential.hpp>
#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/gamma.hpp>
#include <boost/math/distributions/logistic.hpp>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/poisson.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <boost/math/distributions/uniform.hpp>
#include <boost/math/distributions/weibull.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/tools/roots.hpp>

namespace vlm::special {

namespace special_detail {
namespace bm = boost::math;
namespace policies = boost::math::policies;

// Errors become values instead of exceptions: NaN outside a function's domain,
// infinity on overflow; a discrete quantile is the smallest integer whose cdf
// reaches the probability.
using Policy = policies::policy<policies::domain_error<policies::ignore_error>, policies::pole_error<policies::ignore_error>,
                                policies::overflow_error<policies::ignore_error>,
                                policies::evaluation_error<policies::ignore_error>,
                                policies::rounding_error<policies::ignore_error>,
                                policies::discrete_quantile<policies::integer_round_up>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// cdf(d, x) on the support [lower, upper]: 0 below, 1 above, NaN for NaN.
template <class Dist>
double cdfOn(const Dist& d, double lower, double upper, double x) {
  if (std::isnan(x)) return kNaN;
  if (x <= lower) return 0;
  if (x >= upper) return 1;
  return bm::cdf(d, x);
}

// The complement of cdfOn, computed directly.
template <class Dist>
double survivalOn(const Dist& d, double lower, double upper, double x) {
  if (std::isnan(x)) return kNaN;
  if (x <= lower) return 1;
  if (x >= upper) return 0;
  return bm::cdf(bm::complement(d, x));
}

// The quantile of p on the support [lower, upper]; NaN outside [0, 1].
template <class Dist>
double quantileOn(const Dist& d, double lower, double upper, double p) {
  if (std::isnan(p) || p < 0 || p > 1) return kNaN;
  if (p == 0) return lower;
  if (p == 1) return upper;
  return bm::quantile(d, p);
}

// The quantile for upper-tail probability q = 1 - p.
template <class Dist>
double upperQuantileOn(const Dist& d, double lower, double upper, double q) {
  if (std::isnan(q) || q < 0 || q > 1) return kNaN;
  if (q == 0) return upper;
  if (q == 1) return lower;
  return bm::quantile(bm::complement(d, q));
}

// Boost picks Temme's uniform asymptotic expansion of the incomplete gamma function
// only while (x - a)^2 / a < 20 and otherwise falls back on series that go wrong for
// shapes beyond about 1e6. The expansion itself holds for every large shape wherever
// (x - a) / a is small, and beyond that the functions are 0 or 1 to double precision:
// large shapes go through it directly.
constexpr double kLargeShape = 1e6;

// The smaller tail of the gamma distribution with shape a at x: P(a, x) below the
// mean, Q(a, x) above it.
double largeShapeTail(double a, double x) {
  return bm::detail::igamma_temme_large(a, x, Policy(), static_cast<boost::integral_constant<int, 53> const*>(nullptr));
}

bool useTemme(double a, double x) { return a > kLargeShape && std::fabs(x - a) < 0.3 * a; }

// The regularized incomplete gamma functions P(a, x) and Q(a, x) = 1 - P(a, x).
double gammaP(double a, double x) {
  if (std::isnan(x)) return kNaN;
  if (x <= 0) return 0;
  if (std::isinf(x)) return 1;
  if (a > kLargeShape && !useTemme(a, x)) return x < a ? 0 : 1;
  if (useTemme(a, x)) return x < a ? largeShapeTail(a, x) : 1 - largeShapeTail(a, x);
  return bm::gamma_p(a, x, Policy());
}

double gammaQ(double a, double x) {
  if (std::isnan(x)) return kNaN;
  if (x <= 0) return 1;
  if (std::isinf(x)) return 0;
  if (a > kLargeShape && !useTemme(a, x)) return x < a ? 1 : 0;
  if (useTemme(a, x)) return x < a ? 1 - largeShapeTail(a, x) : largeShapeTail(a, x);
  return bm::gamma_q(a, x, Policy());
}

// x (> 0) made the root of cdf(x) = p to full relative precision when p is small.
// Boost's inverses stop short for probabilities far out in the lower tail (1e-100
// and below); the logarithm of the cdf against log x is close to a straight line
// there, so TOMS 748 closes in on it in a few steps.
template <class Cdf>
double polishLowerQuantile(Cdf cdf, double p, double x) {
  if (!(x > 0) || !std::isfinite(x) || p > 0.5) return x;
  double c = cdf(x);
  if (std::fabs(c - p) <= 1e-13 * p) return x;
  double logP = std::log(p);
  auto g = [&](double t) {
    double v = cdf(std::exp(t));
    return v > 0 ? std::log(v) - logP : -1e300;
  };
  double lo = std::log(x) - 1, hi = std::log(x) + 1;
  for (int i = 1; i < 100 && g(lo) > 0; ++i) lo -= 2.0 * i;
  for (int i = 1; i < 100 && g(hi) < 0; ++i) hi += 2.0 * i;
  if (g(lo) > 0 || g(hi) < 0) return x;
  std::uintmax_t iterations = 200;
  auto range = bm::tools::toms748_solve(g, lo, hi, bm::tools::eps_tolerance<double>(50), iterations, Policy());
  return std::exp(range.first + (range.second - range.first) / 2);
}

// The x where P(a, x) = p for 0 < p < 1: Boost's inverse for moderate shapes; for
// large ones (where that inverse rests on the failing series) the root of the tail
// above, bracketed around the Wilson-Hilferty approximation and closed by TOMS 748.
double gammaPInverse(double a, double p) {
  if (a <= kLargeShape) return polishLowerQuantile([&](double x) { return gammaP(a, x); }, p, bm::gamma_p_inv(a, p, Policy()));
  bool lower = p <= 0.5;
  double tail = lower ? p : 1 - p;
  auto f = [&](double x) { return (lower ? gammaP(a, x) : gammaQ(a, x)) - tail; };
  double z = bm::quantile(bm::normal_distribution<double, Policy>(), p);
  double c = 1 - 1 / (9 * a) + z / (3 * std::sqrt(a));
  double guess = a * c * c * c, step = std::sqrt(a);
  if (guess - step == guess) return guess;  // a spread below the spacing of doubles
  double lo = guess - step, hi = guess + step;
  for (int i = 0; i < 60 && (lower ? f(lo) > 0 : f(lo) < 0); ++i) lo -= step, step *= 2;
  step = std::sqrt(a);
  for (int i = 0; i < 60 && (lower ? f(hi) < 0 : f(hi) > 0); ++i) hi += step, step *= 2;
  std::uintmax_t iterations = 200;
  auto range = bm::tools::toms748_solve(f, lo, hi, bm::tools::eps_tolerance<double>(52), iterations, Policy());
  return range.first + (range.second - range.first) / 2;
}

// The smallest integer k >= 0 with cdf(k) >= p, searched from `guess`.
template <class Cdf>
double smallestIntegerReaching(Cdf cdf, double p, double guess) {
  double hi = std::max(0.0, std::ceil(guess)), step = 1;
  while (cdf(hi) < p) hi += step, step *= 2;
  double lo = hi - 1;
  step = 1;
  while (lo >= 0 && cdf(lo) >= p) hi = lo, lo -= step, step *= 2;
  lo = std::max(lo, -1.0);
  // Invariant: cdf(lo) < p <= cdf(hi) (cdf(-1) = 0).
  while (hi - lo > 1) {
    double mid = std::floor(lo + (hi - lo) / 2);
    if (mid <= lo || mid >= hi) break;  // no integer between them that a double holds
    if (cdf(mid) < p) lo = mid;
    else hi = mid;
  }
  return hi;
}

using Normal = bm::normal_distribution<double, Policy>;
using Student = bm::students_t_distribution<double, Policy>;
using FisherF = bm::fisher_f_distribution<double, Policy>;
using Beta = bm::beta_distribution<double, Policy>;
using Exponential = bm::exponential_distribution<double, Policy>;
using Logistic = bm::logistic_distribution<double, Policy>;
using Uniform = bm::uniform_distribution<double, Policy>;
using Weibull = bm::weibull_distribution<double, Policy>;
using Binomial = bm::binomial_distribution<double, Policy>;
using Poisson = bm::poisson_distribution<double, Policy>;
}  // namespace special_detail

using namespace special_detail;

double normalCdf(double x) { return cdfOn(Normal(), -kInf, kInf, x); }
double normalSurvival(double x) { return survivalOn(Normal(), -kInf, kInf, x); }
double normalQuantile(double p) { return quantileOn(Normal(), -kInf, kInf, p); }

double studentCdf(double df, double t) { return cdfOn(Student(df), -kInf, kInf, t); }
double studentSurvival(double df, double t) { return survivalOn(Student(df), -kInf, kInf, t); }
double studentQuantile(double df, double p) {
  double t = quantileOn(Student(df), -kInf, kInf, p);
  if (!(t < 0)) return t;
  return -polishLowerQuantile([&](double y) { return studentCdf(df, -y); }, p, -t);
}

// The gamma family (gamma, chi-square, Poisson) rests on gammaP, gammaQ and their
// inverse above, which hold for every shape.
double chiSquareCdf(double df, double x) { return gammaP(df / 2, x / 2); }
double chiSquareSurvival(double df, double x) { return gammaQ(df / 2, x / 2); }
double chiSquareQuantile(double df, double p) { return 2 * gammaQuantile(df / 2, 1, p); }

double fCdf(double df1, double df2, double x) { return cdfOn(FisherF(df1, df2), 0, kInf, x); }
double fSurvival(double df1, double df2, double x) { return survivalOn(FisherF(df1, df2), 0, kInf, x); }
double fQuantile(double df1, double df2, double p) {
  return polishLowerQuantile([&](double x) { return fCdf(df1, df2, x); }, p, quantileOn(FisherF(df1, df2), 0, kInf, p));
}

double betaCdf(double alpha, double beta, double x) { return cdfOn(Beta(alpha, beta), 0, 1, x); }
double betaQuantile(double alpha, double beta, double p) {
  return polishLowerQuantile([&](double x) { return betaCdf(alpha, beta, x); }, p, quantileOn(Beta(alpha, beta), 0, 1, p));
}

double gammaCdf(double k, double theta, double x) { return gammaP(k, x / theta); }

double gammaQuantile(double k, double theta, double p) {
  if (std::isnan(p) || p < 0 || p > 1) return kNaN;
  if (p == 0) return 0;
  if (p == 1) return kInf;
  return theta * gammaPInverse(k, p);
}

double exponentialCdf(double mean, double x) { return cdfOn(Exponential(1 / mean), 0, kInf, x); }
double exponentialQuantile(double mean, double p) { return quantileOn(Exponential(1 / mean), 0, kInf, p); }

double logisticCdf(double mean, double s, double x) { return cdfOn(Logistic(mean, s), -kInf, kInf, x); }
double logisticQuantile(double mean, double s, double p) { return quantileOn(Logistic(mean, s), -kInf, kInf, p); }

double uniformCdf(double lower, double upper, double x) { return cdfOn(Uniform(lower, upper), lower, upper, x); }
double uniformQuantile(double lower, double upper, double p) { return quantileOn(Uniform(lower, upper), lower, upper, p); }

double weibullCdf(double k, double lambda, double x) { return cdfOn(Weibull(k, lambda), 0, kInf, x); }
double weibullQuantile(double k, double lambda, double p) { return quantileOn(Weibull(k, lambda), 0, kInf, p); }

double binomialCdf(double trials, double p, double k) {
  if (std::isnan(k)) return kNaN;
  k = std::floor(k);
  if (k < 0) return 0;
  if (k >= trials) return 1;
  return bm::cdf(Binomial(trials, p), k);
}

double binomialQuantile(double trials, double p, double q) {
  if (std::isnan(q) || q < 0 || q > 1) return kNaN;
  if (q == 0 || p == 0) return 0;
  if (p == 1) return trials;
  return bm::quantile(Binomial(trials, p), q);
}

double poissonCdf(double mean, double k) {
  if (std::isnan(k)) return kNaN;
  k = std::floor(k);
  if (k < 0) return 0;
  return gammaQ(k + 1, mean);
}

double poissonQuantile(double mean, double q) {
  if (std::isnan(q) || q < 0 || q > 1) return kNaN;
  if (q == 0) return 0;
  if (q == 1) return kInf;
  // Boost's quantile rests on its incomplete gamma function, which fails for large
  // means: there the normal approximation starts the search.
  double guess = mean > kLargeShape ? mean + std::sqrt(mean) * normalQuantile(q) : bm::quantile(Poisson(mean), q);
  return smallestIntegerReaching([&](double k) { return poissonCdf(mean, k); }, q, guess);
}

// No library at hand has this distribution: its two theta-function series, each used
// where it converges within a few terms, give it to full precision.
double kolmogorovCdf(double x) {
  if (std::isnan(x)) return kNaN;
  if (x <= 0) return 0;
  if (x >= 1) return 1 - kolmogorovSurvival(x);
  // The Jacobi theta form converges fast for small x.
  double sum = 0, f = M_PI * M_PI / (8 * x * x);
  for (int k = 1; k < 200; k += 2) {
    double term = std::exp(-k * k * f);
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return std::sqrt(2 * M_PI) / x * sum;
}

double kolmogorovSurvival(double x) {
  if (std::isnan(x)) return kNaN;
  if (x < 1) return 1 - kolmogorovCdf(x);
  // 2 sum (-1)^(k-1) exp(-2 k^2 x^2): alternating, each term far below the last.
  double sum = 0;
  for (int k = 1; k < 200; ++k) {
    double term = std::exp(-2.0 * k * k * x * x);
    sum += k % 2 ? term : -term;
    if (term < 1e-17 * sum) break;
  }
  return 2 * sum;
}

}  // namespace vlm::special
