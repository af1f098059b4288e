/*
 * Runs script text through the builtin test fixture and compares the resulting doubles or error
 * messages with expected ones, for null filling, cubic splines, B-splines, polynomial
 * interpolation and linear interpolation models. The fixture sets up shared script variables, and
 * each test adds its own on top. The cubic and B-spline tests share the same points and reference
 * values, so two separate solvers are held to one curve. Most tests end with rejected input, where
 * the exact message is part of the expectation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::interpolation_functions_test {

using builtin_test_support::doublesOf;
constexpr double N = DOUBLE_NULL;

// Reference values: piecewise cubics solved from their defining conditions and
// polynomials fitted exactly with numpy.
class InterpolationBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  void SetUp() override {
    // The gaps of px are uneven (1, 1.5, 0.5, 1.5, 1.5), so swapping neighbouring gap weights in
    // the spline equations would change the results. In pt the values -1 and 7 lie outside px and
    // exercise extrapolation from the end pieces.
    run("px = 0 1 2.5 3 4.5 6.0; py = 1 3 2 4 0 1.0; pt = [0.5, 2, 3.7, 5.9, -1, 7]");
    // Each non-null value equals its position, so a correct linear fill between points reads as
    // the index itself. There is one leading null, inner gaps of two and three, and two trailing
    // nulls.
    run("s = [NULL, 1, NULL, NULL, 4, NULL, NULL, NULL, 8, NULL, NULL]");
  }
  std::string error(const std::string& script) {
    std::string e = errorOf(script);
    // Drops the script position from the message. Without that suffix find returns npos and substr
    // keeps the whole text.
    return e.substr(0, e.find(" (line "));
  }
};

TEST_F(InterpolationBuiltins, InterpolateFillsNullsLikePandas) {
  struct Case {
    const char* script;
    std::vector<double> expected;
  };
  // The third argument limits the fills per gap and direction: with limit 1 and 'both', the gap
  // between 4 and 8 gets 5 and 7 while the middle stays null. Trailing nulls repeat 8 under
  // 'linear' instead of continuing to 9 and 10.
  const std::vector<Case> cases = {
      {"interpolate(s)", {N, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8}},
      {"interpolate(s, 'linear', 1)", {N, 1, 2, N, 4, 5, N, N, 8, 8, N}},
      {"interpolate(s, 'linear', 2, false)", {N, 1, 2, 3, 4, N, N, N, 8, 8, 8}},
      {"interpolate(s, 'linear', NULL, NULL, 'both')", {1, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8}},
      {"interpolate(s, 'linear', NULL, NULL, 'backward')", {1, 1, 2, 3, 4, 5, 6, 7, 8, N, N}},
      {"interpolate(s, 'linear', 1, NULL, 'both')", {1, 1, 2, 3, 4, 5, N, 7, 8, 8, N}},
      {"interpolate(s, 'linear', NULL, NULL, 'forward', 'inside')", {N, 1, 2, 3, 4, 5, 6, 7, 8, N, N}},
      {"interpolate(s, 'linear', NULL, NULL, 'both', 'outside')", {1, 1, N, N, 4, N, N, N, 8, 8, 8}},
      {"interpolate(s, 'pad')", {N, 1, 1, 1, 4, 4, 4, 4, 8, 8, 8}},
      {"interpolate(s, 'pad', 2)", {N, 1, 1, 1, 4, 4, 4, N, 8, 8, 8}},
      // Ties go to the earlier point; positions outside the points stay null.
      {"interpolate(s, 'nearest')", {N, 1, 1, 4, 4, 4, 4, 8, 8, N, N}},
      // The polynomial through (1, 1), (4, 4), (8, 8) is the identity.
      {"interpolate(s, 'krogh')", {N, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"interpolate(1 2 3)", {1, 2, 3}},
      {"interpolate(double([NULL, NULL]))", {N, N}},
      {"interpolate(array(DOUBLE, 0))", {}},
  };
  for (const Case& c : cases) expectDoubles(c.script, c.expected, 1e-12);
  EXPECT_EQ(error("interpolate(s, 'cubic')"), "interpolate: method must be \"linear\", \"pad\", \"nearest\" or \"krogh\".");
  EXPECT_EQ(error("interpolate(s, 'pad', NULL, NULL, 'both')"),
            "interpolate: method \"pad\" fills forward only: limitDirection must be \"forward\".");
  EXPECT_EQ(error("interpolate(s, 'linear', NULL, NULL, 'up')"),
            "interpolate: limitDirection must be \"forward\", \"backward\" or \"both\".");
  EXPECT_EQ(error("interpolate(s, 'linear', NULL, NULL, NULL, 'middle')"), "interpolate: limitArea must be \"inside\" or \"outside\".");
  // Only requires that a limit of zero fails; the wording is left open.
  EXPECT_NE(error("interpolate(s, 'linear', 0)"), "");
  EXPECT_EQ(error("interpolate(`a`b)"), "interpolate does not support an argument of type SYMBOL.");
}

TEST_F(InterpolationBuiltins, CubicSplinesUnderEachEndCondition) {
  struct Case {
    const char* bc;
    // firstPiece holds the coefficients of the piece from 0 to 1, highest power first.
    std::vector<double> values, slopes, firstPiece;
  };
  // The first pieces show the end conditions: "natural" has a zero quadratic term, "clamped" a
  // zero linear term. As the piece starts at py[0] = 1 and is 1 wide, its coefficients must add up
  // to py[1] = 3.
  const std::vector<Case> cases = {
      {"not-a-knot",
       {3.0169444444444453, 1.366111111111111, 3.5560893827160496, 0.13316506172839712, -13.637222222222222, 20.321604938271605},
       {1.624861111111111, -0.44972222222222236, -3.3017240740740754, 7.874520370370375, 23.956944444444446, 30.75287037037037},
       {1.5005555555555556, -6.318611111111111, 6.8180555555555555, 1.0}},
      {"natural",
       {2.4101040118870727, 1.5060811182653677, 3.197059050134829, 0.7635119696219261, -1.0, 2.6143305266633634},
       {2.273402674591382, -0.8264817566452036, -3.7698530625722313, 2.3497176820208026, -0.1872213967310552, 0.09806835066864697},
       {-1.0936106983655276, 0.0, 3.0936106983655276, 1.0}},
      {"clamped",
       {1.9047619047619047, 1.6349206349206353, 3.085037037037035, 0.9739259259259271, 9.476190476190474, -3.3068783068783065},
       {2.809523809523809, -1.1428571428571432, -3.9307936507936527, 0.5060317460317441, -20.190476190476186, -10.15873015873016},
       {-3.2380952380952377, 5.238095238095237, 0.0, 1.0}},
  };
  for (const Case& c : cases) {
    std::string bc = std::string("'") + c.bc + "'";
    run("m = cubicSpline(px, py, " + bc + ")");
    expectDoubles("cubicSplinePredict(m, pt)", c.values, 1e-10);
    expectDoubles("cubicSplinePredict(m, pt, 1)", c.slopes, 1e-10);
    // Column 0 of the 4-row matrix is the first piece, so this pins the storage layout that
    // modelPieces reads back.
    expectDoubles("m[`c][0]", c.firstPiece, 1e-10);
    // Goes through the predictor registered for the model name, not through cubicSplinePredict.
    expectDoubles("predict(m, pt)", c.values, 1e-10);
    expectDoubles("spline(px, py, pt, " + bc + ")", c.values, 1e-10);
    // Unsorted points with a null pair give the same spline.
    expectDoubles("spline([9.0, 6, 4.5, 3, 2.5, 1, 0], [NULL, 1, 0, 4, 2, 3, 1], pt, " + bc + ")", c.values, 1e-10);
  }
  expectDoubles("cubicSplinePredict(cubicSpline(px, py), [NULL, 1.0])", {N, 3}, 1e-12);
  // Two points give a line, three a parabola (not-a-knot).
  expectDoubles("spline(0 2, 1 5, [-1, 1, 3])", {-1, 3, 7}, 1e-12);
  // This is x squared. Three points need their own branch in splineSlopes: in the general system
  // the middle row would be the sum of the two not-a-knot end rows, hence singular.
  expectDoubles("spline(0 1 2, 0 1 4, [3, -1])", {9, 1}, 1e-12);
  EXPECT_EQ(error("cubicSpline(1 1 2, 1 2 3)"), "cubicSpline: X must be strictly increasing.");
  EXPECT_EQ(error("cubicSpline(1 2, 1 2, 'periodic')"), "cubicSpline: bcType must be \"not-a-knot\", \"natural\" or \"clamped\".");
  EXPECT_EQ(error("cubicSpline([1], [2])"), "cubicSpline: at least 2 points are needed.");
  EXPECT_EQ(error("cubicSpline(1 2 3, 1 2)"), "cubicSpline: X and Y must have the same length.");
  EXPECT_EQ(error("cubicSplinePredict(dict(`a, 1), 1.0)"), "cubicSplinePredict: model must be a dictionary made by cubicSpline.");
}

TEST_F(InterpolationBuiltins, BSplines) {
  // The interpolating cubic B-spline on the knots x[2:-2] is the not-a-knot spline.
  run("tck = splrep(px, py)");
  // For k = 3 two points are dropped at each end, leaving 2.5 and 3 as interior knots. With four
  // copies of each end that makes 10 knots and 10 - 3 - 1 = 6 coefficients, one per point, so
  // splrep interpolates.
  expectDoubles("tck[0]", {0, 0, 0, 0, 2.5, 3, 6, 6, 6, 6});
  EXPECT_EQ(run("tck[1]")->size(), 10);
  // The last k + 1 entries are padding, which splineArg cuts off again.
  expectDoubles("tck[1][6:10]", {0, 0, 0, 0});
  expectDoubles("splev(pt, tck)", {3.0169444444444453, 1.366111111111111, 3.5560893827160496, 0.13316506172839712,
                                   -13.637222222222222, 20.321604938271605}, 1e-10);
  expectDoubles("splev(pt, tck, 1)", {1.624861111111111, -0.44972222222222236, -3.3017240740740754, 7.874520370370375,
                                      23.956944444444446, 30.75287037037037}, 1e-10);
  // Includes x = 6, the repeated last knot, which knotInterval must clamp to the last real
  // interval.
  expectDoubles("splev(px, tck)", {1, 3, 2, 4, 0, 1}, 1e-12);
  // Outside the knots: extrapolate, zero, error or the boundary value.
  expectDoubles("splev([-1, 7], tck, 0, 1)", {0, 0});
  // Both points are clamped to the ends 0 and 6, where py is 1.
  expectDoubles("splev([-1, 7], tck, 0, 3)", {1, 1}, 1e-12);
  EXPECT_EQ(error("splev(7.0, tck, 0, 2)"), "splev: X lies outside the knots (7.000000).");
  // Degree 1 interpolates linearly; degree 5 reproduces a quintic exactly.
  expectDoubles("splev(0.5 2.75, splrep(px, py, 1))", {2, 3}, 1e-12);
  run("qx = (0..9) * 0.5; qy = pow(qx, 5) - 3 * qx");
  expectDoubles("splev(1.3 3.7, splrep(qx, qy, 5))", {std::pow(1.3, 5) - 3.9, std::pow(3.7, 5) - 11.1}, 1e-9);
  // The second derivative of x^5 - 3x is 20x^3; the linear term vanishes.
  expectDoubles("splev(1.3, splrep(qx, qy, 5), 2)", {20 * std::pow(1.3, 3)}, 1e-8);
  // With interior knots: the least-squares spline; a cubic is reproduced exactly.
  run("cx = (0..20) * 0.25; cy = cx * cx * cx - 2 * cx");
  // Two interior knots give 6 coefficients for 21 points, which selects the normal equations.
  expectDoubles("splev(1.1 4.2, splrep(cx, cy, 3, 1.5 3.0))", {1.331 - 2.2, 74.088 - 8.4}, 1e-9);
  EXPECT_EQ(error("splrep(px, py, 2)"), "splrep: k must be 1, 3 or 5.");
  EXPECT_EQ(error("splrep(1 2 3, 1 2 3)"), "splrep: at least k + 1 points are needed.");
  EXPECT_EQ(error("splrep(cx, cy, 3, 1.5 9.0)"), "splrep: the knots t must lie strictly inside the range of X.");
  // The second B-spline spans 0 to 0.2, where the only sample is x = 0 and its value there is
  // zero. Its row of the normal equations is therefore empty and the solve fails.
  EXPECT_EQ(error("splrep(cx, cy, 3, 0.1 0.2 0.3)"), "splrep: the knots t leave a coefficient without data points.");
  EXPECT_EQ(error("splev(1.0, (1 2, 3 4))"), "splev: tck must be the tuple (knots, coefficients, degree) that splrep returns.");
}

TEST_F(InterpolationBuiltins, PolynomialInterpolation) {
  run("kx = 0 1 3 4.0; ky = [2, -1, 5, 3.0]");
  expectDoubles("neville(kx, ky, 2 0.5 5)", {1.8333333333333486, -0.5729166666666532, -9.66666666666673}, 1e-10);
  expectDoubles("kroghInterpolate(kx, ky, 2 0.5 5)", {1.8333333333333486, -0.5729166666666532, -9.66666666666673}, 1e-10);
  expectDoubles("kroghInterpolate(kx, ky, 2 0.5 5, 1)", {3.9166666666666616, -2.7708333333333295, -19.833333333333396}, 1e-10);
  expectDoubles("kroghInterpolate(kx, ky, [NULL, 1.0])", {N, -1}, 1e-12);
  // Newton coefficients: at 2 they give 2 - 3*2 + 2*2*1 - 0.91667*2*1*(-1) = 1.8333, the value
  // expected from neville above.
  expectDoubles("dividedDifference(kx, ky)", {2, -3, 2, -0.9166666666666667}, 1e-12);
  EXPECT_NEAR(run("neville(kx, ky, 2.0)")->getDouble(), 1.8333333333333486, 1e-10);
  // Repeated abscissae carry derivatives: f(0)=0, f'(0)=0, f(1)=1, f'(1)=3 is x^3.
  expectDoubles("kroghInterpolate(0 0 1 1, 0 0 1 3, 0.5 2)", {0.125, 8}, 1e-12);
  // The second derivative of x^3 is 6x, so 12 at 2.
  expectDoubles("kroghInterpolate(0 0 1 1, 0 0 1 3, 2.0, 2)", {12}, 1e-12);
  run("km = kroghInterpolateFit(kx, ky)");
  expectDoubles("predict(km, 2 0.5 5)", {1.8333333333333486, -0.5729166666666532, -9.66666666666673}, 1e-10);
  EXPECT_EQ(error("neville(1 1 2, 1 2 3, 1.5)"), "neville: the values of X must be distinct.");
  EXPECT_EQ(error("kroghInterpolate(1 2 1, 1 2 3, 1.5)"), "kroghInterpolate: equal values of X must be next to each other.");
  EXPECT_EQ(error("kroghInterpolate(array(DOUBLE, 0), array(DOUBLE, 0), 1.5)"), "kroghInterpolate: X must hold at least one point.");
  // Polynomials of absurd degree are refused rather than evaluated for hours.
  EXPECT_EQ(error("kroghInterpolate(double(1..3000), double(1..3000), 1.5)"),
            "kroghInterpolate: at most 2000 points can define an interpolating polynomial.");
  // A thousand nodes are under the 2000 limit; here the number of evaluation points makes the call
  // too large.
  EXPECT_EQ(error("neville(double(1..1000), double(1..1000), rand(1.0, 10000))"),
            "neville: too many points to evaluate at for this many nodes.");
  // The null leaves 3000 known points, still above the limit.
  run("kz = double(1..3001); kz[0] = NULL");
  EXPECT_EQ(error("interpolate(kz, 'krogh')"), "interpolate: at most 2000 points can define an interpolating polynomial.");
}

TEST_F(InterpolationBuiltins, LinearInterpolationModels) {
  run("lm = linearInterpolateFit(3 1 2, 30 10 20)");
  expectDoubles("lm[`sortedX]", {1, 2, 3});
  // Unsorted X is sorted together with Y. By default, points outside 1 to 3 give null, as does a
  // null input.
  expectDoubles("predict(lm, 1.5 2.25 0 4 NULL)", {15, 22.5, N, N, N}, 1e-12);
  expectDoubles("predict(linearInterpolateFit(1 2 3, 10 20 30, -1), 0 4)", {-1, -1});
  // The end segments continue with their own slopes: 10 - 10 = 0 on the left and 40 + 20 = 60 on
  // the right.
  expectDoubles("predict(linearInterpolateFit(1 2 3, 10 20 40, 'extrapolate'), 0 4)", {0, 60}, 1e-12);
  EXPECT_EQ(error("linearInterpolateFit(3 1 2, 30 10 20, NULL, true)"),
            "linearInterpolateFit: X is not sorted although sorted is true.");
  EXPECT_EQ(error("linearInterpolateFit(1 2, 1 2, 'nearest')"), "linearInterpolateFit: fillValue must be a number or \"extrapolate\".");
}

}  // namespace vlm::interpolation_functions_test
