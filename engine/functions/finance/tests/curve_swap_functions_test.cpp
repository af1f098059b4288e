#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::curve_swap_functions_test {

using builtin_test_support::doublesOf;
constexpr double ND = DOUBLE_NULL;

class CurveBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  void SetUp() override {
    run("m = 0.25 0.5 1.0 2.0 3.0 5.0 7.0 10.0 20.0 30.0");
    run("nsYield = nssPredict([0.04, -0.02, 0.01, 2.0], m)");
    run("nssYield = nssPredict([0.04, -0.02, 0.015, -0.01, 1.5, 8.0], m)");
  }
};

// Curves made from known parameters are fitted back exactly; predictions match a
// direct numpy evaluation of the formulas.
TEST_F(CurveBuiltins, NelsonSiegelFamilies) {
  expectDoubles("nssPredict([0.04, -0.02, 0.01, 2.0], 0.5 4.0 15.0)", {0.023364023492142144, 0.034323323583816935, 0.03866187326879205}, 1e-15);
  expectDoubles("nssPredict([0.04, -0.02, 0.015, -0.01, 1.5, 8.0], [0.5, NULL, 15.0])", {0.024700220678290887, ND, 0.03651745119264068}, 1e-15);
  // At maturity 0 the curve is b0 + b1, the short rate.
  expectDoubles("nssPredict([0.04, -0.02, 0.01, 2.0], 0.0)", {0.02}, 1e-15);
  expectDoubles("ns(m, nsYield)[`params]", {0.04, -0.02, 0.01, 2.0}, 1e-6);
  expectDoubles("nss(m, nssYield)[`params]", {0.04, -0.02, 0.015, -0.01, 1.5, 8.0}, 1e-5);
  EXPECT_LT(run("ns(m, nsYield)[`sse]")->getDouble(), 1e-20);
  // The fitted model predicts directly.
  expectDoubles("nssPredict(nss(m, nssYield), 4.0)", {0.03540894949407974}, 1e-9);
  expectDoubles("nssPredict(ns(m, nsYield), [4.0])", {0.034323323583816935}, 1e-9);
  // Noisy points: the fit is no worse than the parameters that made them.
  run("noisy = nsYield + 0.0002 * [1, -1, 1, -1, 1, -1, 1, -1, 1, -1]");
  double sse = run("ns(m, noisy)[`sse]")->getDouble();
  EXPECT_LE(sse, run("sum(square(noisy - nsYield))")->getDouble());
  const std::vector<std::string> bad = {"ns(1.0 2.0 3.0, 0.01 0.02 0.03)", "ns(m, nsYield[0:5])",
                                        "ns(join(m, -1.0), join(nsYield, 0.03))", "nss(m[0:5], nssYield[0:5])",
                                        "nssPredict(1 2 3, 1.0)", "nssPredict([0.04, -0.02, 0.01, -2.0], 1.0)",
                                        "nssPredict(dict(`a, [1]), 1.0)"};
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

TEST_F(CurveBuiltins, Swaps) {
  // 5-year semi-annual swap paying 3% fixed on 1,000,000, flat 2.5% zero rate.
  expectDoubles("irs(1000000, 0.03, 5, 2, 0.025)", {-22621.182233581254}, 1e-6);
  expectDoubles("irs(1000000, 0.03, 5, 2, 0.025, 0.001)", {-17950.372911948398}, 1e-6);
  // At the par rate the swap is worth nothing; a short first period is paid.
  expectDoubles("irs(1000000, 0.025156903081268764, 5, 2, 0.025)", {0}, 1e-6);
  expectDoubles("irs(100, 0.03, 1.25, 1, 0.025)", {-0.576350269030991}, 1e-12);
  expectDoubles("irs(100, [0.03, NULL], 1.25, 1, 0.025)", {-0.576350269030991, ND}, 1e-12);
  // Credit default swap bought on 10,000,000 at 100bp, hazard 2%, recovery 40%.
  expectDoubles("cds(10000000, 0.01, 5, 4, 0.03, 0.02, 0.4)", {90130.02333812136}, 1e-6);
  // With full recovery only the premium is left; at the credit-triangle spread
  // h (1 - R) a monthly-paying swap is close to fair.
  EXPECT_LT(run("cds(100, 0.01, 5, 4, 0.03, 0.02, 1.0)")->getDouble(), 0);
  EXPECT_NEAR(run("cds(100, 0.012, 5, 12, 0.03, 0.02, 0.4)")->getDouble(), 0, 1e-2);
  const std::vector<std::string> bad = {"irs(100, 0.03, 0, 2, 0.02)",          "irs(100, 0.03, 5, 1.5, 0.02)",
                                        "irs(100, 0.03, 1e9, 12, 0.02)",       "irs(100, `a, 5, 2, 0.02)",
                                        "cds(100, 0.01, 5, 4, 0.03, -0.1, 0.4)", "cds(100, 0.01, 5, 4, 0.03, 0.02, 1.5)"};
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

}  // namespace vlm::curve_swap_functions_test
