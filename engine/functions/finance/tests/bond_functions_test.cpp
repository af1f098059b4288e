#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/functions/finance/bond_math.h"
#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::bond_functions_test {

constexpr double ND = DOUBLE_NULL;

class BondBuiltins : public builtin_test_support::ScriptBuiltinTest {};

// Reference values: the common spreadsheet functions' documented examples (PRICE,
// YIELD, DURATION, MDURATION) and a direct numpy evaluation of the cash flows.
TEST_F(BondBuiltins, PricesYieldsAndRisk) {
  // 5.75% semi-annual bond, 30/360 US, settled 2008.02.15, maturing 2017.11.15.
  const std::string bond = "1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2008.02.15";
  struct Case {
    std::string script;
    double expected, tolerance;
  };
  const std::vector<Case> cases = {
      {"bondAccrInt(" + bond + ")", 1.4375, 1e-12},
      {"bondDirtyPrice(" + bond + ", 0.065, \"YTM\") - bondAccrInt(" + bond + ")", 94.63436162132214, 1e-9},
      {"bondDirtyPrice(" + bond + ", 94.63436162132214, \"CleanPrice\")", 96.07186162132214, 1e-9},
      {"bondYield(" + bond + ", 94.63436162132214, \"CleanPrice\")", 0.065, 1e-12},
      {"bondYield(" + bond + ", 96.07186162132214, \"DirtyPrice\")", 0.065, 1e-12},
      {"bondConvexity(" + bond + ", 0.065, \"YTM\")", 64.897744573144, 1e-9},
      {"bondDuration(" + bond + ", 0.065, \"YTM\")", 7.416484696350572, 1e-9},
      {"bondDuration(" + bond + ", 0.065, \"YTM\", \"Modified\")", 7.416484696350572 / 1.0325, 1e-9},
      {"bondYield(1970.01.01, 2016.11.15, 100, 0.0575, 2, \"Thirty360US\", \"FixedRate\", 2008.02.15, 95.04287, \"CleanPrice\")",
       0.065, 1e-7},
      {"bondDuration(1970.01.01, 2048.01.01, 100, 0.08, 2, 1, \"FixedRate\", 2018.07.01, 0.09, \"YTM\")", 10.9191453, 1e-6},
      {"bondDuration(1970.01.01, 2016.01.01, 100, 0.08, 2, \"ActualActual\", \"FixedRate\", 2008.01.01, 0.09, \"YTM\", \"Modified\")",
       5.73567, 1e-5},
      // A zero-coupon bond is worth the discounted face; its duration is its life.
      {"bondDirtyPrice(2020.01.01, 2030.01.01, 100, 0.05, 1, 1, \"ZeroCoupon\", 2020.01.01, 0.04, \"YTM\")", 100 / std::pow(1.04, 10), 1e-9},
      {"bondDuration(2020.01.01, 2030.01.01, 100, 0, 1, 1, \"ZeroCoupon\", 2020.01.01, 0.04, \"YTM\")", 10, 1e-12},
      // A face of 1000 scales prices, not yields.
      {"bondDirtyPrice(1970.01.01, 2017.11.15, 1000, 0.0575, 2, 0, \"FixedRate\", 2008.02.15, 0.065, \"YTM\")", 960.7186162132214, 1e-8},
  };
  for (const auto& c : cases) EXPECT_NEAR(run(c.script)->getDouble(), c.expected, c.tolerance) << c.script;
}

TEST_F(BondBuiltins, DayCountsAccrueDifferently) {
  // 6% semi-annual, last coupon 2024.01.15, next 2024.07.15, settled 2024.03.01.
  const std::string prefix = "bondAccrInt(2000.01.01, 2030.07.15, 100, 0.06, 2, ";
  const std::string suffix = ", \"FixedRate\", 2024.03.01)";
  expectDoubles(prefix + "0" + suffix, {3.0 * 46 / 180});
  expectDoubles(prefix + "1" + suffix, {3.0 * 46 / 182});
  expectDoubles(prefix + "2" + suffix, {3.0 * 46 / 180});
  expectDoubles(prefix + "3" + suffix, {3.0 * 46 / 182.5});
  expectDoubles(prefix + "4" + suffix, {3.0 * 46 / 180});
  // 30/360 differs from actual days across a month end of 31 days.
  expectDoubles("bondAccrInt(2000.01.01, 2030.07.31, 100, 0.06, 2, 0, \"FixedRate\", 2024.03.31)", {3.0 * 60 / 180});
  expectDoubles("bondAccrInt(2000.01.01, 2030.07.31, 100, 0.06, 2, 1, \"FixedRate\", 2024.03.31)", {3.0 * 60 / 182});
}

TEST_F(BondBuiltins, SchedulesShortFirstCouponAndMonthEnds) {
  ConstantPtr t = run("bondCashflow(2024.03.01, 2026.06.15, 100, 0.05, 2, 1, \"FixedRate\")");
  EXPECT_EQ(builtin_test_support::show(t->getColumn(0)), (std::vector<std::string>{"2024.06.15", "2024.12.15", "2025.06.15", "2025.12.15", "2026.06.15"}));
  expectDoubles("exec coupon from bondCashflow(2024.03.01, 2026.06.15, 100, 0.05, 2, 1, \"FixedRate\")",
                {1.4480874316939891, 2.5, 2.5, 2.5, 2.5});
  expectDoubles("exec total from bondCashflow(2024.03.01, 2026.06.15, 100, 0.05, 2, 1, \"FixedRate\")",
                {1.4480874316939891, 2.5, 2.5, 2.5, 102.5});
  // Accrual of a bond issued inside the period starts at issue.
  expectDoubles("bondAccrInt(2024.03.01, 2026.06.15, 100, 0.05, 2, 1, \"FixedRate\", 2024.04.01)", {0.42349726775956287});
  // A maturity on a month end keeps coupons on month ends; settlement drops paid flows.
  ConstantPtr m = run("bondCashflow(2023.01.01, 2025.02.28, 100, 0.04, 2, 1, \"FixedRate\", 2024.03.01)");
  EXPECT_EQ(builtin_test_support::show(m->getColumn(0)), (std::vector<std::string>{"2024.08.31", "2025.02.28"}));
  ConstantPtr z = run("bondCashflow(2020.01.01, 2022.01.01, 100, 0.05, 1, 1, \"ZeroCoupon\")");
  EXPECT_EQ(builtin_test_support::show(z->getColumn(3)), (std::vector<std::string>{"0", "100"}));
}

TEST_F(BondBuiltins, VectorsNullsAndErrors) {
  // One bond per element; a null yield gives null, scalars are repeated.
  expectDoubles("bondDirtyPrice(1970.01.01, 2017.11.15 2017.11.15 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2008.02.15, "
                "[0.065, NULL, 0.065], \"YTM\")",
                {96.07186162132214, ND, 96.07186162132214});
  EXPECT_TRUE(run("bondDuration(1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2008.02.15, double(NULL), \"YTM\")")->isNull());
  // A price no yield reaches gives null rather than a wrong number.
  EXPECT_TRUE(run("bondYield(1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2008.02.15, -5.0, \"CleanPrice\")")->isNull());
  const std::vector<std::string> bad = {
      "bondAccrInt(1970.01.01, 2017.11.15, 100, 0.0575, 3, 0, \"FixedRate\", 2008.02.15)",
      "bondAccrInt(1970.01.01, 2017.11.15, 100, 0.0575, 2, 5, \"FixedRate\", 2008.02.15)",
      "bondAccrInt(1970.01.01, 2017.11.15, 100, 0.0575, 2, \"30/360\", \"FixedRate\", 2008.02.15)",
      "bondAccrInt(1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"Floating\", 2008.02.15)",
      "bondAccrInt(1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2017.11.15)",
      "bondAccrInt(1970.01.01, 2017.11.15, 0, 0.0575, 2, 0, \"FixedRate\", 2008.02.15)",
      "bondAccrInt(1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 20080215)",
      "bondDirtyPrice(1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2008.02.15, 0.05, \"Yield\")",
      "bondDuration(1970.01.01, 2017.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2008.02.15, 0.05, \"YTM\", \"Effective\")",
      "bondDirtyPrice(1970.01.01, 2017.11.15 2018.11.15, 100, 0.0575, 2, 0, \"FixedRate\", 2008.02.15, 0.05 0.06 0.07, \"YTM\")",
      "bondCashflow(0001.01.01, 9999.11.15, 100, 0.0575, 12, 0, \"FixedRate\")",
  };
  for (const auto& s : bad) EXPECT_NE(errorOf(s), "") << s;
}

// The exact figures of value(): every discount factor an exact power of the same base
// (in long double), at the exact time dsc / e + j of the j-th payment.
bond::Valuation exactValue(const bond::Position& pos, double yield, int frequency) {
  const long double f = frequency, base = 1 + yield / static_cast<double>(frequency);
  long double price = 0, weighted = 0, second = 0;
  for (size_t j = 0; j < pos.flows.size(); ++j) {
    const long double t = static_cast<long double>(pos.flows[0].periods) + static_cast<long double>(j);
    const long double pv = (static_cast<long double>(pos.flows[j].coupon) + pos.flows[j].principal) * std::pow(base, -t);
    price += pv;
    weighted += pv * t;
    second += pv * t * (t + 1);
  }
  bond::Valuation v;
  v.price = static_cast<double>(price);
  v.weightedTime = static_cast<double>(weighted / f);
  v.firstDerivative = static_cast<double>(-weighted / f / base);
  v.secondDerivative = static_cast<double>(second / (f * f) / (base * base));
  return v;
}

// value() takes each discount factor from the previous one between exact powers: over
// lives up to 50 years (600 monthly payments), broken first periods, zero coupons and
// yields from negative to 100%, price, duration, convexity and the first derivative
// stay within 1e-14 of the exact figures, relatively.
TEST(BondMath, ValueStaysWithinRoundingOfTheExactFigures) {
  auto relative = [](double got, double want) { return std::abs(got - want) / std::abs(want); };
  const int day = 19724;  // 2024.01.02
  for (int frequency : {1, 2, 4, 12}) {
    for (double coupon : {0.0, 0.0365, 0.125}) {
      for (int maturity : {day + 45, day + 3 * 365 + 17, day + 30 * 365 + 200, day + 50 * 365 + 12}) {
        bond::Bond terms;
        terms.maturity = maturity;
        terms.coupon = coupon;
        terms.frequency = frequency;
        for (int settlement : {day, day + 1, day + 31}) {
          const bond::Position pos = bond::positionAt(terms, settlement);
          for (double yield : {-0.3, -0.02, -1e-9, 0.0, 0.001, 0.035, 0.2, 1.0}) {
            const bond::Valuation got = bond::value(pos, yield, frequency);
            const bond::Valuation want = exactValue(pos, yield, frequency);
            const std::string where = std::to_string(frequency) + " " + std::to_string(coupon) + " " +
                                      std::to_string(maturity) + " " + std::to_string(settlement) + " " +
                                      std::to_string(yield);
            EXPECT_LE(relative(got.price, want.price), 1e-14) << where;
            EXPECT_LE(relative(got.weightedTime / got.price, want.weightedTime / want.price), 1e-14) << where;
            EXPECT_LE(relative(got.secondDerivative / got.price, want.secondDerivative / want.price), 1e-14) << where;
            EXPECT_LE(relative(got.firstDerivative, want.firstDerivative), 1e-14) << where;
          }
        }
      }
    }
  }
}

}  // namespace vlm::bond_functions_test
