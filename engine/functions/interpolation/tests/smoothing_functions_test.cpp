#include <gtest/gtest.h>

#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::smoothing_functions_test {

using builtin_test_support::doublesOf;
constexpr double N = DOUBLE_NULL;

class SmoothingBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  std::string error(const std::string& script) {
    std::string e = errorOf(script);
    return e.substr(0, e.find(" (line "));
  }
};

TEST_F(SmoothingBuiltins, RdpKeepsPointsFartherThanEpsilon) {
  run("spike = point(0 1 2 3 4, 0 0 3 0 0)");
  // Within 1 of the sides of the triangle, the shoulders go; within 0.5 they stay.
  expectDoubles("lowDouble(rdp(spike, 1))", {0, 2, 4});
  expectDoubles("lowDouble(rdp(spike, 0.5))", {0, 1, 2, 3, 4});
  expectDoubles("highDouble(rdp(spike, 5))", {0, 0});
  EXPECT_EQ(run("rdp(spike, 1)")->getType(), DT_POINT);
  expectDoubles("lowDouble(rdp(point(0 1 2 3, 0 1 2 3), 0))", {0, 3});  // collinear
  expectDoubles("lowDouble(rdp(point([1.0], [2.0]), 1))", {1});
  // A closed curve: the far point is measured from the repeated end.
  expectDoubles("lowDouble(rdp(point(0 2 0, 0 0 0), 1))", {0, 2, 0});
  EXPECT_EQ(error("rdp(1 2 3, 1)"), "rdp: pointList must be a POINT vector.");
  EXPECT_EQ(error("rdp(point([1.0, NULL], [2.0, 3.0]), 1)"), "rdp: pointList must not contain null points.");
}

TEST_F(SmoothingBuiltins, LoessSmoothsAndResistsOutliers) {
  run("lx = double(1..20); ly = 2 * lx + 1");
  // A local linear fit reproduces a line exactly.
  expectDoubles("loess(lx, ly)", doublesOf(run("ly")), 1e-9);
  // On a noisy line an outlier is pulled back by the robustness iterations...
  run("ly2 = ly + 0.1 * sin(7 * lx); ly2[9] = 100.0");
  EXPECT_NEAR(run("loess(lx, ly2)[9]")->getDouble(), 21, 0.3);
  EXPECT_NEAR(run("loess(lx, ly2)[3]")->getDouble(), 9, 0.3);
  // ...but not without them.
  EXPECT_GT(run("loess(lx, ly2, 0.3, 0)[9]")->getDouble(), 30);
  // Null pairs give null and leave the rest alone.
  expectDoubles("loess(1 2 3 4 5 6 7 8 9 10, [1, 3, NULL, 7, 9, 11, 13, 15, 17, 19], 0.5)", {1, 3, N, 7, 9, 11, 13, 15, 17, 19}, 1e-9);
  expectDoubles("loess(1 2, 5 6)", {5, 6});
  EXPECT_EQ(error("loess(lx, ly, 0.05)"), "loess: bandwidth is too small: it must cover at least 2 points.");
  EXPECT_EQ(error("loess(3 2 1, 1 2 3)"), "loess: X must be strictly increasing.");
}

TEST_F(SmoothingBuiltins, PiecewiseLinearFitsFindTheBreakpoints) {
  // Slopes 2, -1 and 3 joined at 4 and 7.
  run("hx = double(0..20) / 2; hy = iif(hx < 4, 2 * hx, iif(hx < 7, 8 - (hx - 4), 5 + 3 * (hx - 7)))");
  run("pm = piecewiseLinFit(hx, hy, 3, NULL, 5)");
  expectDoubles("pm[`breaks]", {0, 4, 7, 10}, 1e-6);
  expectDoubles("pm[`beta]", {0, 2, -3, 4}, 1e-6);
  EXPECT_NEAR(run("pm[`ssr]")->getDouble(), 0, 1e-12);
  // Beyond the data the end segments continue; predict dispatches on the model.
  expectDoubles("pwlfPredict(pm, [1.0, 5.0, 9.0, 12, NULL])", {2, 7, 11, 20, N}, 1e-6);
  expectDoubles("predict(pm, [1.0, 5.0])", {2, 7}, 1e-6);
  // One segment is the least-squares line.
  expectDoubles("piecewiseLinFit(1 2 3 4, 1 3 2 4, 1)[`beta]", {1.3, 0.8}, 1e-12);  // y = 0.5 + 0.8 x, given at x = 1
  EXPECT_EQ(error("piecewiseLinFit(1 2, 1 2, 3)"), "piecewiseLinFit: there are too few distinct points for 3 segments.");
  EXPECT_EQ(error("pwlfPredict(dict(`a, 1), 1.0)"), "pwlfPredict: model must be a model dictionary (with a modelName).");
}

}  // namespace vlm::smoothing_functions_test
