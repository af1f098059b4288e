/*
 * Checks the ewm builtins by calling them by name on two short series with nulls at different
 * places, and comparing the results with fixed reference values. A second test covers rejected
 * parameters and the empty and all-null series. Optional arguments are positional, so null
 * constants fill the places of those not given.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/windows/ewm_kernels.h"
#include "engine/functions/tests/builtin_test_support.h"

namespace vlm::ewm_functions_test {

using namespace builtin_test_support;
constexpr double ND = DOUBLE_NULL;
const std::vector<double> X = {1.0, ND, 3, 4, ND, 2, 8, 5};
const std::vector<double> Y = {2.0, 1, ND, 5, 3, 1, 9, 4};

// The length check is fatal, so the loop can't run past the end of either vector; it leaves only
// this helper, and the calling test goes on. The label tells which call failed.
void expectSeries(const ConstantPtr& actual, const std::vector<double>& expected, const char* what) {
  std::vector<double> got = doublesOf(actual);
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    // Nulls are compared exactly, which works because the null marker equals itself, unlike NaN.
    if (expected[i] == ND) EXPECT_EQ(got[i], ND) << what << " at " << i;
    else EXPECT_NEAR(got[i], expected[i], 1e-12) << what << " at " << i;
  }
}

ConstantPtr D(double v) { return Util::createDouble(v); }
ConstantPtr none() { return Util::createNullConstant(DT_DOUBLE); }

// Reference values from pandas' ewm on the same data.
TEST(EwmBuiltins, MatchPandas) {
  VectorPtr x = doubles(X), y = doubles(Y);
  // com 1.5 means alpha = 1 / 2.5 = 0.4. At index 2 the value 1 is two rows old and weighs 0.36,
  // giving (3 + 0.36) / 1.36 = 2.4706.
  expectSeries(call("ewmMean", {x, D(1.5)}),
               {1.0, 1.0, 2.470588235294118, 3.312775330396476, 3.312775330396476, 2.518962848297214, 5.27013395868804, 5.147085918186482},
               "com 1.5");
  expectSeries(call("ewmMean", {x, none(), D(3), none(), none(), none(), Util::createBool(0)}),
               {1.0, 1.0, 2.333333333333333, 3.166666666666667, 3.166666666666667, 2.388888888888889, 5.194444444444445, 5.097222222222222},
               "span 3, not adjusted");
  // With ignoreNA the null row doesn't age the first value, which weighs 0.6 instead of 0.36: (3 +
  // 0.6) / 1.6 = 2.25.
  expectSeries(call("ewmMean", {x, none(), none(), none(), D(0.4), Util::createInt(2), none(), Util::createBool(1)}),
               {ND, ND, 2.25, 3.142857142857143, 3.142857142857143, 2.617647058823529, 4.952116585704371, 4.972207303974221},
               "alpha 0.4, ignoreNA, minPeriods 2");
  expectSeries(call("ewmVar", {x, none(), none(), D(2)}),
               {ND, ND, 2.0, 1.865123928305091, 1.865123928305091, 1.381669871393822, 10.726085491450718, 6.46087064560176},
               "halfLife 2 var");
  // The biased variance of a single value is 0, where the unbiased one above is null.
  expectSeries(call("ewmVar", {x, D(1), none(), none(), none(), none(), Util::createBool(0), none(), Util::createBool(1)}),
               {0.0, 0.0, 0.888888888888889, 1.138888888888889, 1.138888888888889, 0.682098765432099, 8.212191358024691, 4.115547839506173},
               "biased var, not adjusted");
  expectSeries(call("ewmStd", {x, none(), none(), D(2)}),
               {ND, ND, std::sqrt(2.0), std::sqrt(1.865123928305091), std::sqrt(1.865123928305091), std::sqrt(1.381669871393822),
                std::sqrt(10.726085491450718), std::sqrt(6.46087064560176)},
               "halfLife 2 std");
  // X and Y are both non-null first at index 0 and next at index 3, so the covariance starts
  // there: (4 - 1) * (5 - 2) / 2 = 4.5.
  expectSeries(call("ewmCov", {x, y, D(1)}), {ND, ND, ND, 4.5, 4.5, 3.527027027027028, 19.13013698630137, 8.296577017114913}, "cov");
  expectSeries(call("ewmCorr", {x, y, D(1)}), {ND, ND, ND, 1.0, 1.0, 0.95929305277075, 0.993918143375697, 0.972616031081738}, "corr");
}

TEST(EwmBuiltins, SmoothingParametersAreChecked) {
  VectorPtr x = doubles(X);
  // Exactly one of com, span, halfLife and alpha must be given, and within its range; the last row
  // has a good com but a negative minPeriods.
  const std::vector<std::vector<ConstantPtr>> bad = {
      {x, none()},                            // none given
      {x, D(1), D(2)},                        // two given
      {x, D(-1)},                             // com < 0
      {x, none(), D(0.5)},                    // span < 1
      {x, none(), none(), D(0)},              // halfLife <= 0
      {x, none(), none(), none(), D(1.5)},    // alpha > 1
      {x, D(1), none(), none(), none(), Util::createInt(-1)},
  };
  for (const auto& args : bad) EXPECT_THROW(call("ewmMean", args), IllegalArgumentException);
  // Eight values against one: paired series must have equal lengths.
  EXPECT_THROW(call("ewmCov", {x, doubles({1}), D(1)}), IllegalArgumentException);
  expectSeries(call("ewmMean", {doubles({}), D(1)}), {}, "empty");
  expectSeries(call("ewmMean", {doubles({ND, ND}), D(1)}), {ND, ND}, "all null");
}

}  // namespace vlm::ewm_functions_test
