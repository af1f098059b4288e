/*
 * Checks the adfuller and coint script builtins against stored reference numbers on deterministic
 * series. Setup defines the series as script variables before each test body; the tests then
 * evaluate short scripts over them and read single entries of the returned dictionary. Regression
 * statistics are compared within 1e-8, p-values and critical values within 1e-12, lags and row
 * counts exactly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::unit_root_functions_test {

// Reference values from an independent numpy implementation of the statsmodels
// procedure (lag search on the common sample, then the chosen lag on its own sample)
// over reproducible pseudo-random series: frac(sin(i * k) * 43758.5453) - 0.5.
class UnitRootBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  void SetUp() override {
    run("i = double(1..100); def noise(i, k) { v = sin(i * k) * 43758.5453; return v - floor(v) - 0.5 }");
    // rw is a random walk, while st mixes two neighbouring noise values and so is stationary.
    // nullFill matters because adfuller refuses a series with a null.
    run("e = noise(i, 12.9898); u = noise(i, 78.233); rw = cumsum(e); st = e + 0.5 * nullFill(prev(e), 0.0)");
    // y0 follows rw up to the noise u, so the pair is cointegrated; y2 sums separate noise.
    run("y0 = 2 * rw + u; y2 = cumsum(u)");
  }
  double key(const std::string& script, const std::string& k) { return run(script)->get(Util::createString(k))->getDouble(); }
};

TEST_F(UnitRootBuiltins, AugmentedDickeyFuller) {
  struct Case {
    std::string script;
    double stat, usedLag, nobs, icBest;
  };
  // With 100 values the default search reaches lag 12, and nobs is 100 - 1 - usedLag: 98 for one
  // lag, 97 for two. Under t-stat, icBest is the absolute t value of the last lag tried.
  const std::vector<Case> cases = {
      {"adfuller(rw)", 0.16519114263010967, 1, 98, 24.197749275000167},
      {"adfuller(rw, NULL, \"ct\")", -1.7697285036413966, 1, 98, 20.828927348092403},
      {"adfuller(st)", -3.8249998267403793, 2, 97, 25.994177913584842},
      {"adfuller(rw, NULL, \"c\", \"BIC\")", 0.16519114263010967, 1, 98, 31.595473630963916},
      {"adfuller(st, NULL, \"ctt\", \"t-stat\")", -6.107002618575326, 1, 98, 2.31495715072306},
      {"adfuller(rw, NULL, \"c\", \"t-stat\")", 0.16519114263010967, 1, 98, 2.136318536245767},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(key(c.script, "adfStat"), c.stat, 1e-8) << c.script;
    EXPECT_EQ(key(c.script, "usedLag"), c.usedLag) << c.script;
    EXPECT_EQ(key(c.script, "nobs"), c.nobs) << c.script;
    EXPECT_NEAR(key(c.script, "icBest"), c.icBest, 1e-8) << c.script;
  }
  // A fixed lag skips the search and reports no criterion.
  EXPECT_NEAR(key("adfuller(rw, 3, \"n\", \"None\")", "adfStat"), 0.3152096021007196, 1e-8);
  EXPECT_EQ(run("size(adfuller(rw, 3, \"n\", \"None\"))")->getInt(), 5);
  // MacKinnon p-values and finite-sample critical values.
  EXPECT_NEAR(key("adfuller(rw)", "pValue"), 0.9702402865254574, 1e-12);
  EXPECT_NEAR(key("adfuller(st)", "pValue"), 0.0026616447827803036, 1e-12);
  EXPECT_NEAR(key("adfuller(rw)[`criticalValues]", "1%"), -3.49890976060145, 1e-12);
  // From nobs = 98: -2.86154 - 2.8903/98 - 4.234/98^2 - 40.04/98^3 = -2.891516.
  EXPECT_NEAR(key("adfuller(rw)[`criticalValues]", "5%"), -2.891516256916761, 1e-12);
}

TEST_F(UnitRootBuiltins, EngleGranger) {
  EXPECT_NEAR(key("coint(y0, rw)", "tStat"), -10.322398225565683, 1e-8);
  EXPECT_NEAR(key("coint(y0, rw)", "pValue"), 0, 1e-12);
  EXPECT_NEAR(key("coint(y0, rw, \"ct\")", "tStat"), -10.326985960084912, 1e-8);
  EXPECT_NEAR(key("coint(y2, rw)", "tStat"), -2.0709370754448635, 1e-8);
  EXPECT_NEAR(key("coint(y2, rw)", "pValue"), 0.491564181417784, 1e-12);
  EXPECT_NEAR(key("coint(y2, rw)[`criticalValues]", "5%"), -3.398544335271911, 1e-12);
  // Perfectly collinear series cannot be tested: the statistic is -inf, p-value 0.
  EXPECT_EQ(key("coint(2 * rw + 1, rw)", "pValue"), 0);
}

TEST_F(UnitRootBuiltins, BadInput) {
  // maxLag 60 exceeds the limit of 100/2 - 1 - 1 = 48. The constant series duplicates the constant
  // column, which makes the regression singular.
  const std::vector<std::string> bad = {
      "adfuller(1.0 2.0 3.0)",           "adfuller([1.0, NULL, 2.0, 3.0, 4.0, 5.0])", "adfuller(rw, 60)",
      "adfuller(rw, NULL, \"x\")",       "adfuller(rw, NULL, \"c\", \"HQIC\")",         "adfuller(matrix(rw, rw))",
      "coint(y0, rw[0:50])",             "coint(y0, rw, \"ctt\")",                      "adfuller(`a`b`c`d`e)",
      "adfuller(take(1.0, 100))",
  };
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

}  // namespace vlm::unit_root_functions_test
