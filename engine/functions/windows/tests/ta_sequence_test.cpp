/*
 * Runs small scripts through the shared script fixture and compares the results with hand-worked
 * numbers, or with a second script that spells out the same formula. The vector x of 1 to 10 is
 * defined before each test, so scripts can name it and the expected values depend on it. The first
 * test covers moving averages and trend functions, the second streaks, carried values, group
 * totals and neighbour comparisons. Calls with bad arguments need only fail with some message; its
 * wording is not checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::ta_sequence_test {

using builtin_test_support::doublesOf;
using builtin_test_support::intsOf;
constexpr double ND = DOUBLE_NULL;
constexpr int NI = INT_NULL;

class TaAndSequence : public builtin_test_support::ScriptBuiltinTest {
 protected:
  void SetUp() override { run("x = 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0"); }
  // The same elements (nulls at the same places, values within 1e-9).
  void expectSame(const std::string& a, const std::string& b) { expectDoubles(a, doublesOf(run(b))); }
};

TEST_F(TaAndSequence, MovingAveragesAgreeWithTheirDefinitions) {
  expectDoubles("ma(x, 3, 0)", {ND, ND, 2, 3, 4, 5, 6, 7, 8, 9});
  expectSame("ma(x, 3, 1)", "ema(x, 3)");
  expectSame("dema(x, 3)", "2 * ema(x, 3) - ema(ema(x, 3), 3)");
  expectSame("tema(x, 3)", "3 * ema(x, 3) - 3 * ema(ema(x, 3), 3) + ema(ema(ema(x, 3), 3), 3)");
  // vfactor 0 leaves three plain averages, from where all six averages have started.
  std::vector<double> t3 = doublesOf(run("t3(x, 2, 0)")), e3 = doublesOf(run("ema(ema(ema(x, 2), 2), 2)"));
  // Six chained averages of window 2 lose one row each, so t3 starts at index 6, while the
  // three-fold average it is compared with already has values from index 3.
  EXPECT_EQ(t3[5], ND);
  for (size_t i = 6; i < t3.size(); ++i) EXPECT_NEAR(t3[i], e3[i], 1e-9);
  EXPECT_EQ(doublesOf(run("dema(x, 3)"))[3], ND);            // the first output comes at 2 (window - 1)
  // On a straight line a symmetric weighting gives the middle of the window: 1 2 3 4 gives 2.5.
  expectDoubles("trima(x, 4)", {ND, ND, ND, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5});
  std::vector<double> wilder = doublesOf(run("wilder(x, 3)"));
  EXPECT_EQ(wilder[1], ND);
  EXPECT_NEAR(wilder[2], 2, 1e-12);                  // seeded with the mean of 1 2 3
  EXPECT_NEAR(wilder[3], 2 + (4 - 2) / 3.0, 1e-12);  // alpha = 1 / window
  std::vector<double> gema = doublesOf(run("gema(x, 3, 0.5)"));
  EXPECT_NEAR(gema[3], 3, 1e-12);
  EXPECT_NEAR(gema[4], 4, 1e-12);

  // Kaufman: efficiency 1 gives the fast factor (2/3)^2, efficiency 0 the slow (2/31)^2.
  std::vector<double> kama = doublesOf(run("kama(1.0 2.0 3.0 2.0 3.0, 2)"));
  EXPECT_EQ(kama[1], ND);
  // At index 2 the net move from 1 to 3 equals the path walked, so efficiency is 1 and the step
  // starts from the earlier value 2. At index 3 the values 2 3 2 end where they began, so
  // efficiency is 0 and the average barely moves.
  double k2 = 2 + 4.0 / 9 * (3 - 2), slow = (2.0 / 31) * (2.0 / 31);
  EXPECT_NEAR(kama[2], k2, 1e-12);
  EXPECT_NEAR(kama[3], k2 + slow * (2 - k2), 1e-12);

  // The first row has no previous close and is null. Row 1 takes 11 - 9.5 = 1.5 over its own range
  // of 0.2; row 2 takes 13 - 10.5 = 2.5.
  expectDoubles("trueRange(10.0 11.0 13.0, 9.0 10.8 12.0, 9.5 10.5 11.0)", {ND, 1.5, 2.5});
  // Element 0 is the intercept and element 1 the slope, with time counted from 0 inside each
  // window: 4 6 9 has slope (9 - 4) / 2 = 2.5 and mean 19 / 3.
  ConstantPtr trend = run("linearTimeTrend(2.0 4.0 6.0 9.0, 3)");
  EXPECT_EQ(doublesOf(trend->get(0))[1], ND);
  EXPECT_NEAR(doublesOf(trend->get(0))[2], 2, 1e-12);
  EXPECT_NEAR(doublesOf(trend->get(1))[2], 2, 1e-12);
  EXPECT_NEAR(doublesOf(trend->get(0))[3], 19.0 / 3 - 2.5, 1e-12);
  EXPECT_NEAR(doublesOf(trend->get(1))[3], 2.5, 1e-12);

  // Leading nulls are skipped: the series starts at its first value.
  expectDoubles("ma(00F 00F 1.0 2.0 3.0, 2, 0)", {ND, ND, ND, 1.5, 2.5});
  expectDoubles("dema(join([00F], x), 3)", doublesOf(run("join([00F], dema(x, 3))")));
  // The function receives only the two values after the nulls, so it numbers them 0 1; the result
  // is then padded back to the input's length.
  EXPECT_EQ(intsOf(run("talib(v -> til(size(v)), 00F 00F 1.0 2.0)")), (std::vector<int>{NI, NI, 0, 1}));
  EXPECT_NE(errorOf("ma(x, 3, 7)"), "");
  EXPECT_NE(errorOf("dema(x, 0)"), "");
  EXPECT_NE(errorOf("gema(x, 3, 1.5)"), "");
}

TEST_F(TaAndSequence, StreaksFirstNotAndGroups) {
  EXPECT_EQ(intsOf(run("cumPositiveStreak([1, 2, -1, 3, NULL, 4, 5, 6])")), (std::vector<int>{1, 2, 0, 1, 0, 1, 2, 3}));
  EXPECT_EQ(run("maxPositiveStreak([1, 2, -1, 3, NULL, 4, 5, 6])")->getInt(), 3);
  EXPECT_EQ(run("maxPositiveStreak([-1.0, -2.0])")->getInt(), 0);
  EXPECT_EQ(intsOf(run("cumfirstNot(00i 00i 3 4)")), (std::vector<int>{NI, NI, 3, 3}));
  EXPECT_EQ(intsOf(run("cumlastNot(1 00i 3)")), (std::vector<int>{1, 1, 3}));
  EXPECT_EQ(intsOf(run("cumfirstNot(0 0 5 6, 0)")), (std::vector<int>{NI, NI, 5, 5}));
  EXPECT_EQ(run("cumlastNot(symbol([\"a\", \"b\", \"\"]))")->getString(), "[a,b,b]");

  // Arguments are the new group, the previous group (null for a new member) and the number of
  // groups. Row 2 moves a member from group 0 to group 1, so the counts go from 1 and 1 to 0 and
  // 2.
  expectDoubles("dynamicGroupCumcount(0 1 1 0, 00i 00i 0 1, 2)[0]", {1, 1, 0, 1});
  expectDoubles("dynamicGroupCumcount(0 1 1 0, 00i 00i 0 1, 2)[1]", {0, 1, 2, 1});
  // A move takes the old value out of the old group and adds the new value to the new one: at row
  // 2 group 0 drops 10 and group 1 gains 15.
  expectDoubles("dynamicGroupCumsum(10.0 20.0 15.0 5.0, 00F 00F 10.0 20.0, 0 1 1 0, 00i 00i 0 1, 2)[0]", {10, 10, 0, 5});
  expectDoubles("dynamicGroupCumsum(10.0 20.0 15.0 5.0, 00F 00F 10.0 20.0, 0 1 1 0, 00i 00i 0 1, 2)[1]", {0, 20, 35, 15});
  EXPECT_NE(errorOf("dynamicGroupCumcount(0 3, 00i 00i, 2)"), "");

  // Counts the rows back from the current one until their sum reaches 5: 3 + 2 needs two rows,
  // while 2 + 1 never gets there and gives null.
  EXPECT_EQ(intsOf(run("sumbars(1 2 3 4, 5)")), (std::vector<int>{NI, NI, 2, 2}));
  EXPECT_EQ(run("valueChanged(1 1 2 2 3)")->getString(), "[false,false,true,false,true]");
  EXPECT_EQ(run("valueChanged(1 1 2 2 3, \"next\")")->getString(), "[false,true,false,true,false]");
  EXPECT_EQ(run("valueChanged(`a`a`b, \"either\")")->getString(), "[false,true,true]");
  EXPECT_EQ(run("isPeak(1 3 2 4 4 1)")->getString(), "[false,true,false,false,false,false]");
  EXPECT_EQ(run("isPeak(1 3 2 4 4 1, false)")->getString(), "[false,true,false,true,false,false]");
  EXPECT_EQ(run("isValley(3 1 2 00i 0 5)")->getString(), "[false,true,false,false,false,false]");
  // numpy.cov(x, y, aweights=w)[0, 1]
  EXPECT_NEAR(run("wcovar(1 2 3 4 5, 2 1 4 3 6, 1 2 1 2 1)")->getDouble(), 2.2105263157894735, 1e-12);
  EXPECT_TRUE(run("wcovar(1 2, 2 1, 0 0)")->isNull());
  EXPECT_NE(errorOf("valueChanged(1 2, \"sideways\")"), "");
}

}  // namespace vlm::ta_sequence_test
