/*
 * Checks window functions by script on one small data set: dates with gaps, x with a null and y
 * without one. The first tests measure windows in time, the later ones mostly in rows, and the
 * last ranks each window's rows by a second column before aggregating. Expected values are worked
 * by hand, so a change to the vectors set up before each test changes nearly all of them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::window_breadth_test {

using builtin_test_support::doublesOf;
using builtin_test_support::intsOf;
constexpr double ND = DOUBLE_NULL;
constexpr int NI = INT_NULL;

class WindowBreadth : public builtin_test_support::ScriptBuiltinTest {
 protected:
  // Days 0 1 2 4 5 9 of 2024 and values with a null; a 3-day window covers (t - 3d, t].
  void SetUp() override {
    run("t = 2024.01.01 + 0 1 2 4 5 9");
    run("x = 1.0 2.0 00F 4.0 5.0 6.0");
    run("y = 2.0 1.0 3.0 5.0 4.0 7.0");
  }
};

TEST_F(WindowBreadth, TimeWindowStatistics) {
  // The sample deviation of two values that differ by 1, such as 1 and 2 or 4 and 5.
  const double s = std::sqrt(0.5);
  struct Case {
    std::string script;
    std::vector<double> expected;
  };
  // Day 4 sees (1, 4], which holds day 2 with its null and day 4, so tmsum gives 4 but tmfirst
  // gives null: first and last take the row as it is. Day 5 sees (2, 5], which leaves day 2 out,
  // so tmsum gives 4 + 5 = 9. Day 9 stands alone, hence the null sample deviation there. tmove
  // looks back to the last row at or before the window's open end: for day 9 that is day 5, so 5.
  const std::vector<Case> cases = {
      {"tmsum(t, x, 3d)", {1, 3, 3, 4, 9, 6}},
      {"tmsum(t, x, 3)", {1, 3, 3, 4, 9, 6}},  // a count of T's unit
      {"tmavg(t, x, 3d)", {1, 1.5, 1.5, 4, 4.5, 6}},
      {"tmcount(t, x, 3d)", {1, 2, 2, 1, 2, 1}},
      {"tmsum2(t, x, 3d)", {1, 5, 5, 16, 41, 36}},
      {"tmstd(t, x, 3d)", {ND, s, s, ND, s, ND}},
      {"tmvarp(t, x, 3d)", {0, 0.25, 0.25, 0, 0.25, 0}},
      {"tmmax(t, x, 3d)", {1, 2, 2, 4, 5, 6}},
      {"tmmin(t, x, 3d)", {1, 1, 1, 4, 4, 6}},
      {"tmfirst(t, x, 3d)", {1, 1, 1, ND, 4, 6}},
      {"tmlast(t, x, 3d)", {1, 2, ND, 4, 5, 6}},
      {"tmmed(t, x, 3d)", {1, 1.5, 1.5, 4, 4.5, 6}},
      {"tmprod(t, x, 3d)", {1, 2, 2, 4, 20, 6}},
      {"tmpercentile(t, x, 25, 3d)", {1, 1.25, 1.25, 4, 4.25, 6}},
      {"tmove(t, x, 3d)", {ND, ND, ND, 2, ND, 5}},
      {"tmwsum(t, x, y, 3d)", {2, 4, 4, 20, 40, 42}},
      {"tmwavg(t, x, y, 3d)", {1, 4.0 / 3, 4.0 / 3, 4, 40.0 / 9, 6}},
      {"tmcovar(t, x, y, 3d)", {ND, -0.5, -0.5, ND, -0.5, ND}},
      {"tmcorr(t, x, y, 3d)", {ND, -1, -1, ND, -1, ND}},
      {"tmbeta(t, y, x, 3d)", {ND, -1, -1, ND, -1, ND}},
      {"tmrank(t, x, true, 3d)", {0, 1, ND, 0, 1, 0}},
  };
  for (const auto& c : cases) expectDoubles(c.script, c.expected);
  EXPECT_EQ(run("tmmax(t, 1 2 3 4 5 6, 3d)")->getType(), DT_INT);  // the input's type is kept
  EXPECT_EQ(run("tmfirst(t, t, 3d)")->getType(), DT_DATE);
  // Counts the unbroken run of smaller values just before each row, cut off at the window's start:
  // the 4 on day 4 beats all three earlier values but only day 2 is in its window, so 1.
  EXPECT_EQ(intsOf(run("tmTopRange(t, 1 3 2 4 5 9, 3d)")), (std::vector<int>{0, 1, 0, 1, 1, 0}));
}

TEST_F(WindowBreadth, TimeWindowErrors) {
  EXPECT_NE(errorOf("tmsum(reverse(t), x, 3d)"), "");  // T must ascend
  EXPECT_NE(errorOf("tmsum(t, x, 0)"), "");
  EXPECT_NE(errorOf("tmsum(t, 1 2, 3d)"), "");
  EXPECT_NE(errorOf("tmsum(1.0 2.0, 1 2, 3)"), "");
  // Empty input is not an error; the result is empty too.
  EXPECT_EQ(run("tmsum(t[0:0], x[0:0], 3d)")->size(), 0);
}

TEST_F(WindowBreadth, FunctionsOverWindows) {
  expectDoubles("tmoving(sum, t, x, 3d)", {1, 3, 3, 4, 9, 6});
  // Without minPeriods an incomplete window gives null; the next call passes 1 and gets partial
  // sums instead.
  expectDoubles("moving(sum, y, 2)", {ND, 3, 4, 8, 9, 11});
  expectDoubles("moving(sum, y, 3, 1)", {2, 3, 6, 9, 12, 16});
  // The columns of the tuple are cut to the same rows and passed as separate arguments. Row 2
  // multiplies 2 * 1 and a null pair, and the sum skips the null, giving 2.
  expectDoubles("moving(def(a, b) { return sum(a * b) }, (x, y), 2)", {ND, 4, 2, 20, 40, 62});
  // Windows that run past an end are shortened, not nulled: the first row sums 2 + 1, the last 4 +
  // 7.
  expectDoubles("window(sum, y, -1:1)", {3, 6, 9, 12, 16, 11});
  expectDoubles("twindow(sum, y, t, 0:2)", {6, 4, 8, 9, 4, 7});
  // Day 0 looks at day 3, which has no row, so the prevailing row of day 2 gives 3.
  expectDoubles("twindow(sum, y, t, 3:3, true)", {3, 5, 4, 4, 4, 7});
  EXPECT_NE(errorOf("moving(1, y, 2)"), "");
  EXPECT_NE(errorOf("window(sum, y, 1:-1)"), "");
}

TEST_F(WindowBreadth, MovingBreadth) {
  // Mean absolute deviation from the window's mean: 5 4 7 has mean 16/3 and deviations summing to
  // 10/3, so 10/9. The next call passes true and uses medians: 2 1 3 gives 1.
  expectDoubles("mmad(y, 3)", {ND, ND, 2.0 / 3, 4.0 / 3, 2.0 / 3, 10.0 / 9});
  expectDoubles("mmad(y, 3, true)", {ND, ND, 1, 2, 1, 1});
  expectDoubles("mfirstNot(x, 3)", {ND, ND, ND, ND, ND, 4});  // minPeriods = window skips windows with a null
  expectDoubles("mfirstNot(x, 3, 1.0, 1)", {ND, 2, 2, 2, 4, 4});
  expectDoubles("mlastNot(x, 2, NULL, 1)", {1, 2, 2, 4, 5, 6});
  // Positions count from the window's start, not the vector's: the window null 4 5 gives 1.
  EXPECT_EQ(intsOf(run("mifirstNot(x, 3, 1)")), (std::vector<int>{0, 0, 0, 0, 1, 0}));
  EXPECT_EQ(intsOf(run("milastNot(x, 3, 1)")), (std::vector<int>{0, 1, 1, 2, 2, 2}));
  // A streak counts only inside the window: 0 4 5 6 gives 3.
  EXPECT_EQ(intsOf(run("mmaxPositiveStreak([1, -1, 2, 3, 0, 4, 5, 6], 4)")), (std::vector<int>{NI, NI, NI, 2, 2, 2, 2, 3}));
  EXPECT_EQ(intsOf(run("lowRange(3 5 4 2 6 1)")), (std::vector<int>{0, 0, 1, 3, 0, 5}));
  EXPECT_EQ(intsOf(run("topRange(3 5 4 2 6 1)")), (std::vector<int>{0, 1, 0, 0, 4, 0}));
  // The window bounds the run, so window 3 caps the count at 2 where lowRange reached 3 and 5.
  EXPECT_EQ(intsOf(run("mLowRange(3 5 4 2 6 1, 3)")), (std::vector<int>{0, 0, 1, 2, 0, 2}));
  // A straight line: the fit is exact.
  ConstantPtr fit = run("mslr(1.0 3.0 5.0 7.0, 0.0 1.0 2.0 3.0, 2)");
  EXPECT_EQ(doublesOf(fit->get(0)), (std::vector<double>{ND, 1, 1, 1}));
  EXPECT_EQ(doublesOf(fit->get(1)), (std::vector<double>{ND, 2, 2, 2}));
  // The squared residuals are divided by the window: 1 3 4 leaves 1/6 in total, over 3 rows 1/18.
  expectDoubles("mmse(1.0 3.0 4.0 7.0, 0.0 1.0 2.0 3.0, 3)", {ND, ND, 1.0 / 18, 2.0 / 9});
  EXPECT_EQ(run("movingWindowIndex(y, 2)")->getString(), "[[0],[0,1],[1,2],[2,3],[3,4],[4,5]]");
  // Indices refer to the whole vector and are ordered by value, smallest first: rows 3 4 5 hold 5
  // 4 7, giving [4,3].
  EXPECT_EQ(run("movingTopNIndex(y, 3, 2)")->getString(), "[[0],[1,0],[1,0],[1,2],[2,4],[4,3]]");
  EXPECT_NE(errorOf("mmad(y, 0)"), "");
  EXPECT_NE(errorOf("mmad(y, 2, false, 3)"), "");
}

TEST_F(WindowBreadth, TopNWindows) {
  // S = y: in each 3-row window the 2 rows with the smallest y.
  expectDoubles("msumTopN(x, y, 3, 2)", {1, 3, 3, 2, 5, 9});
  expectDoubles("mavgTopN(x, y, 3, 2, false)", {1, 1.5, 1, 4, 4.5, 5});
  // A null in x still uses up one of the chosen places: at row 3 the smallest y are rows 1 and 2,
  // x there is 2 and null, and one value has no sample variance.
  expectDoubles("mvarTopN(x, y, 3, 2)", {ND, 0.5, 0.5, ND, ND, 0.5});
  expectDoubles("mwsumTopN(x, y, y, 3, 2)", {2, 4, 4, 2, 20, 40});
  expectDoubles("mcorrTopN(x, y, y, 3, 3)", {ND, -1, -1, 1, -1, 0.6546536707079772});
  // Ties: "latest" picks the later rows, "oldest" the earlier ones.
  expectDoubles("msumTopN(1 2 3 4, 1 1 1 1, 4, 2)", {1, 3, 5, 7});
  expectDoubles("msumTopN(1 2 3 4, 1 1 1 1, 4, 2, true, \"oldest\")", {1, 3, 3, 3});
  EXPECT_DOUBLE_EQ(run("aggrTopN(sum, y, y, 2)")->getDouble(), 3);
  // A top below 1 is a share of the rows: half of 6 is 3, and the largest y sit where x is 4 5 6,
  // with average 5.
  EXPECT_DOUBLE_EQ(run("aggrTopN(avg, x, y, 0.5, false)")->getDouble(), 5);
  EXPECT_NE(errorOf("msumTopN(x, y, 3, 0)"), "");
  EXPECT_NE(errorOf("msumTopN(x, y, 3, 2, true, \"middle\")"), "");
}

}  // namespace vlm::window_breadth_test
