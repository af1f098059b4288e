/*
 * Checks the garch builtin against simulated returns whose true parameters are known. simulate
 * builds a path, call fits it, member reads single figures from the resulting dictionary, and
 * logLikelihood recomputes the objective at the fitted point. That recomputation has to start from
 * the same backcast as the builtin, or the two likelihoods would not agree to 1e-6.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"

namespace vlm::garch_functions_test {

using builtin_test_support::call;
using builtin_test_support::doubles;

// A GARCH(1,1) path with normal shocks.
std::vector<double> simulate(size_t n, double mu, double omega, double alpha, double beta, unsigned seed) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> z;
  std::vector<double> r(n);
  // Starts from the long-run variance, which needs alpha + beta < 1: 0.1 / (1 - 0.1 - 0.8) = 1.
  // With e = 0 the first step then gives 0.1 + 0.8 * 1 = 0.9.
  double s2 = omega / (1 - alpha - beta), e = 0;
  for (size_t t = 0; t < n; ++t) {
    s2 = omega + alpha * e * e + beta * s2;
    e = std::sqrt(s2) * z(gen);
    r[t] = mu + e;
  }
  return r;
}

// The Gaussian GARCH(1,1) log-likelihood with the exponentially weighted backcast,
// written out independently of the builtin.
double logLikelihood(const std::vector<double>& r, double mu, double omega, double alpha, double beta) {
  double avg = 0;
  for (double v : r) avg += v / r.size();
  double bc = 0, ws = 0, w = 1;
  // Deviations are taken from the sample mean, not from mu, so the backcast stays fixed when a
  // caller shifts mu. Dividing by ws keeps the weights normalised for series shorter than 75.
  for (size_t t = 0; t < 75 && t < r.size(); ++t, w *= 0.94) bc += w * (r[t] - avg) * (r[t] - avg), ws += w;
  bc /= ws;
  // The backcast stands in for both the squared shock and the variance before the first return, so
  // the first variance is omega + (alpha + beta) * bc.
  double e2 = bc, s2 = bc, ll = 0;
  for (double v : r) {
    s2 = omega + alpha * e2 + beta * s2;
    double e = v - mu;
    ll += -0.5 * (std::log(2 * M_PI) + std::log(s2) + e * e / s2);
    e2 = e * e;
  }
  return ll;
}

double member(const ConstantPtr& dict, const std::string& key) { return dict->getMember(Util::createString(key))->getDouble(); }

TEST(GarchBuiltin, RecoversTheModelAndMaximisesTheLikelihood) {
  std::vector<double> r = simulate(20000, 0.05, 0.1, 0.1, 0.8, 7);
  ConstantPtr fit = call("garch", {doubles(r)});
  double mu = member(fit, "mu"), omega = member(fit, "omega"), alpha = member(fit, "alpha"), beta = member(fit, "beta");
  EXPECT_NEAR(mu, 0.05, 0.02);
  EXPECT_NEAR(omega, 0.1, 0.04);
  EXPECT_NEAR(alpha, 0.1, 0.02);
  EXPECT_NEAR(beta, 0.8, 0.05);
  EXPECT_TRUE(fit->getMember(Util::createString("converged"))->getBool());
  double ll = logLikelihood(r, mu, omega, alpha, beta);
  EXPECT_NEAR(member(fit, "logLikelihood"), ll, 1e-6);
  // AIC adds 2 per estimated parameter, and mu, omega, alpha and beta make 8.
  EXPECT_NEAR(member(fit, "aic"), -2 * ll + 8, 1e-6);
  // No nearby parameters do better.
  for (double step : {1e-3, -1e-3}) {
    EXPECT_LE(logLikelihood(r, mu + step, omega, alpha, beta), ll + 1e-7);
    // Omega moves by a factor, about 0.1 to 0.1001, while the other parameters move by an absolute
    // 0.001.
    EXPECT_LE(logLikelihood(r, mu, omega * (1 + step), alpha, beta), ll + 1e-7);
    EXPECT_LE(logLikelihood(r, mu, omega, alpha + step, beta), ll + 1e-7);
    EXPECT_LE(logLikelihood(r, mu, omega, alpha, beta + step), ll + 1e-7);
  }
  // Standard errors are positive and the truth lies within a few of them.
  ConstantPtr se = fit->getMember(Util::createString("stdErrors"));
  EXPECT_GT(member(se, "alpha"), 0);
  EXPECT_LT(std::fabs(alpha - 0.1), 4 * member(se, "alpha"));
  EXPECT_LT(std::fabs(beta - 0.8), 4 * member(se, "beta"));
  EXPECT_EQ(fit->getMember(Util::createString("conditionalVolatility"))->size(), 20000);
}

TEST(GarchBuiltin, ScaleAndMeanModels) {
  // Returns in per cent and as fractions give the same model, rescaled.
  std::vector<double> r = simulate(2000, 0.0, 2e-5, 0.08, 0.9, 11), scaled = r;
  for (double& v : scaled) v *= 100;
  ConstantPtr small = call("garch", {doubles(r), Util::createString("zero")});
  ConstantPtr big = call("garch", {doubles(scaled), Util::createString("zero")});
  // The zero-mean model reports mu as null, not as 0.
  EXPECT_TRUE(small->getMember(Util::createString("mu"))->isNull());
  EXPECT_NEAR(member(big, "alpha"), member(small, "alpha"), 2e-3);
  EXPECT_NEAR(member(big, "beta"), member(small, "beta"), 2e-3);
  // Omega is in squared return units, so returns times 100 multiply it by 1e4; alpha and beta have
  // no unit and stay the same.
  EXPECT_NEAR(member(big, "omega") / 1e4, member(small, "omega"), 0.02 * member(small, "omega"));
}

TEST(GarchBuiltin, BadInput) {
  // The rejected inputs are a series without variance, a null inside the series, too few values
  // and an unknown mean model.
  std::vector<double> constant(50, 1.0), withNull = simulate(50, 0, 0.1, 0.1, 0.8, 3);
  withNull[10] = DOUBLE_NULL;
  EXPECT_ANY_THROW(call("garch", {doubles(constant)}));
  EXPECT_ANY_THROW(call("garch", {doubles(withNull)}));
  EXPECT_ANY_THROW(call("garch", {doubles({1, 2, 3})}));
  EXPECT_ANY_THROW(call("garch", {doubles(simulate(50, 0, 0.1, 0.1, 0.8, 3)), Util::createString("ar")}));
}

}  // namespace vlm::garch_functions_test
