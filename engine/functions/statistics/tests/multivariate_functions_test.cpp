/*
 * Checks vectorAR and manova on deterministic series that SetUp defines as script variables, which
 * the later scripts of each test read by name. Results are compared with stored reference values,
 * and manova also with figures derived in the session from cdfF and anova. Each test ends with
 * inputs that must raise an error.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::multivariate_functions_test {

// Reference values from a direct numpy evaluation (least squares by normal
// equations, the eigenvalues of E^-1 H) over reproducible pseudo-random series.
class MultivariateBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  void SetUp() override {
    // noise keeps the fractional part of a scaled sine and shifts it to [-0.5, 0.5), so the series
    // are the same on each run without a random generator.
    run("i = double(1..120); def noise(i, k) { v = sin(i * k) * 43758.5453; return v - floor(v) - 0.5 }");
    run("e1 = noise(i, 12.9898); e2 = noise(i, 78.233); x1 = 0.3 * cumsum(e1) + e2; x2 = e1 + 0.5 * e2");
    // g cycles through 0, 1, 2 and so puts 40 of the 120 rows in each group.
    run("g = (0..119) % 3");
  }
  double key(const std::string& script, const std::string& k) { return run(script)->get(Util::createString(k))->getDouble(); }
};

TEST_F(MultivariateBuiltins, VectorAutoregression) {
  run("fit = vectorAR(matrix(x1, x2), 2)");
  // Ten values: a constant and two lags of two series make five rows, for each of the two
  // equations.
  expectDoubles("fit[`coefficients]",
                {-0.03714336867005605, 0.38518002254304207, 0.10054980663165639, 0.5655248425246154, -0.0909892756001653,
                 -0.030296635244844626, -0.13517175788133956, 0.22086128868299018, 0.14194177459146567, 0.09818241114159944},
                1e-10);
  expectDoubles("fit[`sigma]", {0.12411668083201989, 0.055461510853344546, 0.055461510853344546, 0.0959859144379215}, 1e-12);
  // The criteria use the log determinant of the residual covariance divided by 118, whereas sigma
  // above divides by 118 - 5 = 113. They differ in the penalty for the ten coefficients: aic adds
  // 2 * 10 / 118, bic ln(118) * 10 / 118.
  EXPECT_NEAR(key("fit", "aic"), -4.645856284848087, 1e-10);
  EXPECT_NEAR(key("fit", "bic"), -4.411052503113708, 1e-10);
  EXPECT_NEAR(key("fit", "hqic"), -4.550519026925567, 1e-10);
  EXPECT_NEAR(key("fit", "fpe"), 0.009602279728786921, 1e-12);
  // Two lags use up the first two of the 120 rows.
  EXPECT_EQ(key("fit", "nobs"), 118);
  EXPECT_EQ(run("fit[`coefficients].rowNames()")->getString(2), "L1.y2");
  // A table names the rows by its columns; without a constant there is no const row.
  expectDoubles("vectorAR(table(x1, x2), 1, \"n\")[`coefficients]",
                {0.9359111202202682, -0.2257391241315836, 0.024418912689860024, 0.13630513751443854}, 1e-10);
  EXPECT_EQ(run("vectorAR(table(x1, x2))[`coefficients].rowNames()")->getString(1), "L1.x1");
  // x1[0:5] has five rows, so two lags leave three observations for five coefficients. matrix(x1,
  // x1) has collinear regressors, and the last entry replaces the final value by a null.
  const std::vector<std::string> bad = {"vectorAR(x1)", "vectorAR(matrix(x1, x2), 0)", "vectorAR(matrix(x1[0:5], x2[0:5]), 2)",
                                        "vectorAR(matrix(x1, x2), 1, \"ct\")", "vectorAR(matrix(x1, x1))",
                                        "vectorAR(matrix(join(x1[0:119], [00F]), x2))"};
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

TEST_F(MultivariateBuiltins, Manova) {
  run("t = manova(matrix(x2 + 0.1 * g, e2), g)");
  // Each row holds value, numDF, denDF and fValue. With the eigenvalues of E^-1 H near 0.1500 and
  // 0.0235, the values are Wilks' lambda 1 / (1.1500 * 1.0235), Pillai's trace, the
  // Hotelling-Lawley trace 0.1735 as their sum, and Roy's largest root 0.1500.
  const std::vector<std::vector<double>> expected = {
      {0.8495859531508078, 4, 232, 4.925160495659386},
      {0.15340900991677467, 4, 234, 4.859997221001736},
      {0.17351873961061287, 4, 230, 4.98866376380512},
      {0.1500206147469102, 2, 117, 8.776205962694247},
  };
  for (size_t r = 0; r < 4; ++r) {
    ConstantPtr v = run("t[" + std::to_string(r) + "]");
    EXPECT_NEAR(v->getMember(Util::createString("value"))->getDouble(), expected[r][0], 1e-10) << r;
    EXPECT_NEAR(v->getMember(Util::createString("numDF"))->getDouble(), expected[r][1], 1e-12) << r;
    EXPECT_NEAR(v->getMember(Util::createString("denDF"))->getDouble(), expected[r][2], 1e-12) << r;
    EXPECT_NEAR(v->getMember(Util::createString("fValue"))->getDouble(), expected[r][3], 1e-9) << r;
    double f = expected[r][3];
    // std::to_string keeps six decimals of the F value, so the recomputed tail probability is only
    // good for a looser tolerance than the other columns.
    EXPECT_NEAR(v->getMember(Util::createString("pValue"))->getDouble(),
                run("1 - cdfF(" + std::to_string(expected[r][1]) + ", " + std::to_string(expected[r][2]) + ", " + std::to_string(f) + ")")->getDouble(),
                1e-6) << r;
  }
  // With one variable every statistic's F is the one-way ANOVA's F.
  run("one = manova(table(x2 + 0.1 * g as y), g)");
  // Adding 0.0, 0.1 and 0.2 to the three groups repeats the 0.1 * g shift, so both calls see the
  // same data.
  double anovaF = run("anova(x2[g == 0] + 0.0, x2[g == 1] + 0.1, x2[g == 2] + 0.2)[`fValue]")->getDouble();
  for (int r = 0; r < 4; ++r) EXPECT_NEAR(run("one[" + std::to_string(r) + "]")->getMember(Util::createString("fValue"))->getDouble(), anovaF, 1e-9) << r;
  // Rejected are a single group, a group vector shorter than the data, two identical variables and
  // a plain vector.
  const std::vector<std::string> bad = {"manova(matrix(x1, x2), take(1, 120))", "manova(matrix(x1, x2), g[0:10])",
                                        "manova(matrix(x1, x1), g)", "manova(x1, g)"};
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

}  // namespace vlm::multivariate_functions_test
