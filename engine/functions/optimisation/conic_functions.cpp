// Cone programs on the interior-point solver of cone_program.h:
//   osqp(q, [P], [A], [l], [u])                  minimise x'Px/2 + q'x, l <= A x <= u
//   socp(c, [G], [h], [l], [q], [A], [b])        minimise c'x, G x + s = h, A x = b, s in
//                                                 R+^l x SOC(q[0]) x SOC(q[1]) ...
//   scs(c, A, b, [z=0], [l], [q], [P])           minimise x'Px/2 + c'x, A x + s = b, s in
//                                                 {0}^z x R+^l x SOC(q[0]) x ...
//   qclp(c, V, k, [A], [b], [Aeq], [beq], [lb], [ub])
//                                                 minimise c'x, x'V x <= k (one or more),
//                                                 A x <= b, Aeq x = beq, lb <= x <= ub
// Each returns a dictionary with xopt, fopt, iterations, status (0 solved, 1 iteration
// limit, 2 infeasible, 3 unbounded, 4 singular) and message.
#include <cmath>
#include <limits>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/optimisation/cone_program.h"
#include "engine/functions/registry.h"
#include "engine/functions/support/breadth_support.h"
#include "engine/util/util.h"

namespace vlm::conic_functions {

using namespace numeric;
using breadth::givenArg;
using Args = std::vector<ConstantPtr>;
constexpr double kInf = std::numeric_limits<double>::infinity();
// Dense KKT systems beyond this many cells are refused.
constexpr double kMaxCells = 4e6;

// A constraint matrix of `cols` columns: an engine matrix, or a vector as one row.
DenseMatrix matrixArg(const char* name, const char* param, const ConstantPtr& value, size_t cols) {
  DenseMatrix m = value->isMatrix() ? DenseMatrix::fromValue(name, value) : DenseMatrix::fromValue(name, value).transposed();
  if (m.cols() != cols)
    fail(name, std::string(param) + " must have one column for each variable (" + std::to_string(cols) + ").");
  return m;
}

// A vector of `size` values; nulls become `null` when allowed.
Point valuesArg(const char* name, const char* param, const ConstantPtr& value, size_t size, double null, bool nullsAllowed) {
  Point v = breadth::allValues(name, value);
  if (v.size() != size) fail(name, std::string(param) + " must have " + std::to_string(size) + " values.");
  for (double& x : v)
    if (isNullValue(x)) {
      if (!nullsAllowed) fail(name, std::string(param) + " can't hold nulls.");
      x = null;
    }
  return v;
}

DenseMatrix psdArg(const char* name, const char* param, const ConstantPtr& value, size_t n) {
  DenseMatrix p = DenseMatrix::fromValue(name, value);
  if (p.rows() != n || p.cols() != n) fail(name, std::string(param) + " must be a square matrix of one row per variable.");
  if (!p.isSymmetric(1e-9 * std::max(1.0, p.largestMagnitude()))) fail(name, std::string(param) + " must be symmetric.");
  std::vector<double> eig;
  DenseMatrix vec;
  p.symmetricEigen(eig, vec);
  if (eig.front() < -1e-9 * std::max(1.0, std::fabs(eig.back()))) fail(name, std::string(param) + " must be positive semidefinite.");
  return p;
}

// Rows appended to a matrix of n columns.
void appendRow(std::vector<Point>& rows, Point& rhs, const Point& row, double value) {
  rows.push_back(row);
  rhs.push_back(value);
}

DenseMatrix fromRows(const std::vector<Point>& rows, size_t n) {
  DenseMatrix m(rows.size(), n);
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = 0; j < n; ++j) m(i, j) = rows[i][j];
  return m;
}

// A constraint matrix and its right-hand side, both given or neither (no rows).
void constraintPair(const char* name, const char* matrixParam, const char* rhsParam, const ConstantPtr& matrix,
                    const ConstantPtr& rhs, size_t n, DenseMatrix& m, Point& values) {
  if (!matrix != !rhs) fail(name, std::string(matrixParam) + " and " + rhsParam + " must be given together.");
  m = matrix ? matrixArg(name, matrixParam, matrix, n) : DenseMatrix(0, n);
  values = rhs ? valuesArg(name, rhsParam, rhs, m.rows(), 0, false) : Point();
}

std::vector<size_t> coneSizes(const char* name, const ConstantPtr& value) {
  std::vector<size_t> out;
  if (!value) return out;
  Point v = breadth::allValues(name, value);
  for (double x : v) {
    if (isNullValue(x) || x < 1 || x != std::floor(x)) fail(name, "q must give positive whole cone sizes.");
    out.push_back(static_cast<size_t>(x));
  }
  return out;
}

ConstantPtr solved(const char* name, const ConeProgram& program) {
  double cells = static_cast<double>(program.q.size() + program.G.rows() + program.A.rows());
  if (cells * cells > kMaxCells) fail(name, "the problem is too large for the dense solver.");
  ConeResult r = solveConeProgram(program);
  breadth::ResultDict d;
  bool ok = r.status == ConeResult::SOLVED;
  d.add("xopt", breadth::doubleVector(ok ? r.x : Point(program.q.size(), DOUBLE_NULL)));
  d.add("fopt", ok ? r.objective : DOUBLE_NULL);
  d.add("iterations", Util::createLong(r.iterations));
  d.add("status", Util::createInt(static_cast<int>(r.status)));
  d.add("message", std::string(coneStatusMessage(r.status)));
  return d.result();
}

ConstantPtr osqpFn(Heap*, Args& a) {
  const char* name = "osqp";
  ConeProgram p;
  p.q = denseValues(name, "q", a[0], 1);
  size_t n = p.q.size();
  if (ConstantPtr pm = givenArg(a, 1)) p.P = psdArg(name, "P", pm, n);
  ConstantPtr am = givenArg(a, 2);
  std::vector<Point> ineq, eq;
  Point ih, eb;
  if (am) {
    DenseMatrix A = matrixArg(name, "A", am, n);
    size_t m = A.rows();
    ConstantPtr lv = givenArg(a, 3), uv = givenArg(a, 4);
    Point l = lv ? valuesArg(name, "l", lv, m, -kInf, true) : Point(m, -kInf);
    Point u = uv ? valuesArg(name, "u", uv, m, kInf, true) : Point(m, kInf);
    for (size_t i = 0; i < m; ++i) {
      if (l[i] > u[i]) fail(name, "a lower bound l exceeds its upper bound u.");
      Point row = A.row(i);
      if (l[i] == u[i]) {
        appendRow(eq, eb, row, l[i]);
        continue;
      }
      if (std::isfinite(u[i])) appendRow(ineq, ih, row, u[i]);
      if (std::isfinite(l[i])) appendRow(ineq, ih, axpy(Point(n, 0.0), -1, row), -l[i]);
    }
  } else if (givenArg(a, 3) || givenArg(a, 4)) {
    fail(name, "l and u need the constraint matrix A.");
  }
  p.G = fromRows(ineq, n), p.h = ih, p.nonneg = ineq.size();
  p.A = fromRows(eq, n), p.b = eb;
  return solved(name, p);
}

// The cone part shared by socp and scs: the rows of G from `first` split into the
// orthant and the second-order cones.
void splitCones(const char* name, ConeProgram& p, size_t rows, const ConstantPtr& lArg, const ConstantPtr& qArg) {
  p.cones = coneSizes(name, qArg);
  size_t socRows = 0;
  for (size_t c : p.cones) socRows += c;
  if (lArg) {
    long long l = fnargs::integerParam(name, "l", lArg);
    if (l < 0) fail(name, "l can't be negative.");
    p.nonneg = static_cast<size_t>(l);
  } else {
    if (socRows > rows) fail(name, "the cones hold more rows than the constraint matrix has.");
    p.nonneg = rows - socRows;
  }
  if (p.nonneg + socRows != rows)
    fail(name, "the cone sizes (l and q) must add up to the rows of the constraint matrix (" + std::to_string(rows) + ").");
}

ConstantPtr socpFn(Heap*, Args& a) {
  const char* name = "socp";
  ConeProgram p;
  p.q = denseValues(name, "c", a[0], 1);
  size_t n = p.q.size();
  constraintPair(name, "G", "h", givenArg(a, 1), givenArg(a, 2), n, p.G, p.h);
  splitCones(name, p, p.G.rows(), givenArg(a, 3), givenArg(a, 4));
  constraintPair(name, "A", "b", givenArg(a, 5), givenArg(a, 6), n, p.A, p.b);
  return solved(name, p);
}

ConstantPtr scsFn(Heap*, Args& a) {
  const char* name = "scs";
  ConeProgram p;
  p.q = denseValues(name, "c", a[0], 1);
  size_t n = p.q.size();
  DenseMatrix all = matrixArg(name, "A", a[1], n);
  Point rhs = valuesArg(name, "b", a[2], all.rows(), 0, false);
  size_t zero = 0;
  if (ConstantPtr z = givenArg(a, 3)) {
    long long v = fnargs::integerParam(name, "z", z);
    if (v < 0 || static_cast<size_t>(v) > all.rows()) fail(name, "z must be a count of rows of A.");
    zero = static_cast<size_t>(v);
  }
  std::vector<Point> eq, cone;
  Point eb, ch;
  for (size_t i = 0; i < all.rows(); ++i) {
    Point row = all.row(i);
    if (i < zero) appendRow(eq, eb, row, rhs[i]);
    else appendRow(cone, ch, row, rhs[i]);
  }
  p.A = fromRows(eq, n), p.b = eb, p.G = fromRows(cone, n), p.h = ch;
  splitCones(name, p, cone.size(), givenArg(a, 4), givenArg(a, 5));
  if (ConstantPtr pm = givenArg(a, 6)) p.P = psdArg(name, "P", pm, n);
  return solved(name, p);
}

ConstantPtr qclpFn(Heap*, Args& a) {
  const char* name = "qclp";
  ConeProgram p;
  p.q = denseValues(name, "c", a[0], 1);
  size_t n = p.q.size();
  std::vector<ConstantPtr> vs;
  if (a[1]->isVector() && a[1]->getType() == DT_ANY) {
    for (INDEX i = 0; i < a[1]->size(); ++i) vs.push_back(a[1]->get(i));
  } else {
    vs.push_back(a[1]);
  }
  Point ks = valuesArg(name, "k", a[2], vs.size(), 0, false);
  std::vector<Point> lin, eq;
  Point lh, eb;
  // A x <= b, Aeq x = beq, lb <= x <= ub.
  DenseMatrix aub, aeq;
  Point bub, beq;
  constraintPair(name, "A", "b", givenArg(a, 3), givenArg(a, 4), n, aub, bub);
  constraintPair(name, "Aeq", "beq", givenArg(a, 5), givenArg(a, 6), n, aeq, beq);
  for (size_t i = 0; i < aub.rows(); ++i) appendRow(lin, lh, aub.row(i), bub[i]);
  for (size_t i = 0; i < aeq.rows(); ++i) appendRow(eq, eb, aeq.row(i), beq[i]);
  for (size_t side = 0; side < 2; ++side) {
    ConstantPtr bound = givenArg(a, 7 + side);
    if (!bound) continue;
    Point v = breadth::allValues(name, bound);
    if (v.size() == 1) v.assign(n, v[0]);
    if (v.size() != n) fail(name, std::string(side ? "ub" : "lb") + " must be a number or one value per variable.");
    for (size_t j = 0; j < n; ++j) {
      if (isNullValue(v[j])) continue;
      Point e(n, 0.0);
      e[j] = side ? 1 : -1;
      appendRow(lin, lh, e, side ? v[j] : -v[j]);
    }
  }
  // x'Vx <= k as ||L'x|| <= sqrt(k) with V = L L': the cone (sqrt(k), L'x).
  std::vector<Point> socRows;
  Point socH;
  for (size_t c = 0; c < vs.size(); ++c) {
    DenseMatrix v = psdArg(name, "V", vs[c], n);
    if (!(ks[c] >= 0)) fail(name, "k must be nonnegative: x'Vx can't be below 0.");
    std::vector<double> eig;
    DenseMatrix vec;
    v.symmetricEigen(eig, vec);
    appendRow(socRows, socH, Point(n, 0.0), std::sqrt(ks[c]));
    size_t size = 1;
    for (size_t e = 0; e < n; ++e) {
      if (eig[e] <= 1e-12 * std::max(1.0, eig.back())) continue;
      Point row(n);
      for (size_t j = 0; j < n; ++j) row[j] = -std::sqrt(eig[e]) * vec(j, e);
      appendRow(socRows, socH, row, 0);
      ++size;
    }
    p.cones.push_back(size);
  }
  p.nonneg = lin.size();
  lin.insert(lin.end(), socRows.begin(), socRows.end());
  lh.insert(lh.end(), socH.begin(), socH.end());
  p.G = fromRows(lin, n), p.h = lh;
  p.A = fromRows(eq, n), p.b = eb;
  return solved(name, p);
}

const FunctionRegistrar registrars[] = {
    {"osqp", osqpFn, 1, 5, {"q", "P", "A", "l", "u"}},
    {"qclp", qclpFn, 3, 9, {"c", "V", "k", "A", "b", "Aeq", "beq", "lb", "ub"}},
    {"scs", scsFn, 3, 7, {"c", "A", "b", "z", "l", "q", "P"}},
    {"socp", socpFn, 1, 7, {"c", "G", "h", "l", "q", "A", "b"}},
};

}  // namespace vlm::conic_functions
