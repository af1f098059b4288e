/*
 * Exercises the distribution and random builtins by name through the shared call helper, so
 * registration and argument checks are covered along with the mathematics. The CDFs and quantiles
 * are compared with reference numbers and then with each other by round trips, followed by nulls,
 * range ends and bad parameters. The random builtins are judged by sample statistics against loose
 * bounds. Those tests set a seed first, because the generator is shared by the whole process and
 * its state would otherwise depend on what ran before.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"

namespace vlm::distribution_functions_test {

using namespace builtin_test_support;
// The engine's null double, an ordinary value that compares equal to itself, so tests can match it
// with ==.
constexpr double ND = DOUBLE_NULL;

// Wraps a double as a scalar argument; distribution parameters are passed this way even where a
// count is expected, as for trials.
ConstantPtr num(double v) { return Util::createDouble(v); }

// Compares element by element; what names the builtin in failure messages.
void expectClose(const std::vector<double>& got, const std::vector<double>& expected, const std::string& what) {
  // A fatal check, because the loop indexes both vectors by the same position.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    // Nulls and infinities need exact equality, since the difference of two equal infinities is
    // NaN and no tolerance would accept it. For the rest, the absolute 6e-9 covers the rounding of
    // references printed to 8 decimals, at most 5e-9, and the relative part covers larger values:
    // an expected 0.1 allows 1.6e-8.
    if (expected[i] == ND || std::isinf(expected[i])) EXPECT_EQ(got[i], expected[i]) << what << " at " << i;
    else EXPECT_NEAR(got[i], expected[i], 1e-7 * std::fabs(expected[i]) + 6e-9) << what << " at " << i;
  }
}

// Reference values from scipy.stats (cdf / ppf) with the same parameters, printed to 8 decimals.
TEST(DistributionBuiltins, MatchReferenceValues) {
  // One call: params go in as scalars in registered order, then x as the final vector argument. An
  // empty params suits cdfKolmogorov, which takes only the values.
  struct Case {
    const char* name;
    std::vector<double> params;
    std::vector<double> x;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
      {"cdfNormal", {1, 2}, {-1.5, 0, 2.3}, {0.10564977, 0.30853754, 0.74215389}},
      {"invNormal", {1, 2}, {0.001, 0.5, 0.975}, {-5.18046461, 1, 4.91992797}},
      {"cdfBeta", {2.5, 1.5}, {0.2, 0.7}, {0.03372872, 0.58431215}},
      {"invBeta", {2.5, 1.5}, {0.1, 0.9}, {0.31528968, 0.89846267}},
      {"cdfBinomial", {10, 0.3}, {0, 3, 10}, {0.02824752, 0.64961072, 1}},
      {"invBinomial", {10, 0.3}, {0.05, 0.5, 0.99}, {1, 3, 7}},
      {"cdfChiSquare", {3}, {0.5, 3.84, 10}, {0.08110859, 0.72073238, 0.98143386}},
      {"invChiSquare", {3}, {0.05, 0.95}, {0.35184632, 7.8147279}},
      {"cdfF", {4, 9}, {0.5, 2.5}, {0.26301013, 0.88328506}},
      {"invF", {4, 9}, {0.1, 0.95}, {0.25408629, 3.63308851}},
      {"cdfGamma", {2.5, 1.5}, {0.5, 4}, {0.01525212, 0.62343236}},
      {"invGamma", {2.5, 1.5}, {0.2, 0.99}, {1.75690073, 11.31470435}},
      {"cdfKolmogorov", {}, {0.3, 0.8, 1.36, 2}, {9.30580133e-06, 0.455857588, 0.950514123, 0.999329075}},
      {"cdfPoisson", {3.5}, {0, 2, 7}, {0.03019738, 0.3208472, 0.97326108}},
      {"invPoisson", {3.5}, {0.01, 0.5, 0.999}, {0, 3, 11}},
      {"cdfStudent", {5}, {-2.5, 0.3, 1.8}, {0.02724505, 0.61187548, 0.93412121}},
      {"invStudent", {5}, {0.025, 0.9}, {-2.57058184, 1.47588405}},
      {"cdfWeibull", {1.7, 1.3}, {0.5, 2}, {0.17883883, 0.87506019}},
      {"invWeibull", {1.7, 1.3}, {0.3}, {0.70888256}},
      {"cdfLogistic", {1, 2}, {0.5}, {0.4378235}},
      {"cdfZipf", {10, 1.2}, {1, 3}, {0.40523345, 0.69005413}},
      {"cdfExp", {3}, {2}, {0.48658288}},
      {"invExp", {3}, {0.7}, {3.61191841}},
      {"cdfUniform", {1, 3}, {0, 1.5, 4}, {0, 0.25, 1}},
      {"invUniform", {1, 3}, {0.25}, {1.5}},
  };
  for (const auto& c : cases) {
    std::vector<ConstantPtr> args;
    for (double p : c.params) args.push_back(num(p));
    args.push_back(doubles(c.x));
    expectClose(doublesOf(call(c.name, args)), c.expected, c.name);
  }
}

// Feeds p through the quantile function and the result straight into the CDF, which needs no
// outside reference. Only continuous distributions qualify: a discrete quantile jumps to a whole
// number, so for binomial(10, 0.3) p = 0.5 gives 3 and comes back as 0.6496.
TEST(DistributionBuiltins, InversesUndoTheDistributionFunctions) {
  const std::vector<std::pair<const char*, std::vector<double>>> pairs = {
      {"Normal", {0.3, 1.7}}, {"Beta", {0.5, 3}}, {"ChiSquare", {7}}, {"F", {3, 20}}, {"Gamma", {0.7, 2}},
      {"Student", {1.5}}, {"Weibull", {0.8, 2}}, {"Logistic", {-1, 0.5}}, {"Exp", {0.2}}, {"Uniform", {-2, 5}},
  };
  // Includes values near both ends, where quantile functions are hardest to compute accurately.
  std::vector<double> ps = {1e-6, 0.01, 0.3, 0.5, 0.77, 0.999};
  for (const auto& [dist, params] : pairs) {
    std::vector<ConstantPtr> inv, cdf;
    // Both calls take the same leading parameters; only the last argument differs.
    for (double p : params) inv.push_back(num(p)), cdf.push_back(num(p));
    inv.push_back(doubles(ps));
    cdf.push_back(call(std::string("inv") + dist, inv));
    std::vector<double> back = doublesOf(call(std::string("cdf") + dist, cdf));
    for (size_t i = 0; i < ps.size(); ++i) EXPECT_NEAR(back[i], ps[i], 1e-9 + 1e-8 * ps[i]) << dist << " p=" << ps[i];
  }
}

TEST(DistributionBuiltins, NullsShapesAndBadParameters) {
  // Nulls and probabilities outside [0, 1] give null; the ends give the support's ends.
  expectClose(doublesOf(call("invNormal", {num(0), num(1), doubles({ND, -0.1, 1.5, 0.5})})), {ND, ND, ND, 0}, "invNormal");
  // Compared exactly, because the normal distribution is unbounded and both ends are infinite.
  EXPECT_EQ(doublesOf(call("invNormal", {num(0), num(1), doubles({0, 1})})),
            (std::vector<double>{-INFINITY, INFINITY}));
  // Chi-square starts at 0, so only its upper end is infinite.
  expectClose(doublesOf(call("invChiSquare", {num(2), doubles({0, 1})})), {0, INFINITY}, "invChiSquare ends");
  // A count below 0 has probability 0, the null stays null, and k equal to the number of trials
  // gives 1.
  expectClose(doublesOf(call("cdfBinomial", {num(5), num(0.5), doubles({-1, ND, 5})})), {0, ND, 1}, "cdfBinomial");
  // A scalar gives a scalar; an empty vector gives an empty vector.
  ConstantPtr scalar = call("cdfNormal", {num(0), num(1), num(0)});
  EXPECT_TRUE(scalar->isScalar());
  EXPECT_DOUBLE_EQ(scalar->getDouble(), 0.5);
  EXPECT_EQ(call("cdfStudent", {num(3), doubles({})})->size(), 0);
  // Parameters outside their domain are errors naming the function.
  EXPECT_THROW(call("cdfNormal", {num(0), num(0), num(1)}), IllegalArgumentException);
  EXPECT_THROW(call("cdfBinomial", {num(5), num(1.5), num(1)}), IllegalArgumentException);
  EXPECT_THROW(call("cdfUniform", {num(3), num(1), num(1)}), IllegalArgumentException);
  EXPECT_THROW(call("invStudent", {num(-1), num(0.5)}), IllegalArgumentException);
  // Text in place of numbers has to raise the same exception type as a parameter outside its
  // domain.
  EXPECT_THROW(call("cdfExp", {num(1), texts({"a"})}), IllegalArgumentException);
}

TEST(RandomBuiltins, SeedMakesDrawsReproducibleAndDrawsFollowTheirDistributions) {
  call("setRandomSeed", {Util::createInt(42)});
  std::vector<double> first = doublesOf(call("randNormal", {num(1), num(2), Util::createInt(20000)}));
  call("setRandomSeed", {Util::createInt(42)});
  std::vector<double> again = doublesOf(call("randNormal", {num(1), num(2), Util::createInt(20000)}));
  // Exact equality of all 20000 values: the same seed must give the same sequence, not just
  // similar statistics.
  EXPECT_EQ(first, again);
  double mean = 0, var = 0;
  for (double v : first) mean += v / first.size();
  for (double v : first) var += (v - mean) * (v - mean) / (first.size() - 1);
  // The standard error of the mean is 2 / sqrt(20000) = 0.014 and that of the variance about 0.04,
  // so the bounds sit more than three standard errors out.
  EXPECT_NEAR(mean, 1, 0.05);
  EXPECT_NEAR(var, 4, 0.15);

  // A generator with its parameters and its theoretical mean, for example 2 / (2 + 6) = 0.25 for
  // beta and 3 * 2 = 6 for gamma. These draws continue the sequence seeded above.
  struct Moment {
    const char* name;
    std::vector<double> params;
    double mean;
  };
  for (const Moment& m : std::vector<Moment>{{"randBeta", {2, 6}, 0.25}, {"randGamma", {3, 2}, 6}, {"randExp", {0.5}, 0.5},
                                             {"randPoisson", {4}, 4}, {"randBinomial", {10, 0.3}, 3}, {"randUniform", {2, 4}, 3},
                                             {"randChiSquare", {5}, 5}, {"randLogistic", {1, 1}, 1}, {"randWeibull", {1, 2}, 2}}) {
    std::vector<ConstantPtr> args;
    for (double p : m.params) args.push_back(num(p));
    args.push_back(Util::createInt(20000));
    std::vector<double> v = doublesOf(call(m.name, args));
    ASSERT_EQ(v.size(), 20000u) << m.name;
    double s = 0;
    for (double x : v) s += x;
    // Allows 5% of the mean but never less than 0.05, so small means such as beta's 0.25 are not
    // held to an unreachable bound.
    EXPECT_NEAR(s / v.size(), m.mean, 0.05 * std::max(1.0, m.mean)) << m.name;
  }
}

TEST(RandomBuiltins, ChoiceShuffleAndSample) {
  call("setRandomSeed", {Util::createInt(7)});
  VectorPtr x = ints({1, 2, 3, 4, 5, 6});
  std::vector<int> shuffled = intsOf(call("shuffle", {x}));
  std::vector<int> sorted = shuffled;
  // Sorting removes the order, so the check proves that no element was lost or repeated without
  // relying on a particular permutation.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(intsOf(x), (std::vector<int>{1, 2, 3, 4, 5, 6}));  // shuffle leaves X alone
  // From here on x is reordered, but it still holds 1 to 6, so the sampling checks below stay
  // valid.
  call("shuffle!", {x});
  std::vector<int> inPlace = intsOf(x);
  std::sort(inPlace.begin(), inPlace.end());
  EXPECT_EQ(inPlace, sorted);

  std::vector<int> picked = intsOf(call("sample", {x, Util::createInt(4)}));
  ASSERT_EQ(picked.size(), 4u);
  std::sort(picked.begin(), picked.end());
  EXPECT_EQ(std::adjacent_find(picked.begin(), picked.end()), picked.end());  // without replacement
  // 0.5 is read as a fraction: half of 6 elements is 3.
  EXPECT_EQ(call("sample", {x, num(0.5)})->size(), 3);
  // One more than the vector holds, which drawing without replacement cannot supply.
  EXPECT_THROW(call("sample", {x, Util::createInt(7)}), IllegalArgumentException);

  // rand of an integer draws in [0, n); of a vector draws its elements.
  for (int v : intsOf(call("rand", {Util::createInt(3), Util::createInt(500)}))) EXPECT_TRUE(v >= 0 && v < 3);
  for (int v : intsOf(call("rand", {ints({5, 9}), Util::createInt(50)}))) EXPECT_TRUE(v == 5 || v == 9);
  std::vector<int> weighted = intsOf(call("randDiscrete", {ints({1, 2}), doubles({0, 1}), Util::createInt(50)}));
  // The first element has weight 0, so all 50 draws must be the second.
  EXPECT_EQ(std::count(weighted.begin(), weighted.end(), 2), 50);
  EXPECT_THROW(call("randDiscrete", {ints({1, 2}), doubles({-1, 1}), Util::createInt(5)}), IllegalArgumentException);
  // A negative count is refused by the length check, not treated as empty.
  EXPECT_THROW(call("rand", {Util::createInt(3), Util::createInt(-1)}), IllegalArgumentException);
}

TEST(RandomBuiltins, MultivariateNormalHasTheGivenCovariance) {
  call("setRandomSeed", {Util::createInt(3)});
  // Symmetric, so the order in which reshape fills the matrix makes no difference.
  VectorPtr cov = doubles({1, 0.8, 0.8, 2});
  cov->reshape(2, 2);
  ConstantPtr draws = call("randMultivariateNormal", {doubles({1, -1}), cov, Util::createInt(40000)});
  ASSERT_EQ(draws->rows(), 40000);
  ASSERT_EQ(draws->columns(), 2);
  std::vector<double> all = doublesOf(draws);
  double ma = 0, mb = 0, cab = 0, vb = 0;
  size_t n = 40000;
  // The values come out column by column: the first n belong to the first variable, the next n to
  // the second.
  for (size_t i = 0; i < n; ++i) ma += all[i] / n, mb += all[n + i] / n;
  // Needs the finished means, hence a second pass. cab estimates the covariance of the two
  // variables and vb the variance of the second.
  for (size_t i = 0; i < n; ++i) cab += (all[i] - ma) * (all[n + i] - mb) / n, vb += (all[n + i] - mb) * (all[n + i] - mb) / n;
  EXPECT_NEAR(ma, 1, 0.03);
  EXPECT_NEAR(mb, -1, 0.03);
  EXPECT_NEAR(cab, 0.8, 0.05);
  EXPECT_NEAR(vb, 2, 0.06);
  // Symmetric but not positive definite: the determinant is 1 - 4 = -3, so the Cholesky factoring
  // fails and the call must throw.
  VectorPtr notPd = doubles({1, 2, 2, 1});
  notPd->reshape(2, 2);
  EXPECT_THROW(call("randMultivariateNormal", {doubles({0, 0}), notPd, Util::createInt(3)}), IllegalArgumentException);
}

}  // namespace vlm::distribution_functions_test
