// The probability distributions behind the distribution builtins and the
// statistical tests: distribution functions (cdf), their complements (survival,
// 1 - cdf computed without cancellation) and quantiles. Boost.Math does the work;
// its headers stay in special_math.cpp. Plain doubles: parameters are checked by
// the callers; an argument outside a function's domain (a probability outside
// [0, 1], NaN) gives NaN, which callers turn into null.
//
// Below its support a cdf is 0 and above it 1; the quantile of 0 is the lower end
// of the support and of 1 the upper end (either may be infinite). The quantile of a
// discrete distribution is the smallest integer k with cdf(k) >= p.
#pragma once

namespace vlm::special {

// Normal with mean 0 and standard deviation 1.
double normalCdf(double x);
double normalSurvival(double x);
double normalQuantile(double p);

// Student's t with df > 0 degrees of freedom.
double studentCdf(double df, double t);
double studentSurvival(double df, double t);
double studentQuantile(double df, double p);

// Chi-square with df > 0 degrees of freedom.
double chiSquareCdf(double df, double x);
double chiSquareSurvival(double df, double x);
double chiSquareQuantile(double df, double p);

// F with df1, df2 > 0 degrees of freedom.
double fCdf(double df1, double df2, double x);
double fSurvival(double df1, double df2, double x);
double fQuantile(double df1, double df2, double p);

// Beta with shapes alpha, beta > 0 on [0, 1].
double betaCdf(double alpha, double beta, double x);
double betaQuantile(double alpha, double beta, double p);

// Gamma with shape k > 0 and scale theta > 0.
double gammaCdf(double k, double theta, double x);
double gammaQuantile(double k, double theta, double p);

// Exponential with the given mean > 0.
double exponentialCdf(double mean, double x);
double exponentialQuantile(double mean, double p);

// Logistic with location mean and scale s > 0.
double logisticCdf(double mean, double s, double x);
double logisticQuantile(double mean, double s, double p);

// Uniform on [lower, upper], lower < upper.
double uniformCdf(double lower, double upper, double x);
double uniformQuantile(double lower, double upper, double p);

// Weibull with shape k > 0 and scale lambda > 0.
double weibullCdf(double k, double lambda, double x);
double weibullQuantile(double k, double lambda, double p);

// Binomial with `trials` trials (a whole number >= 0) of success probability p in [0, 1].
double binomialCdf(double trials, double p, double k);
double binomialQuantile(double trials, double p, double q);

// Poisson with mean > 0.
double poissonCdf(double mean, double k);
double poissonQuantile(double mean, double q);

// The limiting distribution of sqrt(n) times the Kolmogorov-Smirnov statistic.
double kolmogorovCdf(double x);
double kolmogorovSurvival(double x);

}  // namespace vlm::special
