// Linear and quadratic programming builtins for small dense problems:
//   linprog(c, [A], [b], [Aeq], [beq], [lb=0], [ub])   minimise c'x
//   quadprog(H, f, [A], [b], [Aeq], [beq], [lb], [ub])  minimise x'Hx/2 + f'x
// subject to A x <= b, Aeq x = beq and lb <= x <= ub. Both return a dictionary with
// xopt, fopt, iterations, status (0 solved, 1 iteration limit, 2 infeasible,
// 3 unbounded) and message.
#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/optimisation/linear_program.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"

namespace vlm::program_functions {

using namespace numeric;
using breadth::givenArg;
using breadth::ResultDict;
using Args = std::vector<ConstantPtr>;
constexpr double kInf = std::numeric_limits<double>::infinity();

// Constraint rows of n columns and their right-hand side; both or neither given.
void constraints(const char* name, const Args& a, size_t ia, size_t ib, size_t n, const char* an, const char* bn,
                 std::vector<Point>& rows, Point& rhs) {
  ConstantPtr am = givenArg(a, ia), bv = givenArg(a, ib);
  if (!am && !bv) return;
  if (!am || !bv) fail(name, std::string(an) + " and " + bn + " must be given together.");
  rows = rowsArg(name, an, am);
  rhs = denseValues(name, bn, bv);
  for (const Point& r : rows)
    if (r.size() != n) fail(name, std::string(an) + " must have one column for each variable (" + std::to_string(n) + ").");
  if (rows.size() != rhs.size()) fail(name, std::string(bn) + " must have one value for each row of " + an + ".");
}

// A bound for every variable: a scalar for all, or a vector; null means none.
Point boundVector(const char* name, const char* param, const ConstantPtr& v, size_t n, double fallback, double none) {
  if (!v) return Point(n, fallback);
  if (!(v->isScalar() || v->isVector()) || !fnargs::isNumericType(fnargs::numericInput(name, v)))
    fail(name, std::string(param) + " must be a number or a numeric vector.");
  Point values = breadth::allValues(name, v);
  if (v->isScalar()) values.assign(n, values[0]);
  if (values.size() != n) fail(name, std::string(param) + " must have one value for each variable.");
  for (double& x : values)
    if (isNullValue(x)) x = none;
  return values;
}

// The constraints start at argument `first` (A, b, Aeq, beq, lb, ub).
LinearProgram readProgram(const char* name, const Args& a, size_t first, const Point& c, double defaultLower) {
  LinearProgram lp;
  size_t n = c.size();
  lp.c = c;
  constraints(name, a, first, first + 1, n, "A", "b", lp.aub, lp.bub);
  constraints(name, a, first + 2, first + 3, n, "Aeq", "beq", lp.aeq, lp.beq);
  lp.lower = boundVector(name, "lb", givenArg(a, first + 4), n, defaultLower, -kInf);
  lp.upper = boundVector(name, "ub", givenArg(a, first + 5), n, kInf, kInf);
  for (size_t j = 0; j < n; ++j)
    if (lp.lower[j] > lp.upper[j]) fail(name, "a lower bound exceeds its upper bound.");
  double cells = static_cast<double>(lp.aub.size() + lp.aeq.size() + n) * static_cast<double>(3 * n + lp.aub.size() + lp.aeq.size());
  if (cells > 1e6) fail(name, "the problem is too large for the dense solver.");
  return lp;
}

// Simplex pivots allowed: far more than a problem of this size normally takes.
long long pivotLimit(const LinearProgram& lp) {
  return 1000 + 20 * static_cast<long long>(3 * lp.c.size() + lp.aub.size() + lp.aeq.size());
}

ConstantPtr programResult(const Point& x, double f, long long iterations, LinearProgramResult::Status status) {
  ResultDict d;
  d.add("xopt", breadth::doubleVector(x));
  d.add("fopt", status == LinearProgramResult::OPTIMAL ? f : DOUBLE_NULL);
  d.add("iterations", Util::createLong(iterations));
  d.add("status", Util::createInt(static_cast<int>(status)));
  d.add("message", std::string(linearProgramMessage(status)));
  return d.result();
}

ConstantPtr linprog(Heap*, Args& a) {
  const char* name = "linprog";
  Point c = denseValues(name, "c", a[0], 1);
  LinearProgram lp = readProgram(name, a, 1, c, 0);
  LinearProgramResult r = solveLinearProgram(lp, pivotLimit(lp));
  return programResult(r.x, r.f, r.iterations, r.status);
}

// ---- quadratic programs: a primal active-set method from a feasible point -------------

ConstantPtr quadprog(Heap*, Args& a) {
  const char* name = "quadprog";
  DenseMatrix h = DenseMatrix::fromValue(name, a[0]);
  size_t n = h.rows();
  if (n == 0 || h.cols() != n) fail(name, "H must be a square matrix.");
  if (!h.isSymmetric(1e-9 * std::max(1.0, h.largestMagnitude()))) fail(name, "H must be symmetric.");
  {
    std::vector<double> eig;
    DenseMatrix vec;
    h.symmetricEigen(eig, vec);
    if (eig.front() < -1e-10 * std::max(1.0, std::fabs(eig.back()))) fail(name, "H must be positive semidefinite.");
  }
  Point f = denseValues(name, "f", a[1]);
  if (f.size() != n) fail(name, "f must have one value for each row of H.");
  LinearProgram lp = readProgram(name, a, 2, Point(n, 0.0), -kInf);
  LinearProgramResult start = solveLinearProgram(lp, pivotLimit(lp));
  if (start.status != LinearProgramResult::OPTIMAL) return programResult(Point(n, DOUBLE_NULL), 0, start.iterations, start.status);
  // Inequalities a'x <= b: the rows of A and the finite bounds.
  std::vector<Point> ineq = lp.aub;
  Point ib = lp.bub;
  for (size_t j = 0; j < n; ++j) {
    Point e(n, 0.0);
    if (std::isfinite(lp.upper[j])) e[j] = 1, ineq.push_back(e), ib.push_back(lp.upper[j]);
    if (std::isfinite(lp.lower[j])) e[j] = -1, ineq.push_back(e), ib.push_back(-lp.lower[j]);
  }
  Point x = start.x;
  std::vector<size_t> working;  // indices into ineq
  long long maxIter = 1000 + 10 * static_cast<long long>(n + ineq.size()), it = 0;
  LinearProgramResult::Status status = LinearProgramResult::ITERATION_LIMIT;
  for (; it < maxIter; ++it) {
    size_t k = lp.aeq.size() + working.size(), size = n + k;
    DenseMatrix kkt(size, size), rhs(size, 1);
    for (size_t i = 0; i < n; ++i) {
      double g = f[i];
      for (size_t j = 0; j < n; ++j) kkt(i, j) = h(i, j), g += h(i, j) * x[j];
      rhs(i, 0) = -g;
    }
    for (size_t r = 0; r < k; ++r) {
      const Point& row = r < lp.aeq.size() ? lp.aeq[r] : ineq[working[r - lp.aeq.size()]];
      for (size_t j = 0; j < n; ++j) kkt(n + r, j) = kkt(j, n + r) = row[j];
    }
    DenseMatrix sol;
    if (!kkt.solve(rhs, sol))
      fail(name, "the problem is degenerate: H is singular on the active constraints or Aeq has dependent rows.");
    Point p(n);
    for (size_t i = 0; i < n; ++i) p[i] = sol(i, 0);
    if (maxAbs(p) <= 1e-10 * std::max(1.0, maxAbs(x))) {
      // A stationary point on the working set: drop the inequality whose multiplier
      // has the wrong sign, or stop.
      size_t drop = working.size();
      double worst = -1e-10;
      for (size_t w = 0; w < working.size(); ++w) {
        double mu = sol(n + lp.aeq.size() + w, 0);
        if (mu < worst) worst = mu, drop = w;
      }
      if (drop == working.size()) {
        status = LinearProgramResult::OPTIMAL;
        break;
      }
      working.erase(working.begin() + static_cast<long>(drop));
      continue;
    }
    double alpha = 1;
    size_t blocking = ineq.size();
    for (size_t i = 0; i < ineq.size(); ++i) {
      if (std::find(working.begin(), working.end(), i) != working.end()) continue;
      double ap = dot(ineq[i], p);
      if (ap <= 1e-12) continue;
      double step = std::max(0.0, (ib[i] - dot(ineq[i], x)) / ap);
      if (step < alpha) alpha = step, blocking = i;
    }
    x = axpy(x, alpha, p);
    if (blocking < ineq.size()) working.push_back(blocking);
  }
  double fx = 0;
  for (size_t i = 0; i < n; ++i) {
    fx += f[i] * x[i];
    for (size_t j = 0; j < n; ++j) fx += 0.5 * x[i] * h(i, j) * x[j];
  }
  return programResult(x, fx, it, status);
}

const FunctionRegistrar reg[] = {
    {"linprog", linprog, 1, 7, {"c", "A", "b", "Aeq", "beq", "lb", "ub"}},
    {"quadprog", quadprog, 2, 8, {"H", "f", "A", "b", "Aeq", "beq", "lb", "ub"}},
};

}  // namespace vlm::program_functions
