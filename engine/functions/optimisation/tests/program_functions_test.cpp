/*
 * Checks linprog and quadprog on small problems whose optimum can be worked out by hand. A solved
 * problem is checked through expectSolution, which needs status 0 before it compares the point and
 * the objective value. Infeasible and unbounded problems are told apart by status, and malformed
 * input by its error text.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/functions/tests/script_builtin_test.h"

namespace vlm::program_functions_test {

using builtin_test_support::doublesOf;

// Textbook problems with known solutions.
class ProgramBuiltins : public builtin_test_support::ScriptBuiltinTest {
 protected:
  ConstantPtr key(const std::string& script, const std::string& k) { return run(script)->get(Util::createString(k)); }
  // Runs the script once and reads all keys from that result. Status is asserted first, since an
  // infeasible problem has a null xopt; tol applies to both the point and the objective.
  void expectSolution(const std::string& script, const std::vector<double>& x, double f, double tol = 1e-9) {
    ConstantPtr r = run(script);
    ASSERT_EQ(r->get(Util::createString("status"))->getInt(), 0) << script;
    std::vector<double> got = doublesOf(r->get(Util::createString("xopt")));
    ASSERT_EQ(got.size(), x.size()) << script;
    for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(got[i], x[i], tol) << script << " at " << i;
    EXPECT_NEAR(r->get(Util::createString("fopt"))->getDouble(), f, tol) << script;
  }
  // Drops the script position, so the expected messages don't depend on it.
  std::string error(const std::string& script) {
    std::string e = errorOf(script);
    return e.substr(0, e.find(" (line "));
  }
};

TEST_F(ProgramBuiltins, LinearPrograms) {
  // Rows of A as a tuple, or as a matrix (whose columns are given).
  expectSolution("linprog([-3, -5], [[1, 0], [0, 2], [3, 2]], [4, 12, 18])", {2, 6}, -36);
  // The same A given by columns, [1, 0, 3] and [0, 2, 2]; the optimum is again -3 * 2 - 5 * 6 =
  // -36.
  expectSolution("linprog([-3, -5], matrix([1, 0, 3], [0, 2, 2]), [4, 12, 18])", {2, 6}, -36);
  // A free variable and a shifted lower bound.
  expectSolution("linprog([-1, 4], [[-3, 1], [1, 2]], [6, 4], NULL, NULL, [NULL, -3])", {10, -3}, -22);
  // Equalities and upper bounds.
  expectSolution("linprog([1, 1], NULL, NULL, [[1, 2]], [4])", {0, 2}, 2);
  // The scalar 0 is the lower bound of both variables.
  expectSolution("linprog([-1, -1], NULL, NULL, NULL, NULL, 0, [2, 3])", {2, 3}, -5);
  // The first variable has no lower bound and stops at its upper bound -2; the second stops at its
  // lower bound 1, giving 2 + 1 = 3.
  expectSolution("linprog([-1, 1], NULL, NULL, NULL, NULL, [NULL, 1], [-2, 5])", {-2, 1}, 3);
  // Beale's example cycles under the textbook pivoting rule.
  expectSolution("linprog([-0.75, 150, -0.02, 6], [[0.25, -60, -0.04, 9], [0.5, -90, -0.02, 3], [0, 0, 1, 0]], [0, 0, 1])",
                 {0.04, 0, 1, 0}, -0.05);
  // Redundant equalities are fine.
  expectSolution("linprog([1, 2], NULL, NULL, [[1, 1], [2, 2]], [1, 2])", {1, 0}, 1);

  // x <= -1 conflicts with the default lower bound of 0.
  EXPECT_EQ(key("linprog([1.0], [[1.0]], [-1.0])", "status")->getInt(), 2);
  EXPECT_EQ(key("linprog([1.0], [[1.0]], [-1.0])", "message")->getString(), "The problem is infeasible.");
  EXPECT_TRUE(key("linprog([1.0], [[1.0]], [-1.0])", "xopt")->isNull(0));
  // Nothing limits the first variable from above, so the objective falls forever: status 3 rather
  // than 2.
  EXPECT_EQ(key("linprog([-1.0, 0])", "status")->getInt(), 3);
  EXPECT_EQ(error("linprog([1, 2], [[1, 2, 3]], [1])"), "linprog: A must have one column for each variable (2).");
  EXPECT_EQ(error("linprog([1, 2], [[1, 2]], [1, 2])"), "linprog: b must have one value for each row of A.");
  EXPECT_EQ(error("linprog([1, 2], [[1, 2]])"), "linprog: A and b must be given together.");
  EXPECT_EQ(error("linprog([1, 2], NULL, NULL, NULL, NULL, 3, 1)"), "linprog: a lower bound exceeds its upper bound.");
}

TEST_F(ProgramBuiltins, QuadraticPrograms) {
  // The objective is half of x'Hx plus f'x: at (1, 2) that is (2 + 16) / 2 - 2 - 16 = -9.
  expectSolution("quadprog(matrix([2, 0], [0, 4]), [-2, -8])", {1, 2}, -9);
  expectSolution("quadprog(matrix([1, -1], [-1, 2]), [-2, -6], [[1, 1], [-1, 2], [2, 1]], [2, 2, 3], NULL, NULL, 0)",
                 {2.0 / 3, 4.0 / 3}, -74.0 / 9, 1e-9);
  // Minimum-variance weights that add up to 1, long only.
  expectSolution("quadprog(2 * diag([1, 2, 4]), [0, 0, 0], NULL, NULL, [[1, 1, 1]], [1], 0)", {4.0 / 7, 2.0 / 7, 1.0 / 7}, 4.0 / 7);
  // The bound binds: without it the second weight would be 2/7.
  expectSolution("quadprog(2 * diag([1, 2, 4]), [0, 0, 0], NULL, NULL, [[1, 1, 1]], [1], 0, [1, 0.1, 1])",
                 {0.72, 0.1, 0.18}, 0.72 * 0.72 + 2 * 0.01 + 4 * 0.18 * 0.18);
  // The rows demand x[0] <= -1 and x[0] >= 1 at once; the status matches linprog's for an
  // infeasible problem.
  EXPECT_EQ(key("quadprog(matrix([2, 0], [0, 2]), [0, 0], [[1, 0], [-1, 0]], [-1, -1])", "status")->getInt(), 2);
  EXPECT_EQ(error("quadprog(matrix([1, 0], [0, -1]), [0, 0])"), "quadprog: H must be positive semidefinite.");
  // The off-diagonal elements are 2 and 0.
  EXPECT_EQ(error("quadprog(matrix([1, 2], [0, 1]), [0, 0])"), "quadprog: H must be symmetric.");
  EXPECT_EQ(error("quadprog(matrix([1, 0], [0, 1]), [0, 0, 0])"), "quadprog: f must have one value for each row of H.");
}

}  // namespace vlm::program_functions_test
