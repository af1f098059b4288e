// Special functions behind the probability distributions and the statistical tests:
// regularized incomplete beta and gamma functions, the normal distribution, and a
// bracketing inverse for monotone distribution functions. Plain doubles; arguments
// outside a function's domain give NaN (callers turn it into null).
#pragma once

#include <functional>

namespace vlm::special {

// Standard normal distribution function and its inverse (p in (0, 1)).
double normalCdf(double x);
double normalQuantile(double p);

// Regularized incomplete beta function I_x(a, b), a, b > 0, x in [0, 1].
double incompleteBeta(double a, double b, double x);
// Regularized lower incomplete gamma function P(a, x), a > 0, x >= 0, and its
// complement Q(a, x) = 1 - P(a, x) computed without cancellation.
double incompleteGammaP(double a, double x);
double incompleteGammaQ(double a, double x);

// Distribution functions used by several callers.
double studentCdf(double df, double t);
double chiSquareCdf(double df, double x);
double fCdf(double df1, double df2, double x);
// The limiting distribution of sqrt(n) times the Kolmogorov-Smirnov statistic.
double kolmogorovCdf(double x);

// The x in [lower, upper] (either may be infinite) where the increasing function
// cdf reaches p, found by bisection to full double precision.
double invertIncreasing(const std::function<double(double)>& cdf, double p, double lower, double upper);

}  // namespace vlm::special
