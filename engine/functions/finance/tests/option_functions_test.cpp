#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::option_functions_test {

constexpr double ND = DOUBLE_NULL;

class OptionBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  double key(const std::string& script, const std::string& k) { return run(script)->get(Util::createString(k))->getDouble(); }
};

// Closed-form values worked out with the normal distribution in Python; American
// values from an independent numpy binomial tree of the same size.
TEST_F(OptionBuiltins, EuropeanPricesAndGreeks) {
  struct Case {
    std::string args;
    std::vector<double> expected;  // price, delta, gamma, vega, theta, rho
  };
  const std::vector<Case> cases = {
      {"100, 100, 1, 0.05, 0, 0.2, true",
       {10.450583572185565, 0.6368306511756191, 0.018762017345846895, 37.52403469169379, -6.414027546438197, 53.232481545376345}},
      {"100, 110, 0.5, 0.03, 0.02, 0.25, false",
       {12.91085527444423, -0.6570602459283437, 0.020435395969858557, 25.544244962323194, -5.341675336419128, -39.3084399336393}},
  };
  const char* keys[] = {"price", "delta", "gamma", "vega", "theta", "rho"};
  for (const auto& c : cases)
    for (size_t k = 0; k < 6; ++k)
      EXPECT_NEAR(key("vanillaOption(" + c.args + ", \"European\", NULL, true)", keys[k]), c.expected[k], 1e-9) << c.args << keys[k];
  // Put-call parity; vectors price one option per element, nulls give null.
  expectDoubles("vanillaOption(100, 100, 1, 0.05, 0, 0.2) - vanillaOption(100, 100, 1, 0.05, 0, 0.2, false)", {100 - 100 * std::exp(-0.05)});
  expectDoubles("vanillaOption([100, NULL, 100], 100, 1, 0.05, 0, 0.2, [true, true, false])", {10.450583572185565, ND, 5.573526022256971});
}

TEST_F(OptionBuiltins, AmericanOnABinomialTree) {
  expectDoubles("vanillaOption(100, 100, 1, 0.05, 0, 0.2, false, \"American\")", {6.088810110703039}, 1e-9);
  expectDoubles("vanillaOption(100, 110, 0.5, 0.03, 0.02, 0.25, false, \"American\")", {13.036413576221374}, 1e-9);
  // Without dividends an American call is never exercised early: the tree gives the
  // European tree value, close to the closed form.
  expectDoubles("vanillaOption(100, 100, 1, 0.05, 0, 0.2, true, \"American\")", {10.446585136446535}, 1e-9);
  // The tree's greeks approach the closed form's for a call worth no early exercise.
  const std::string american = "vanillaOption(100, 100, 1, 0.05, 0, 0.2, true, \"American\", 2000, true)";
  EXPECT_NEAR(key(american, "delta"), 0.6368306511756191, 2e-3);
  EXPECT_NEAR(key(american, "gamma"), 0.018762017345846895, 2e-4);
  EXPECT_NEAR(key(american, "vega"), 37.52403469169379, 0.1);
  EXPECT_NEAR(key(american, "theta"), -6.414027546438197, 0.05);
  EXPECT_NEAR(key(american, "rho"), 53.232481545376345, 0.1);
  // Early exercise makes the American put worth more than the European one.
  EXPECT_GT(key("vanillaOption(100, 100, 1, 0.05, 0, 0.2, false, \"American\", 500, true)", "price"),
            run("vanillaOption(100, 100, 1, 0.05, 0, 0.2, false)")->getDouble());
}

TEST_F(OptionBuiltins, BadArguments) {
  const std::vector<std::string> bad = {
      "vanillaOption(100, 100, 0, 0.05, 0, 0.2)",          "vanillaOption(100, 100, 1, 0.05, 0, -0.2)",
      "vanillaOption(-1, 100, 1, 0.05, 0, 0.2)",           "vanillaOption(100, 100, 1, 0.05, 0, 0.2, true, \"Bermudan\")",
      "vanillaOption(100, 100, 1, 0.05, 0, 0.2, true, \"American\", 1000000)",
      "vanillaOption(100, 100, 1, 0.05, 0, `a)",           "vanillaOption(100 100, 100 100 100, 1, 0.05, 0, 0.2)",
      "vanillaOption(100, 100, 1, 2.0, 0, 0.01, true, \"American\", 2)",
  };
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

}  // namespace vlm::option_functions_test
