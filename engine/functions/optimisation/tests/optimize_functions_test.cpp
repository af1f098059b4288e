/*
 * Drives the root finder, minimisers, global searches, differentiation and quadrature builtins by
 * running short scripts and comparing what they return. SetUp defines the shared objectives in the
 * script session, and the tests then name them inside their script strings. Searches that return a
 * dictionary are read by key, while plain numeric results go through expectDoubles. Error tests
 * compare the message with its script position cut off.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::optimize_functions_test {

using builtin_test_support::doublesOf;

// Known optima: Rosenbrock's valley at (1, 1), a bounded corner at (0.5, 0.25).
class OptimizeBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  // The definitions must run before a test body, because the scripts refer to rosen, rosenGrad,
  // rosenHess and bowl by name.
  void SetUp() override {
    run("def rosen(x) { return square(1 - x[0]) + 100 * square(x[1] - x[0] * x[0]) }");
    // Partial derivatives of rosen, so they must change together with it; at (1, 1) both are 0.
    run("def rosenGrad(x) { return [-2 * (1 - x[0]) - 400 * x[0] * (x[1] - x[0] * x[0]), 200 * (x[1] - x[0] * x[0])] }");
    // At (1, 1) this gives 802 and 200 on the diagonal and -400 off it.
    run("def rosenHess(x) { return matrix([1200 * x[0] * x[0] - 400 * x[1] + 2, -400 * x[0]], [-400 * x[0], 200.0]) }");
    // Lowest at (0.3, -0.7) with value 1. Its second derivatives are the constants 2 and 4, which
    // the inverse Hessian checks rely on.
    run("def bowl(x) { return square(x[0] - 0.3) + 2 * square(x[1] + 0.7) + 1 }");
  }
  // The error text without the script position.
  std::string error(const std::string& script) {
    // When the marker is absent, find gives npos and substr keeps the whole text.
    std::string e = errorOf(script);
    return e.substr(0, e.find(" (line "));
  }
  // Runs the script anew on each call, so two keys read this way come from two separate runs.
  ConstantPtr key(const std::string& script, const std::string& k) { return run(script)->get(Util::createString(k)); }
  // Runs the script twice, once for xopt and once for warnFlag, so a random search needs a fixed
  // seed for both to describe the same search. The size assertion comes first to keep the loop
  // inside expected; its failure leaves only this helper, not the calling test.
  void expectPoint(const std::string& script, const std::vector<double>& expected, double tol) {
    std::vector<double> got = doublesOf(key(script, "xopt"));
    ASSERT_EQ(got.size(), expected.size()) << script;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], tol) << script << " at " << i;
    EXPECT_EQ(key(script, "warnFlag")->getInt(), 0) << script;
  }
};

TEST_F(OptimizeBuiltins, BrentqFindsRootsInsideTheBracket) {
  expectDoubles("brentq(x -> x * x - 2, 0, 2)", {std::sqrt(2.0)}, 1e-11);
  expectDoubles("brentq(x -> x * x * x - x - 2, 1, 2)", {1.5213797068045676}, 1e-11);
  expectDoubles("brentq(cos, 0, 3)", {M_PI / 2}, 1e-11);
  expectDoubles("brentq(x -> x - 1, 1, 5)", {1});  // a root at an end
  expectDoubles("brentq(x -> x * x - 2, 0, 2, 1e-3)", {std::sqrt(2.0)}, 1e-3);
  // f(0) = 1 and f(2) = 5, so no sign change brackets a root.
  EXPECT_EQ(error("brentq(x -> x * x + 1, 0, 2)"), "brentq: f(a) and f(b) must have different signs.");
  // The bracket itself is valid, f(1) = -2 and f(2) = 4. The NULLs leave the tolerances at their
  // defaults, so the limit of 2 iterations is what fails.
  EXPECT_EQ(error("brentq(x -> x * x * x - x - 2, 1, 2, NULL, NULL, 2)"), "brentq: failed to converge after 2 iterations.");
  EXPECT_EQ(error("brentq(1, 0, 2)"), "brentq: f must be a function.");
  EXPECT_EQ(error("brentq(x -> string(x), 0, 2)"), "brentq: f must return a numeric scalar.");
}

TEST_F(OptimizeBuiltins, UnconstrainedMinimisersReachRosenbrocksMinimum) {
  expectPoint("fmin(rosen, [-1.2, 1])", {1, 1}, 1e-3);
  expectPoint("fminBFGS(rosen, [-1.2, 1])", {1, 1}, 1e-5);
  expectPoint("fminBFGS(rosen, [-1.2, 1], rosenGrad)", {1, 1}, 1e-5);
  expectPoint("fminNCG(rosen, [-1.2, 1], rosenGrad)", {1, 1}, 1e-4);
  expectPoint("fminNCG(rosen, [-1.2, 1], rosenGrad, rosenHess)", {1, 1}, 1e-4);
  expectPoint("fminLBFGSB(rosen, [-1.2, 1])", {1, 1}, 1e-4);
  expectPoint("fminLBFGSB(rosen, [-1.2, 1], rosenGrad)", {1, 1}, 1e-4);
  EXPECT_NEAR(key("fminBFGS(rosen, [-1.2, 1])", "fopt")->getDouble(), 0, 1e-10);
  // A one-dimensional start may be a scalar.
  expectPoint("fmin(x -> square(x[0] - 3), 0.0)", {3}, 1e-3);
  // BFGS's inverse Hessian of a quadratic converges to the true inverse.
  ConstantPtr h = key("fminBFGS(bowl, [0.0, 0.0])", "Hinv");
  // Elements 0 and 3 are the diagonal of the 2 by 2 matrix: 1/2 and 1/4 for bowl's second
  // derivatives 2 and 4.
  EXPECT_NEAR(h->getDouble(0), 0.5, 1e-2);
  EXPECT_NEAR(h->getDouble(3), 0.25, 1e-2);
  // gcalls stays 0 without a gradient function; the next check passes one and expects a positive
  // count.
  EXPECT_EQ(key("fminBFGS(bowl, [0.0, 0.0], NULL, 1e-7)", "gcalls")->getLong(), 0);
  EXPECT_GT(key("fminBFGS(bowl, [0.0, 0.0], x -> [2 * (x[0] - 0.3), 4 * (x[1] + 0.7)])", "gcalls")->getLong(), 0);
}

TEST_F(OptimizeBuiltins, LimitsAreReportedInTheWarnFlag) {
  // The fifth and sixth arguments are separate limits, and reaching either one gives flag 1.
  EXPECT_EQ(key("fmin(rosen, [-1.2, 1], NULL, NULL, 5)", "warnFlag")->getInt(), 1);
  EXPECT_EQ(key("fmin(rosen, [-1.2, 1], NULL, NULL, NULL, 10)", "warnFlag")->getInt(), 1);
  EXPECT_EQ(key("fminBFGS(rosen, [-1.2, 1], NULL, NULL, NULL, 3)", "warnFlag")->getInt(), 1);
  // The count equals the limit exactly, so the stopped iteration is neither dropped nor counted
  // twice.
  EXPECT_EQ(key("fminBFGS(rosen, [-1.2, 1], NULL, NULL, NULL, 3)", "iterations")->getLong(), 3);
  EXPECT_EQ(key("fminNCG(rosen, [-1.2, 1], rosenGrad, NULL, NULL, NULL, 2)", "warnFlag")->getInt(), 1);
  EXPECT_EQ(key("fminLBFGSB(rosen, [-1.2, 1], NULL, NULL, NULL, NULL, NULL, NULL, 3)", "warnFlag")->getInt(), 1);
  // A function unbounded below: the search stops without hanging.
  EXPECT_NE(key("fminBFGS(x -> -exp(x[0]), [0.0], NULL, NULL, NULL, 50)", "warnFlag")->getInt(), 0);
}

TEST_F(OptimizeBuiltins, BoundsHoldTheSolutionInTheBox) {
  // Each pair is lower:upper for one coordinate. With x[0] held at 0.5, the second term vanishes
  // at x[1] = 0.5 * 0.5 = 0.25.
  expectPoint("fminLBFGSB(rosen, [-1.2, 1], NULL, [-2:0.5, -2:2])", {0.5, 0.25}, 1e-5);
  // The same box as a matrix: the first column holds the lower bounds, the second the upper ones.
  expectPoint("fminLBFGSB(rosen, [-1.2, 1], NULL, matrix([-2, -2], [0.5, 2]))", {0.5, 0.25}, 1e-5);
  // A null bound is no bound.
  expectPoint("fminLBFGSB(bowl, [0, 0], NULL, [0.5:NULL, -10:NULL])", {0.5, -0.7}, 1e-5);
  // A start outside the box is moved into it.
  expectPoint("fminLBFGSB(bowl, [5, 5], NULL, [-1:0, -1:0])", {0, -0.7}, 1e-5);
  EXPECT_EQ(error("fminLBFGSB(bowl, [0, 0], NULL, [-1:1])"), "fminLBFGSB: bounds must give bounds for each of the 2 coordinates.");
  EXPECT_EQ(error("fminLBFGSB(bowl, [0, 0], NULL, [1:-1, 0:1])"), "fminLBFGSB: bounds: a lower bound exceeds its upper bound.");
}

TEST_F(OptimizeBuiltins, GlobalSearches) {
  expectPoint("brute(bowl, [-1:1, -1:1])", {0.3, -0.7}, 1e-3);
  // Without finishing, the best grid point: 21 points over [-1, 1] include 0.3 and -0.7.
  expectPoint("brute(bowl, [-1:1, -1:1], 21, false)", {0.3, -0.7}, 1e-12);
  // One call for each grid point, 441 in all; a finishing search would add more.
  EXPECT_EQ(key("brute(bowl, [-1:1, -1:1], 21, false)", "fcalls")->getLong(), 21 * 21);
  // Two dimensions make 100000 * 100000 = 10^10 points, far over the limit.
  EXPECT_EQ(error("brute(bowl, [-1:1, -1:1], 100000)"), "brute: the grid of ns^dimensions points is too large (more than 10 million).");

  // Ackley's function: many local minima, the global one at the origin.
  run("def ackley(x) { return -20 * exp(-0.2 * sqrt(0.5 * sum(x * x))) - exp(0.5 * sum(cos(2 * 3.141592653589793 * x))) + exp(1) + 20 }");
  // The last argument, 7, is the seed, which keeps both runs inside expectPoint alike.
  expectPoint("differentialEvolution(ackley, [-5:5, -5:5], NULL, NULL, NULL, NULL, NULL, NULL, 7)", {0, 0}, 1e-6);
  // A seed makes the search reproducible.
  std::string seeded = "differentialEvolution(ackley, [-5:5, -5:5], NULL, 30, NULL, NULL, NULL, NULL, 11, false)";
  // Compared exactly, without a tolerance: the two runs must follow the same random sequence.
  EXPECT_EQ(doublesOf(key(seeded, "xopt")), doublesOf(key(seeded, "xopt")));
  EXPECT_EQ(key("differentialEvolution(ackley, [-5:5, -5:5], NULL, 2, NULL, NULL, NULL, NULL, 1, false)", "warnFlag")->getInt(), 1);
  // A null bound means "no bound" to fminLBFGSB, but here both ends must be finite.
  EXPECT_EQ(error("differentialEvolution(ackley, [-5:5, NULL:5])"), "differentialEvolution: bounds must be finite.");
  EXPECT_EQ(error("differentialEvolution(ackley, [-5:5, -5:5], [1, 2, 3])"),
            "differentialEvolution: X0 must have one value for each pair of bounds.");
}

TEST_F(OptimizeBuiltins, BadObjectivesAreRefused) {
  // x -> x returns the whole two-element point instead of one number.
  EXPECT_EQ(error("fmin(x -> x, [1, 2])"), "fmin: func must return a numeric scalar.");
  EXPECT_EQ(error("fminBFGS(rosen, [1, NULL])"), "fminBFGS: X0 must not contain null or infinite values.");
  EXPECT_EQ(error("fminBFGS(rosen, [1, 2], x -> [1, 2, 3])"), "fminBFGS: fprime must return a numeric vector of 2 elements.");
  EXPECT_EQ(error("fminNCG(rosen, [1, 2], rosenGrad, x -> 1)"), "fminNCG: fhess must return a 2 by 2 matrix.");
  EXPECT_EQ(error("fminBFGS(x -> NULL, [1, 2])"), "fminBFGS: func must be finite at X0.");
}

TEST_F(OptimizeBuiltins, Derivatives) {
  // Central differences with the default step of 1 are exact for quadratics only.
  expectDoubles("derivative(x -> x * x * x, 1.0)", {4});
  // For a cubic, the three-point error is the step squared, here 1e-6, which fits the tolerance. A
  // null element stays null without spoiling its neighbours.
  expectDoubles("derivative(x -> x * x * x, [1.0, 2.0, NULL], 1e-3)", {3, 12, DOUBLE_NULL}, 1e-5);
  // Five points are exact for a cubic even with step 1: (-1 - 8 * 0 + 8 * 8 - 27) / 12 = 3.
  expectDoubles("derivative(x -> x * x * x, 1.0, 1.0, 1, 5)", {3}, 1e-12);
  expectDoubles("derivative(exp, 0.0, 0.01, 2, 5)", {1}, 1e-8);
  expectDoubles("derivative(x -> pow(x, 4), 1.0, 0.1, 3, 5)", {24}, 1e-6);
  EXPECT_EQ(error("derivative(exp, 0.0, 0.1, 2, 2)"), "derivative: order must be at least n + 1.");
  // Order 4 satisfies the n + 1 rule for n = 1, so only the parity check can refuse it.
  EXPECT_EQ(error("derivative(exp, 0.0, 0.1, 1, 4)"), "derivative: order must be odd.");
  EXPECT_EQ(error("derivative(x -> 1 2, [1.0, 2.0, 3.0])"), "derivative: func must return one value for each element of its argument.");
}

TEST_F(OptimizeBuiltins, Integrals) {
  expectDoubles("integral(exp, 0, 1)", {M_E - 1}, 1e-12);
  // Swapped limits negate the result.
  expectDoubles("integral(exp, 1, 0)", {1 - M_E}, 1e-12);
  expectDoubles("integral(sin, 0, 0)", {0});
  // log(0) stands for minus infinity here, so this covers the whole real line.
  expectDoubles("integral(x -> exp(-x * x), log(0), -log(0))", {std::sqrt(M_PI)}, 1e-10);
  expectDoubles("integral(x -> 1 / (1 + x * x), 0, -log(0))", {M_PI / 2}, 1e-10);
  expectDoubles("integral(x -> exp(x), log(0), 0)", {1}, 1e-10);
  expectDoubles("integral(x -> 1 / sqrt(x), 0, 1)", {2}, 1e-7);  // an integrable singularity
  // The interval holds 25 full periods, whose areas cancel.
  expectDoubles("integral(x -> sin(50 * x), 0, 3.141592653589793)", {0}, 1e-9);
  // The pole at 0 is the midpoint of the interval.
  EXPECT_EQ(error("integral(x -> 1 / x, -1, 1)"), "integral: func is not finite at a point of the interval.");
  // The area diverges, and only the presence of an error is checked, not its wording.
  EXPECT_NE(error("integral(x -> 1 / x, 0, 1)"), "");
  // Unlike an infinite limit, a null one is refused.
  EXPECT_EQ(error("integral(exp, 0, NULL)"), "The argument 'end' of integral must be a non-null scalar.");
}

}  // namespace vlm::optimize_functions_test
