// Spline builtins: cubic interpolating splines in piecewise-polynomial form
// (cubicSpline, cubicSplinePredict, spline) and B-splines (splrep, splev).
#include <algorithm>
#include <cmath>

#include "engine/functions/interpolation/interpolation_support.h"
#include "engine/functions/registry.h"
#include "engine/functions/ml/ml_support.h"
#include "engine/util/util.h"

namespace vlm::spline_functions {

using namespace numeric;
using breadth::givenArg;
using breadth::ResultDict;
using Args = std::vector<ConstantPtr>;

// ---- cubic splines ---------------------------------------------------------------------

// The slopes at the knots of the cubic spline through (x, y) under the end condition
// `bc` ("not-a-knot", "natural" or "clamped", the last with zero end slopes).
Point splineSlopes(const std::string& name, const Point& x, const Point& y, const std::string& bc) {
  size_t n = x.size();
  Point dx(n - 1), slope(n - 1);
  for (size_t i = 0; i + 1 < n; ++i) dx[i] = x[i + 1] - x[i], slope[i] = (y[i + 1] - y[i]) / dx[i];
  if (n == 2 && bc == "not-a-knot") return {slope[0], slope[0]};
  if (n == 3 && bc == "not-a-knot") {
    // A single parabola through the three points.
    BandMatrix a(3, 2, 2);
    a.at(0, 0) = 1, a.at(0, 1) = 1;
    a.at(1, 0) = dx[1], a.at(1, 1) = 2 * (dx[0] + dx[1]), a.at(1, 2) = dx[0];
    a.at(2, 1) = 1, a.at(2, 2) = 1;
    Point b = {2 * slope[0], 3 * (dx[0] * slope[1] + dx[1] * slope[0]), 2 * slope[1]};
    if (!a.solve(b)) fail(name, "the spline system is singular.");
    return b;
  }
  BandMatrix a(n, 1, 1);
  Point b(n);
  for (size_t i = 1; i + 1 < n; ++i) {
    a.at(i, i - 1) = dx[i], a.at(i, i) = 2 * (dx[i - 1] + dx[i]), a.at(i, i + 1) = dx[i - 1];
    b[i] = 3 * (dx[i] * slope[i - 1] + dx[i - 1] * slope[i]);
  }
  if (bc == "not-a-knot") {
    double d = x[2] - x[0];
    a.at(0, 0) = dx[1], a.at(0, 1) = d;
    b[0] = ((dx[0] + 2 * d) * dx[1] * slope[0] + dx[0] * dx[0] * slope[1]) / d;
    d = x[n - 1] - x[n - 3];
    a.at(n - 1, n - 1) = dx[n - 3], a.at(n - 1, n - 2) = d;
    b[n - 1] = (dx[n - 2] * dx[n - 2] * slope[n - 3] + (2 * d + dx[n - 2]) * dx[n - 3] * slope[n - 2]) / d;
  } else if (bc == "natural") {
    a.at(0, 0) = 2 * dx[0], a.at(0, 1) = dx[0], b[0] = 3 * (y[1] - y[0]);
    a.at(n - 1, n - 1) = 2 * dx[n - 2], a.at(n - 1, n - 2) = dx[n - 2], b[n - 1] = 3 * (y[n - 1] - y[n - 2]);
  } else {
    a.at(0, 0) = 1, b[0] = 0;
    a.at(n - 1, n - 1) = 1, b[n - 1] = 0;
  }
  if (!a.solve(b)) fail(name, "the spline system is singular.");
  return b;
}

struct CubicPieces {
  Point x;                  // breakpoints
  std::vector<Point> c;     // c[i] = cubic, quadratic, linear, constant coefficient of piece i
};

CubicPieces fitCubic(const std::string& name, const ConstantPtr& xArg, const ConstantPtr& yArg, const std::string& bc) {
  if (bc != "not-a-knot" && bc != "natural" && bc != "clamped")
    fail(name, "bcType must be \"not-a-knot\", \"natural\" or \"clamped\".");
  PointSet p = pointSet(name, xArg, yArg);
  sortPoints(p);
  if (p.x.size() < 2) fail(name, "at least 2 points are needed.");
  requireIncreasing(name, "X", p.x);
  Point s = splineSlopes(name, p.x, p.y, bc);
  CubicPieces cp;
  cp.x = p.x;
  for (size_t i = 0; i + 1 < p.x.size(); ++i) {
    double dx = p.x[i + 1] - p.x[i], slope = (p.y[i + 1] - p.y[i]) / dx;
    double t = (s[i] + s[i + 1] - 2 * slope) / dx;
    cp.c.push_back({t / dx, (slope - s[i]) / dx - t, s[i], p.y[i]});
  }
  return cp;
}

// The nu-th derivative (0..3) of the piecewise cubic at t; the end pieces extend
// beyond the breakpoints.
double cubicAt(const CubicPieces& cp, double t, int nu) {
  size_t i = static_cast<size_t>(std::upper_bound(cp.x.begin(), cp.x.end(), t) - cp.x.begin());
  i = std::min(std::max<size_t>(i, 1), cp.c.size()) - 1;
  const Point& c = cp.c[i];
  double d = t - cp.x[i];
  switch (nu) {
    case 0: return ((c[0] * d + c[1]) * d + c[2]) * d + c[3];
    case 1: return (3 * c[0] * d + 2 * c[1]) * d + c[2];
    case 2: return 6 * c[0] * d + 2 * c[1];
    default: return 6 * c[0];
  }
}

int derivativeParam(const char* name, const Args& a, size_t index, int maximum) {
  ConstantPtr v = givenArg(a, index);
  long long nu = v ? breadth::countParam(name, "nu", v, 0) : 0;
  if (nu > maximum) fail(name, "nu must be between 0 and " + std::to_string(maximum) + ".");
  return static_cast<int>(nu);
}

std::string bcTypeArg(const char* name, const Args& a, size_t index) {
  return givenArg(a, index) ? fnargs::stringParam(name, "bcType", a[index]) : "not-a-knot";
}

// The pieces stored in a model made by cubicSpline.
CubicPieces modelPieces(const std::string& name, const ConstantPtr& model) {
  if (!model->isDictionary()) fail(name, "model must be a dictionary made by cubicSpline.");
  ConstantPtr x = model->get(Util::createString("x")), c = model->get(Util::createString("c"));
  if (!x || x->isNull() || !c || !c->isMatrix() || c->rows() != 4 || c->columns() + 1 != x->size())
    fail(name, "model must be a dictionary made by cubicSpline.");
  CubicPieces cp;
  cp.x = denseValues(name, "model", x);
  Point all = denseValues(name, "model", c);
  for (size_t i = 0; i + 1 < cp.x.size(); ++i) cp.c.push_back(Point(all.begin() + 4 * i, all.begin() + 4 * i + 4));
  return cp;
}

// cubicSplinePredict(model, X, [nu=0])
ConstantPtr cubicSplinePredict(Heap*, Args& a) {
  const char* name = "cubicSplinePredict";
  CubicPieces cp = modelPieces(name, a[0]);
  int nu = derivativeParam(name, a, 2, 3);
  return mapPoints(name, a[1], [&](double t) { return cubicAt(cp, t, nu); });
}

ConstantPtr cubicSplineModelPredict(const ConstantPtr& model, const ConstantPtr& at) {
  CubicPieces cp = modelPieces("predict", model);
  return mapPoints("predict", at, [&](double t) { return cubicAt(cp, t, 0); });
}

// cubicSpline(X, Y, [bcType="not-a-knot"]): a model with the breakpoints `x` and the
// coefficients `c` (4 rows, one column per piece, highest power first, in powers of
// t - x[i]), for cubicSplinePredict and predict.
ConstantPtr cubicSpline(Heap*, Args& a) {
  const char* name = "cubicSpline";
  std::string bc = bcTypeArg(name, a, 2);
  CubicPieces cp = fitCubic(name, a[0], a[1], bc);
  VectorPtr c = fnargs::newVector(DT_DOUBLE, static_cast<INDEX>(4 * cp.c.size()));
  double* dst = fnargs::dataOf<double>(c);
  for (size_t i = 0; i < cp.c.size(); ++i) std::copy(cp.c[i].begin(), cp.c[i].end(), dst + 4 * i);
  c->reshape(static_cast<INDEX>(cp.c.size()), 4);
  ResultDict d = ml::newModel("cubicSpline");
  d.add("x", breadth::doubleVector(cp.x));
  d.add("c", c);
  d.add("bcType", bc);
  return d.result();
}

// spline(X, Y, newX, [bcType="not-a-knot"]): the cubic spline through (X, Y) at newX.
ConstantPtr spline(Heap*, Args& a) {
  const char* name = "spline";
  CubicPieces cp = fitCubic(name, a[0], a[1], bcTypeArg(name, a, 3));
  return mapPoints(name, a[2], [&](double t) { return cubicAt(cp, t, 0); });
}

// ---- B-splines ----------------------------------------------------------------------------

// The knot interval l (k <= l < m, m coefficients) holding t; outside the knots the
// end intervals.
size_t knotInterval(const Point& knots, size_t k, size_t m, double t) {
  size_t l = static_cast<size_t>(std::upper_bound(knots.begin(), knots.end(), t) - knots.begin());
  l = l == 0 ? 0 : l - 1;
  return std::min(std::max(l, k), m - 1);
}

// The k + 1 B-splines that are not zero on interval l at t: B_{l-k}, ..., B_l.
Point basisValues(const Point& knots, size_t k, size_t l, double t) {
  Point n(k + 1, 0.0), left(k + 1), right(k + 1);
  n[0] = 1;
  for (size_t d = 1; d <= k; ++d) {
    left[d] = t - knots[l + 1 - d];
    right[d] = knots[l + d] - t;
    double saved = 0;
    for (size_t r = 0; r < d; ++r) {
      double denom = right[r + 1] + left[d - r];
      double temp = denom != 0 ? n[r] / denom : 0;
      n[r] = saved + right[r + 1] * temp;
      saved = left[d - r] * temp;
    }
    n[d] = saved;
  }
  return n;
}

struct BSpline {
  Point knots, coef;
  size_t k = 3;
  size_t count() const { return knots.size() - k - 1; }
  double at(double t) const {
    size_t l = knotInterval(knots, k, count(), t);
    Point b = basisValues(knots, k, l, t);
    double s = 0;
    for (size_t r = 0; r <= k; ++r) s += b[r] * coef[l - k + r];
    return s;
  }
  // The derivative as a spline of degree k - 1.
  BSpline derivative() const {
    BSpline d;
    d.k = k - 1;
    d.knots.assign(knots.begin() + 1, knots.end() - 1);
    for (size_t i = 0; i + 1 < count(); ++i) {
      double span = knots[i + k + 1] - knots[i + 1];
      d.coef.push_back(span > 0 ? static_cast<double>(k) * (coef[i + 1] - coef[i]) / span : 0);
    }
    return d;
  }
};

// splrep(X, Y, [k=3], [t]): the B-spline of degree k interpolating (X, Y), or with
// interior knots t the least-squares spline on those knots. Returns the tuple
// (knots, coefficients, k); the coefficients are padded with k + 1 zeros to the
// length of the knots.
ConstantPtr splrep(Heap*, Args& a) {
  const char* name = "splrep";
  PointSet p = pointSet(name, a[0], a[1]);
  sortPoints(p);
  requireIncreasing(name, "X", p.x);
  long long kArg = givenArg(a, 2) ? breadth::countParam(name, "k", a[2], 1) : 3;
  if (kArg > 5 || kArg % 2 == 0) fail(name, "k must be 1, 3 or 5.");
  size_t k = static_cast<size_t>(kArg), n = p.x.size();
  if (n <= k) fail(name, "at least k + 1 points are needed.");
  BSpline s;
  s.k = k;
  s.knots.assign(k + 1, p.x.front());
  if (ConstantPtr tArg = givenArg(a, 3)) {
    Point interior = denseValues(name, "t", tArg);
    requireIncreasing(name, "t", interior);
    if (!interior.empty() && (interior.front() <= p.x.front() || interior.back() >= p.x.back()))
      fail(name, "the knots t must lie strictly inside the range of X.");
    s.knots.insert(s.knots.end(), interior.begin(), interior.end());
  } else {
    size_t half = (k + 1) / 2;
    s.knots.insert(s.knots.end(), p.x.begin() + half, p.x.end() - half);
  }
  s.knots.insert(s.knots.end(), k + 1, p.x.back());
  size_t m = s.count();
  if (m > n) fail(name, "there are more coefficients than points: use fewer knots.");
  std::vector<size_t> intervals(n);
  for (size_t i = 0; i < n; ++i) intervals[i] = knotInterval(s.knots, k, m, p.x[i]);
  Point rhs;
  bool solved;
  if (m == n) {
    // Interpolation: the square collocation system B c = y.
    size_t kl = 0, ku = 0;
    for (size_t i = 0; i < n; ++i) {
      if (i + k > intervals[i]) kl = std::max(kl, i + k - intervals[i]);
      if (intervals[i] > i) ku = std::max(ku, intervals[i] - i);
    }
    BandMatrix colloc(n, kl, std::max(ku, k));
    for (size_t i = 0; i < n; ++i) {
      Point b = basisValues(s.knots, k, intervals[i], p.x[i]);
      for (size_t r = 0; r <= k; ++r) colloc.at(i, intervals[i] - k + r) = b[r];
    }
    rhs = p.y;
    solved = colloc.solve(rhs);
  } else {
    // Least squares on the given knots: the normal equations B'B c = B'y, banded with
    // k diagonals on each side.
    BandMatrix normal(m, k, k);
    rhs.assign(m, 0.0);
    for (size_t i = 0; i < n; ++i) {
      size_t l = intervals[i];
      Point b = basisValues(s.knots, k, l, p.x[i]);
      for (size_t r = 0; r <= k; ++r) {
        rhs[l - k + r] += b[r] * p.y[i];
        for (size_t q = 0; q <= k; ++q) normal.at(l - k + r, l - k + q) += b[r] * b[q];
      }
    }
    solved = normal.solve(rhs);
  }
  if (!solved) fail(name, "the knots t leave a coefficient without data points.");
  s.coef = rhs;
  s.coef.resize(s.knots.size(), 0.0);
  VectorPtr tck = Util::createVector(DT_ANY, 0, 3);
  tck->append(breadth::doubleVector(s.knots));
  tck->append(breadth::doubleVector(s.coef));
  tck->append(Util::createInt(static_cast<int>(k)));
  return tck;
}

BSpline splineArg(const char* name, const ConstantPtr& tck) {
  if (!tck->isVector() || tck->getType() != DT_ANY || tck->size() != 3)
    fail(name, "tck must be the tuple (knots, coefficients, degree) that splrep returns.");
  BSpline s;
  s.knots = denseValues(name, "tck", tck->get(0));
  s.coef = denseValues(name, "tck", tck->get(1));
  long long k = breadth::countParam(name, "the degree of tck", tck->get(2), 1);
  s.k = static_cast<size_t>(k);
  if (k > 5 || s.knots.size() < 2 * s.k + 2 || s.coef.size() < s.count() || !std::is_sorted(s.knots.begin(), s.knots.end()))
    fail(name, "tck must be the tuple (knots, coefficients, degree) that splrep returns.");
  s.coef.resize(s.count());
  return s;
}

// splev(X, tck, [der=0], [ext=0]): the spline (or its der-th derivative) at X. Outside
// the knots ext selects: 0 extrapolate, 1 zero, 2 raise an error, 3 the boundary value.
ConstantPtr splev(Heap*, Args& a) {
  const char* name = "splev";
  BSpline s = splineArg(name, a[1]);
  long long der = givenArg(a, 2) ? breadth::countParam(name, "der", a[2], 0) : 0;
  if (der > static_cast<long long>(s.k)) fail(name, "der must not exceed the degree of the spline.");
  long long ext = givenArg(a, 3) ? breadth::countParam(name, "ext", a[3], 0) : 0;
  if (ext > 3) fail(name, "ext must be 0, 1, 2 or 3.");
  double lo = s.knots[s.k], hi = s.knots[s.knots.size() - s.k - 1];
  for (long long i = 0; i < der; ++i) s = s.derivative();
  return mapPoints(name, a[0], [&](double t) {
    if (t < lo || t > hi) {
      if (ext == 1) return 0.0;
      if (ext == 2) fail(name, "X lies outside the knots (" + std::to_string(t) + ").");
      if (ext == 3) t = std::min(std::max(t, lo), hi);
    }
    return s.at(t);
  });
}

const FunctionRegistrar reg[] = {
    {"cubicSpline", cubicSpline, 2, 3, {"X", "Y", "bcType"}},
    {"cubicSplinePredict", cubicSplinePredict, 2, 3, {"model", "X", "nu"}},
    {"spline", spline, 3, 4, {"X", "Y", "newX", "bcType"}},
    {"splrep", splrep, 2, 4, {"X", "Y", "k", "t"}},
    {"splev", splev, 2, 4, {"X", "tck", "der", "ext"}},
};
const ml::PredictorRegistrar predictors[] = {{"cubicSpline", cubicSplineModelPredict}};

}  // namespace vlm::spline_functions
