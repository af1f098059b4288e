// The statistics a backtest's return summary is computed with, called as the backtester
// calls them: looked up by name in a session and given C++ values, an absent optional
// argument passed as VOID. Their conventions (sample std and covar, population moment
// ratios for skew and kurtosis, nulls skipped, null below two values, null instead of
// NaN or an infinity) are what the summary relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/functions/tests/builtin_test_support.h"
#include "engine/script/tests/interpreter_test_support.h"
#include "engine/values/scalar.h"

namespace vlm::return_statistics_test {

using builtin_test_support::doubles;
using builtin_test_support::doublesOf;
using builtin_test_support::ints;
constexpr double ND = DOUBLE_NULL;

class ReturnStatistics : public script::test_support::ScriptTest {
 protected:
  // Calls the function the session resolves under `name`.
  ConstantPtr call(const std::string& name, std::vector<ConstantPtr> args) {
    FunctionDefPtr fn = session_->lookupFunction(name);
    if (!fn) throw RuntimeException("the session has no function " + name);
    return fn->call(session_->getHeap(), args);
  }
  double scalar(const std::string& name, std::vector<ConstantPtr> args) {
    ConstantPtr v = call(name, std::move(args));
    EXPECT_TRUE(v->isScalar()) << name;
    EXPECT_EQ(v->getType(), DT_DOUBLE) << name;
    return v->isNull() ? ND : v->getDouble();
  }
  static ConstantPtr absent() { return new Void(); }
};

TEST_F(ReturnStatistics, ScalarStatisticsFollowTheDocumentedConventions) {
  struct Case {
    const char* name;
    std::vector<double> x, y;  // y empty: a one-argument statistic
    double expected;           // ND: null
  };
  const double big = 1e200;
  const std::vector<Case> cases = {
      // sample standard deviation; nulls skipped; below two values null
      {"std", {1, 2, 3, 4}, {}, 1.2909944487358056},
      {"std", {1, ND, 2, 3, 4}, {}, 1.2909944487358056},
      {"std", {5}, {}, ND},
      {"std", {ND, 5, ND}, {}, ND},
      {"std", {}, {}, ND},
      {"std", {2, 2, 2}, {}, 0},
      // population moment ratios, not excess: m3 / m2^1.5 and m4 / m2^2
      {"skew", {1, 2, 3, 10}, {}, 1.0182337649086284},
      {"kurtosis", {1, 2, 3, 10}, {}, 2.2304},
      {"skew", {1, ND, 2, 3, 10}, {}, 1.0182337649086284},
      {"kurtosis", {ND, 1, 2, 3, 10}, {}, 2.2304},
      {"skew", {1, 2}, {}, 0},
      {"kurtosis", {1, 2}, {}, 1},
      {"skew", {7}, {}, ND},
      {"kurtosis", {7}, {}, ND},
      {"skew", {3, 3, 3}, {}, ND},
      {"kurtosis", {3, 3, 3}, {}, ND},
      // sample covariance over the pairs where both values are present
      {"covar", {1, 2, 3, 4}, {2, 4, 5, 9}, 3.6666666666666665},
      {"covar", {1, ND, 3, 4}, {2, 4, ND, 9}, 10.5},
      {"covar", {1, 2}, {ND, 4}, ND},
      // overflow gives null, never an infinity or NaN
      {"std", {big, -big}, {}, ND},
      {"covar", {big, -big}, {big, -big}, ND},
      {"skew", {big, -big, 3}, {}, ND},
      {"kurtosis", {big, -big, 3}, {}, ND},
  };
  for (const Case& c : cases) {
    std::vector<ConstantPtr> args = c.y.empty() ? std::vector<ConstantPtr>{doubles(c.x)}
                                                : std::vector<ConstantPtr>{doubles(c.x), doubles(c.y)};
    double got = scalar(c.name, args);
    if (c.expected == ND) EXPECT_EQ(got, ND) << c.name << ::testing::PrintToString(c.x);
    else EXPECT_NEAR(got, c.expected, 1e-12) << c.name << ::testing::PrintToString(c.x);
  }
}

TEST_F(ReturnStatistics, AbsentOptionalArgumentsTakeTheirDefaults) {
  VectorPtr x = doubles({1, 2, 3, 10});
  for (const char* name : {"skew", "kurtosis"}) {
    SCOPED_TRACE(name);
    double byDefault = scalar(name, {x});
    EXPECT_EQ(scalar(name, {x, absent()}), byDefault);
    EXPECT_EQ(scalar(name, {x, Util::nullConstant()}), byDefault);
    EXPECT_EQ(scalar(name, {x, Util::createBool(1)}), byDefault);
    EXPECT_NE(scalar(name, {x, Util::createBool(0)}), byDefault);
  }
  // Integral input is read as its values.
  EXPECT_NEAR(scalar("std", {ints({1, 2, 3, 4})}), 1.2909944487358056, 1e-12);
}

// The vector steps of the summary: daily returns ratio(deltas(v), prev(v)), the drawdown
// ratio(sub(cummax(v), v), cummax(v)) and its max, over a series that starts with a null.
TEST_F(ReturnStatistics, DailyReturnsAndDrawdownKeepNullsInPlace) {
  VectorPtr nav = doubles({1.0, 1.1, 0.0, 0.5, 1.2});
  std::vector<double> deltas = doublesOf(call("deltas", {nav}));
  std::vector<double> prev = doublesOf(call("prev", {nav}));
  EXPECT_EQ(deltas[0], ND);
  EXPECT_EQ(prev[0], ND);
  std::vector<double> returns = doublesOf(call("ratio", {call("deltas", {nav}), call("prev", {nav})}));
  ASSERT_EQ(returns.size(), 5u);
  EXPECT_EQ(returns[0], ND);                  // no previous value
  EXPECT_NEAR(returns[1], 0.1, 1e-12);
  EXPECT_NEAR(returns[2], -1.0, 1e-12);
  EXPECT_EQ(returns[3], ND);                  // a ratio by 0 is null
  EXPECT_NEAR(returns[4], 1.4, 1e-12);
  // The nulls are skipped by the statistics over the returns.
  EXPECT_NEAR(scalar("std", {call("ratio", {call("deltas", {nav}), call("prev", {nav})})}),
              std::sqrt(((0.1 - 1.0 / 6) * (0.1 - 1.0 / 6) + (-1 - 1.0 / 6) * (-1 - 1.0 / 6) +
                         (1.4 - 1.0 / 6) * (1.4 - 1.0 / 6)) / 2),
              1e-12);

  ConstantPtr peak = call("cummax", {nav});
  EXPECT_EQ(doublesOf(peak), (std::vector<double>{1.0, 1.1, 1.1, 1.1, 1.2}));
  ConstantPtr gap = call("sub", {peak, nav});
  std::vector<double> drawdown = doublesOf(call("ratio", {gap, peak}));
  EXPECT_NEAR(drawdown[2], 1.0, 1e-12);
  EXPECT_NEAR(scalar("max", {call("ratio", {gap, peak})}), 1.0, 1e-12);
  EXPECT_EQ(call("imax", {nav})->getInt(), 4);
  // A difference beyond the DOUBLE range is null, as one beyond an integer type's range is.
  EXPECT_EQ(doublesOf(call("deltas", {doubles({1e308, -1e308, 1.0, ND, 2.0})})),
            (std::vector<double>{ND, ND, 1e308, ND, ND}));
  // max skips nulls; none at all gives null
  EXPECT_EQ(scalar("max", {doubles({ND, 0.25, ND})}), 0.25);
  EXPECT_EQ(scalar("max", {doubles({ND, ND})}), ND);
}

// The whole summary over six days of net values against a benchmark, with the
// statistics resolved by name as the summary resolves them (reference values: numpy).
TEST_F(ReturnStatistics, ReturnSummaryFiguresByHand) {
  VectorPtr nav = doubles({1.0, 1.02, 0.99, 1.05, 1.03, 1.08});
  VectorPtr bench = doubles({1.0, 1.01, 1.0, 1.03, 1.02, 1.04});
  auto returnsOf = [&](const VectorPtr& v) { return call("ratio", {call("deltas", {v}), call("prev", {v})}); };
  ConstantPtr r = returnsOf(nav), rb = returnsOf(bench);
  EXPECT_NEAR(scalar("std", {r}), 0.03985994546814014, 1e-15);
  EXPECT_NEAR(scalar("skew", {r}), -0.07083121154469528, 1e-13);
  EXPECT_NEAR(scalar("kurtosis", {r}), 1.3432467671882087, 1e-13);
  EXPECT_NEAR(scalar("covar", {r, rb}), 0.0007001650707922179, 1e-16);
  EXPECT_NEAR(scalar("std", {rb}), 0.017725594946658863, 1e-15);
  ConstantPtr peak = call("cummax", {nav});
  EXPECT_NEAR(scalar("max", {call("ratio", {call("sub", {peak, nav}), peak})}), 0.029411764705882377, 1e-15);
}

}  // namespace vlm::return_statistics_test
