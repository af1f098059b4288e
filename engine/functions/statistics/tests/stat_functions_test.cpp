/*
 * Checks the statistical builtins by running short scripts and comparing their results with
 * reference values or with figures that can be worked out by hand. SetUp defines the samples x, y
 * and y10 in the session, and later scripts refer to them by name. The tests cover hypothesis
 * tests, then correlation, ranking and density functions, then risk measures, summaries and
 * outlier detection.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::stat_functions_test {

using builtin_test_support::doublesOf;
using builtin_test_support::intsOf;
constexpr double ND = DOUBLE_NULL;

// Reference values from scipy.stats, statsmodels and pandas on the same samples.
class StatBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  void SetUp() override {
    run("x = 2.1 3.4 1.9 5.6 4.2 3.3 2.8 4.9 3.7 2.5");
    // y has 12 values against 10 in x, so the two-sample tests run on unequal sizes; y10 is cut to
    // 10 for the functions that pair values.
    run("y = 1.8 2.9 2.7 4.1 3.9 3.1 2.2 4.4 3.0 2.6 3.5 4.0");
    run("y10 = y[0:10]");
  }
  // Runs the script afresh for each key, so a case that reads two figures evaluates its test
  // twice.
  double value(const std::string& script, const std::string& key) {
    return run(script)->get(Util::createString(key))->getDouble();
  }
};

TEST_F(StatBuiltins, HypothesisTests) {
  struct Case {
    std::string script, key;
    double expected, tolerance;
  };
  // A NULL second sample makes the test one-sample: the mean of x is 3.44, and the bounds 2.583
  // and 4.297 surround that mean, not its distance from 3.0. Two samples get the Welch test with
  // 15.3 degrees of freedom unless the last argument asks for equal variances. zTest here takes a
  // standard deviation of 1: 0.44 * sqrt(10) = 1.391. The four counts are tested against an equal
  // share of 25: (225 + 25 + 25 + 225) / 25 = 20. The 2 by 2 table gets no continuity correction.
  const std::vector<Case> cases = {
      {"tTest(x, NULL, 3.0)", "tValue", 1.161115590732371, 1e-12},
      {"tTest(x, NULL, 3.0)", "pValue", 0.27546416835104964, 1e-9},
      {"tTest(x, NULL, 3.0)", "lowerBound", 2.582764803456479, 1e-9},
      {"tTest(x, NULL, 3.0)", "upperBound", 4.297235196543521, 1e-9},
      {"tTest(x, y)", "tValue", 0.5768610541482485, 1e-12},
      {"tTest(x, y)", "df", 15.309572695317565, 1e-9},
      {"tTest(x, y)", "pValue", 0.5724186237110724, 1e-9},
      {"tTest(x, y)", "lowerBound", -0.6900260066418941, 1e-8},
      {"tTest(x, y, 0, 0.95, true)", "tValue", 0.5979412569874516, 1e-12},
      {"tTest(x, y, 0, 0.95, true)", "pValue", 0.5565901386802655, 1e-9},
      {"zTest(x, NULL, 3.0)", "zValue", 1.3914021704740867, 1e-12},
      {"zTest(x, NULL, 3.0)", "pValue", 0.164103506825787, 1e-9},
      {"fTest(x, y)", "fValue", 2.201021830004645, 1e-12},
      {"fTest(x, y)", "pValue", 0.21777921907014575, 1e-9},
      {"ksTest(x, y)", "ksValue", 0.21666666666666667, 1e-12},
      {"ksTest(x, y)", "pValue", 0.9599606698905148, 1e-9},
      {"shapiroTest(x)", "W", 0.9602242982843721, 1e-6},
      {"shapiroTest(x)", "pValue", 0.7884271800838027, 1e-4},
      {"shapiroTest(1.0 2.0 4.0)", "W", 0.9642857142857142, 1e-9},
      {"shapiroTest(1.0 2.0 4.0)", "pValue", 0.6368868450289689, 1e-6},
      {"shapiroTest(join(double(1..19), 20.5 30.0))", "W", 0.9605342530407457, 1e-6},
      {"shapiroTest(join(double(1..19), 20.5 30.0))", "pValue", 0.526953092885252, 1e-4},
      {"mannWhitneyUTest(x, y)", "uValue", 65, 1e-12},
      {"mannWhitneyUTest(x, y)", "pValue", 0.7666793603687381, 1e-9},
      {"anova(x, y, 3.0 3.3 2.0 4.5)", "fValue", 0.19421970029054586, 1e-10},
      {"anova(x, y, 3.0 3.3 2.0 4.5)", "pValue", 0.8248135823920439, 1e-9},
      {"chiSquareTest(10 20 30 40)", "chiSquaredValue", 20, 1e-12},
      {"chiSquareTest(10 20 30 40)", "pValue", 0.00016974243555282632, 1e-12},
      {"chiSquareTest(matrix(10 30, 20 25))", "chiSquaredValue", 3.505892255892255, 1e-10},
      {"chiSquareTest(matrix(10 30, 20 25))", "pValue", 0.06115089757606777, 1e-9},
  };
  for (const auto& c : cases) EXPECT_NEAR(value(c.script, c.key), c.expected, c.tolerance) << c.script << " " << c.key;
  // Must fail: a single value, a sample without spread, a negative count and an analysis of
  // variance with one group.
  EXPECT_NE(errorOf("tTest(1.0)"), "");
  EXPECT_NE(errorOf("shapiroTest(1.0 1.0 1.0)"), "");
  EXPECT_NE(errorOf("chiSquareTest(1 -2)"), "");
  EXPECT_NE(errorOf("anova(1.0 2.0)"), "");
}

TEST_F(StatBuiltins, CorrelationsAndSeries) {
  // There are no ties, so of the 45 pairs 38 agree in order and 7 do not: 31 / 45 = 0.6889.
  EXPECT_NEAR(run("kendall(x, y10)")->getDouble(), 0.6888888888888888, 1e-12);
  EXPECT_NEAR(run("spearmanr(x, y10)")->getDouble(), 0.8666666666666665, 1e-12);
  EXPECT_NEAR(run("spearmanr(join(x, [00F]), join(y10, [1.0]))")->getDouble(), 0.8666666666666665, 1e-12);  // incomplete pair left out
  // The measure is in nats: two labelings that split the values alike share ln 2, while
  // independent ones share 0.
  EXPECT_NEAR(run("mutualInfo(1 1 2 2, `a`a`b`b)")->getDouble(), std::log(2.0), 1e-12);
  EXPECT_NEAR(run("mutualInfo(1 1 2 2, 1 2 1 2)")->getDouble(), 0, 1e-12);
  ConstantPtr cm = run("corrMatrix(matrix(x, y10, x * 2))");
  EXPECT_NEAR(cm->getDouble(1), run("corr(x, y10)")->getDouble(), 1e-12);
  EXPECT_NEAR(cm->getDouble(2), 1, 1e-12);
  // Element 3 of the 2 by 2 result is the last diagonal entry, the variance of y10.
  EXPECT_NEAR(run("covarMatrix(matrix(x, y10))")->getDouble(3), run("var(y10)")->getDouble(), 1e-12);

  // The result starts with lag 0, so a maximum lag of 3 gives four values.
  expectDoubles("acf(x, 3)", {1, -0.184586815227, -0.133488084184, -0.187000928505});
  // Differs from acf at lag 2 (-0.133) because it is the plain correlation of the 8 overlapping
  // pairs, each side with its own mean.
  EXPECT_NEAR(run("autocorr(x, 2)")->getDouble(), -0.161760119773699, 1e-12);
  // Five of the ten values are at most 3.3, which gives 50; strict counts the four below it, and
  // mean averages the two.
  expectDoubles("percentileRank(x, 3.3)", {50});
  EXPECT_DOUBLE_EQ(run("percentileRank(x, 3.3, \"strict\")")->getDouble(), 40);
  EXPECT_DOUBLE_EQ(run("percentileRank(x, 3.3, \"mean\")")->getDouble(), 45);
  expectDoubles("quantileSeries(x, 0.0 0.5 1.0)", {1.9, 3.35, 5.6});
  // The lowest tenth, 1.9, rises to 2.1, and the top fifth, 4.9 and 5.6, drops to 4.2.
  expectDoubles("winsorize(x, [0.1, 0.2])", {2.1, 3.4, 2.1, 4.2, 4.2, 3.3, 2.8, 4.2, 3.7, 2.5});
  run("w = join(x, [00F])");
  // The variant with the exclamation mark changes w itself, and the null stays in its place.
  run("winsorize!(w, [0.1, 0.2])");
  expectDoubles("w", {2.1, 3.4, 2.1, 4.2, 4.2, 3.3, 2.8, 4.2, 3.7, 2.5, ND});

  ConstantPtr kde = run("gaussianKde(x)");
  // The default bandwidth is n^(-1/5) times the sample deviation, and 10^(-1/5) = 0.631.
  EXPECT_NEAR(kde->get(Util::createString("bandwidth"))->getDouble(), 0.6309573444801932 * run("std(x)")->getDouble(), 1e-12);
  expectDoubles("gaussianKdePredict(gaussianKde(x), 2.0 3.5 6.0)", {0.20370441957, 0.270694502522, 0.068043930306}, 1e-10);
  expectDoubles("gaussianKdePredict(gaussianKde(x, NULL, \"silverman\"), [3.5])", {0.266825592502}, 1e-10);
  // The middle edge in y, (1.8 + 4.4) / 2, meets the value 3.1 up to rounding; the expected counts
  // keep that pair in the lower bin.
  ConstantPtr h = run("histogram2d(x, y10, 2)");
  EXPECT_EQ(doublesOf(h->get(Util::createString("H"))), (std::vector<double>{7, 0, 0, 3}));
  EXPECT_EQ(doublesOf(h->get(Util::createString("xedges"))), (std::vector<double>{1.9, 3.75, 5.6}));
}

TEST_F(StatBuiltins, RiskAndSummaries) {
  run("r = [0.01, -0.02, 0.015, -0.03, 0.005, 0.02, -0.01, 0.0, -0.005, 0.012]");
  // Losses are reported as positive numbers. The 5% quantile lies at position 0.05 * 9 = 0.45
  // between -0.03 and -0.02, which is -0.0255.
  EXPECT_NEAR(run("valueAtRisk(r, \"historical\")")->getDouble(), 0.0255, 1e-12);
  EXPECT_NEAR(run("valueAtRisk(r, \"normal\")")->getDouble(), 0.026698064493314196, 1e-10);
  EXPECT_NEAR(run("condValueAtRisk(r, \"normal\")")->getDouble(), 0.03340423786746628, 1e-10);
  EXPECT_NEAR(run("condValueAtRisk(r, \"historical\")")->getDouble(), 0.03, 1e-12);  // the one return below the 5% quantile
  // Fixes the draws of the simulation below; its result still carries sampling error, hence the
  // wide 1e-3.
  run("setRandomSeed(1)");
  EXPECT_NEAR(run("valueAtRisk(r, \"monteCarlo\")")->getDouble(), 0.026698064493314196, 1e-3);
  EXPECT_GT(run("valueAtRisk(r, \"logNormal\")")->getDouble(), 0.02);
  EXPECT_NE(errorOf("valueAtRisk(r, \"guess\")"), "");

  // Prices 100 120 90 95 130 104: the worst fall is 120 -> 90 (25%), then 130 -> 104 (20%).
  EXPECT_NEAR(run("maxDrawdown(100.0 120.0 90.0 95.0 130.0 104.0)")->getDouble(), 0.25, 1e-12);
  // With false the fall is measured in price units: 120 - 90 = 30 beats 130 - 104 = 26.
  EXPECT_NEAR(run("mdd(100.0 120.0 90.0 95.0 130.0 104.0, false)")->getDouble(), 30, 1e-12);
  // The null repeats the running maximum so far, and the later fall of 20% from 130 does not raise
  // it above 0.25.
  expectDoubles("cummdd(100.0 120.0 00F 90.0 130.0 104.0)", {0, 0, 0, 0.25, 0.25, 0.25});

  ConstantPtr s = run("summary(x)");
  EXPECT_DOUBLE_EQ(s->get(Util::createString("count"))->getDouble(), 10);
  // The quartile is interpolated at position 0.25 * 9 = 2.25 of the sorted values: 2.5 + 0.25 *
  // 0.3 = 2.575.
  EXPECT_NEAR(s->get(Util::createString("25%"))->getDouble(), 2.575, 1e-12);
  EXPECT_EQ(run("summary(table(x as a, `s`s`s`s`s`s`s`s`s`s as b))")->rows(), 1);  // numeric columns only
  // size counts the null as well.
  EXPECT_DOUBLE_EQ(run("stat(join(x, [00F]))")->get(Util::createString("size"))->getDouble(), 11);
  EXPECT_NEAR(run("stat(x)")->get(Util::createString("median"))->getDouble(), 3.35, 1e-12);

  // One clear outlier among steady values.
  EXPECT_EQ(intsOf(run("exec index from esd(1.0 1.1 0.9 1.0 1.05 0.95 1.0 9.0 1.02 0.98)")), (std::vector<int>{7}));
  // With 1.2 in place of 9.0 the largest value is no longer extreme enough to be reported.
  EXPECT_EQ(run("esd(1.0 1.1 0.9 1.0 1.05 0.95 1.0 1.2 1.02 0.98)")->rows(), 0);
}

}  // namespace vlm::stat_functions_test
