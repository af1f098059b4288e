// Root finding and minimisation builtins: brentq (TOMS 748), fmin (Nelder-Mead), fminBFGS,
// fminNCG (Newton-CG), fminLBFGSB (bounded quasi-Newton), fminSLSQP (constrained
// sequential least squares), brute (grid search) and differentialEvolution. The objective is any function value taking a DOUBLE vector
// (a DOUBLE scalar for brentq) and returning a number. Minimisers return a dictionary
// with at least xopt, fopt, iterations, fcalls and warnFlag (0 converged, 1 iteration
// or evaluation limit reached, 2 no further progress possible).
#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <boost/math/tools/roots.hpp>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/optimisation/minimize_support.h"
#include "engine/functions/optimisation/nlopt_minimize.h"
#include "engine/functions/support/random_source.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"

namespace vlm::optimize_functions {

using namespace numeric;
using breadth::givenArg;
using breadth::ResultDict;
using Args = std::vector<ConstantPtr>;
// About 2.2e-16. It sets the floor for rtol in brentq, and in fminNCG the default difference step
// (its square root, about 1.5e-8) and the threshold for flat curvature.
constexpr double kEps = std::numeric_limits<double>::epsilon();

// The fallback is returned without going through positiveParam, so a default of 0 (epsilon in
// fminBFGS) works even where allowZero is false.
double optionalDouble(const char* name, const char* param, const Args& a, size_t i, double fallback, bool allowZero = false) {
  ConstantPtr v = givenArg(a, i);
  return v ? breadth::positiveParam(name, param, v, allowZero) : fallback;
}

long long optionalCount(const char* name, const char* param, const Args& a, size_t i, long long fallback) {
  ConstantPtr v = givenArg(a, i);
  return v ? breadth::countParam(name, param, v, 1) : fallback;
}

// Null stands for "not given"; fminNCG tests for it to choose between fhess and gradient
// differences.
ConstantPtr optionalFunction(const char* name, const char* param, const Args& a, size_t i) {
  ConstantPtr v = givenArg(a, i);
  return v ? functionArg(name, param, v) : nullptr;
}

// The bounds argument at i, or none (every coordinate free) when it is not given.
Bounds optionalBounds(const char* name, const Args& a, size_t i, size_t n) {
  if (ConstantPtr b = givenArg(a, i)) return boundsArg(name, "bounds", b, n);
  Bounds none;
  none.lower.assign(n, -std::numeric_limits<double>::infinity());
  none.upper.assign(n, std::numeric_limits<double>::infinity());
  return none;
}

// The common keys of a minimiser's result.
ResultDict minimizeResult(const MinimizeResult& r, const Objective& obj) {
  // Call this after the last evaluation of the objective, because fcalls is read from obj here.
  // The dictionary is returned still open so that callers can add their own keys before result().
  ResultDict d;
  d.add("xopt", breadth::doubleVector(r.x));
  d.add("fopt", r.f);
  d.add("iterations", Util::createLong(r.iterations));
  d.add("fcalls", Util::createLong(obj.calls()));
  d.add("warnFlag", Util::createInt(r.warnFlag));
  return d;
}

// ---- brentq ---------------------------------------------------------------------------
// A root in a bracket where f changes sign, by Boost's TOMS 748 (Alefeld, Potra and
// Shi: Brent's bracketing with cubic inverse interpolation steps).
ConstantPtr brentq(Heap* heap, Args& a) {
  const char* name = "brentq";
  ScriptFunction f(name, "f", heap, a[0]);
  double xa = fnargs::doubleParam(name, "a", a[1]), xb = fnargs::doubleParam(name, "b", a[2]);
  if (isNullValue(xa) || isNullValue(xb) || !std::isfinite(xa) || !std::isfinite(xb))
    fail(name, "a and b must be finite numbers.");
  double xtol = optionalDouble(name, "xtol", a, 3, 2e-12);
  double rtol = optionalDouble(name, "rtol", a, 4, 4 * kEps);
  // Neighbouring doubles differ by up to kEps in relative terms, so a bracket cannot shrink much
  // below that and a smaller rtol might never be met.
  if (rtol < 4 * kEps) fail(name, "rtol is too small (it must be at least 4 times the machine epsilon).");
  long long maxIter = optionalCount(name, "maxIter", a, 5, 100);
  // Boost needs the lower end first, while the caller may give the ends in either order. With a
  // equal to b the sign test below fails, unless f is zero there.
  if (xa > xb) std::swap(xa, xb);
  double fa = f(xa), fb = f(xb);
  if (std::isnan(fa) || std::isnan(fb)) fail(name, "f must give a number at both ends of the bracket.");
  // Exact zeros at the ends are handled before the sign test, since the sign bit of a zero says
  // nothing about a crossing. If both ends are roots, the lower one is returned.
  if (fa == 0) return Util::createDouble(xa);
  if (fb == 0) return Util::createDouble(xb);
  // Comparing sign bits avoids the product fa * fb, which can underflow to zero for tiny values
  // such as 1e-200 and -1e-200.
  if (std::signbit(fa) == std::signbit(fb)) fail(name, "f(a) and f(b) must have different signs.");
  // The solver picks its next bracket by comparing signs and values, which means nothing for NaN,
  // so the search is abandoned at the first one.
  auto value = [&](double x) {
    double v = f(x);
    if (std::isnan(v)) fail(name, "f gave no number at " + std::to_string(x) + ".");
    return v;
  };
  // Close enough when the bracket is within xtol + rtol |x| (scipy's test).
  auto closeEnough = [&](double lo, double hi) { return std::fabs(hi - lo) <= xtol + rtol * std::min(std::fabs(lo), std::fabs(hi)); };
  // Boost takes the limit by reference and overwrites it with the count used, so it gets a copy;
  // maxIter is still needed for the error message.
  std::uintmax_t iterations = static_cast<std::uintmax_t>(maxIter);
  std::pair<double, double> bracket = boost::math::tools::toms748_solve(value, xa, xb, fa, fb, closeEnough, iterations);
  // Boost returns its current bracket even when it runs out of steps, so the width is tested
  // again. With the defaults and a root near 2, the width must be at most 2e-12 plus about
  // 1.8e-15.
  if (!closeEnough(bracket.first, bracket.second) && bracket.first != bracket.second)
    fail(name, "failed to converge after " + std::to_string(maxIter) + " iterations.");
  // The midpoint is at most half the bracket's width from the sign change, and this form avoids
  // overflow in the sum of two large ends.
  return Util::createDouble(bracket.first + (bracket.second - bracket.first) / 2);
}

// ---- fmin -----------------------------------------------------------------------------
ConstantPtr fmin(Heap* heap, Args& a) {
  const char* name = "fmin";
  Objective obj(name, heap, a[0], nullptr, 0);
  Point x0 = startPoint(name, "X0", a[1]);
  double xtol = optionalDouble(name, "xtol", a, 2, 1e-4, true);
  double ftol = optionalDouble(name, "ftol", a, 3, 1e-4, true);
  // Both limits grow with the number of variables: three variables allow 600 iterations and 600
  // evaluations.
  long long limit = 200 * static_cast<long long>(x0.size());
  long long maxIter = optionalCount(name, "maxIter", a, 4, limit);
  long long maxFun = optionalCount(name, "maxFun", a, 5, limit);
  MinimizeResult r = nelderMead(obj, x0, xtol, ftol, maxIter, maxFun);
  return minimizeResult(r, obj).result();
}

// ---- fminBFGS -------------------------------------------------------------------------
ConstantPtr fminBFGS(Heap* heap, Args& a) {
  const char* name = "fminBFGS";
  Point x = startPoint(name, "X0", a[1]);
  ConstantPtr fprime = optionalFunction(name, "fprime", a, 2);
  double gtol = optionalDouble(name, "gtol", a, 3, 1e-5);
  double eps = optionalDouble(name, "epsilon", a, 4, 0);
  long long maxIter = optionalCount(name, "maxIter", a, 5, 200 * static_cast<long long>(x.size()));
  Objective obj(name, heap, a[0], fprime, eps);
  size_t n = x.size();
  // h approximates the inverse Hessian. Starting from the identity makes the first direction plain
  // steepest descent.
  DenseMatrix h = DenseMatrix::identity(n);
  double f = obj.value(x);
  if (!std::isfinite(f)) fail(name, "func must be finite at X0.");
  Point g = obj.gradient(x, f);
  MinimizeResult r;
  // The first direction is -g, whose length says nothing about a sensible step, so the initial
  // step is scaled to move no coordinate by more than 1. A largest gradient component of 50 gives
  // 0.02, and one of 0.1 gives 1. The 1e-300 avoids dividing by a zero gradient.
  double alpha0 = std::min(1.0, 1.0 / std::max(maxAbs(g), 1e-300));
  while (maxAbs(g) > gtol) {
    // The limit is tested after the gradient, so a point that reaches gtol on the last permitted
    // iteration still counts as converged.
    if (r.iterations >= maxIter) {
      r.warnFlag = 1;
      break;
    }
    Point p(n, 0.0);
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) p[i] -= h(i, j) * g[j];
    LineSearchResult ls = wolfeLineSearch(obj, x, p, f, g, alpha0);
    // x, f and g are not yet updated here, so a failed search returns the last accepted point with
    // its own value and gradient.
    if (!ls.ok) {
      r.warnFlag = 2;
      break;
    }
    // Once h carries curvature information, the full quasi-Newton step is the natural one to try.
    alpha0 = 1.0;
    Point s(n), y(n);
    // y needs the gradient at the old point, so this must run before g is replaced below.
    for (size_t i = 0; i < n; ++i) s[i] = ls.alpha * p[i], y[i] = ls.g[i] - g[i];
    x = axpy(x, 1.0, s);
    f = ls.f, g = ls.g;
    ++r.iterations;
    double sy = dot(s, y);
    // A zero sy would make rho infinite and spoil h for good, so a large finite value replaces it.
    // A positive sy keeps h positive definite, and so keeps -h g a descent direction.
    double rho = sy == 0 ? 1000.0 : 1 / sy;
    // H <- (I - rho s y') H (I - rho y s') + rho s s'
    DenseMatrix a1 = DenseMatrix::identity(n), a2 = DenseMatrix::identity(n);
    // In one dimension with s = 0.5 and y = 2, rho is 1, both factors become 0 and h ends as 0.25.
    // That is s / y, the inverse of the observed curvature.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) a1(i, j) -= rho * s[i] * y[j], a2(i, j) -= rho * y[i] * s[j];
    h = a1 * h * a2;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) h(i, j) += rho * s[i] * s[j];
  }
  r.x = x, r.f = f;
  ResultDict d = minimizeResult(r, obj);
  d.add("gopt", breadth::doubleVector(g));
  d.add("Hinv", h.toValue());
  d.add("gcalls", Util::createLong(obj.gradientCalls()));
  return d.result();
}

// ---- fminNCG --------------------------------------------------------------------------
ConstantPtr fminNCG(Heap* heap, Args& a) {
  const char* name = "fminNCG";
  Point x = startPoint(name, "X0", a[1]);
  ConstantPtr fprime = functionArg(name, "fprime", a[2]);
  ConstantPtr fhessArg = optionalFunction(name, "fhess", a, 3);
  double avextol = optionalDouble(name, "avextol", a, 4, 1e-5);
  // This step is used only for Hessian-vector differences when fhess is not given. The gradient
  // comes from the required fprime, so obj is built with a step of 0.
  double eps = optionalDouble(name, "epsilon", a, 5, std::sqrt(kEps));
  size_t n = x.size();
  long long maxIter = optionalCount(name, "maxIter", a, 6, 200 * static_cast<long long>(n));
  Objective obj(name, heap, a[0], fprime, 0);
  std::optional<ScriptFunction> fhess;
  if (fhessArg) fhess.emplace(name, "fhess", heap, fhessArg);
  double f = obj.value(x);
  if (!std::isfinite(f)) fail(name, "func must be finite at X0.");
  Point g = obj.gradient(x, f);
  // updateNorm sums over the coordinates, so the average tolerance is multiplied by n: three
  // variables at 1e-5 give 3e-5. Starting at twice xtol makes the loop run at least once.
  double xtol = static_cast<double>(n) * avextol, updateNorm = 2 * xtol;
  long long hcalls = 0;
  MinimizeResult r;
  while (updateNorm > xtol) {
    if (r.iterations >= maxIter) {
      r.warnFlag = 1;
      break;
    }
    double maggrad = 0;
    for (double v : g) maggrad += std::fabs(v);
    // The inner solve is loose far from the optimum and tight near it. A gradient sum of 4 allows
    // a residual of 2, while a sum of 0.01 allows only 0.001.
    double termcond = std::min(0.5, std::sqrt(maggrad)) * maggrad;
    std::vector<Point> hess;
    // The Hessian is evaluated once per outer iteration and reused for all the products below.
    // Without fhess, hcalls stays 0 and the cost shows up in gcalls.
    if (fhess) hess = fhess->matrix(x, n), ++hcalls;
    auto hessTimes = [&](const Point& p) {
      Point out(n, 0.0);
      if (fhess) {
        for (size_t i = 0; i < n; ++i) out[i] = dot(hess[i], p);
      } else {
        // A forward difference of gradients along p gives H p for one gradient call, without
        // forming H. It relies on g being the gradient at the current x.
        Point gp = obj.gradient(axpy(x, eps, p), 0);
        for (size_t i = 0; i < n; ++i) out[i] = (gp[i] - g[i]) / eps;
      }
      return out;
    };
    // Conjugate gradients on H p = -g, stopped early on negative curvature.
    Point xsup(n, 0.0), ri(g), psup(n);
    // ri holds H xsup + g, which is just g while xsup is zero, so the first search direction is
    // -g.
    for (size_t i = 0; i < n; ++i) psup[i] = -g[i];
    double dri0 = dot(ri, ri);
    // Exact arithmetic would need at most n steps; the larger cap leaves room for rounding error.
    for (size_t it = 0; it < 20 * n; ++it) {
      double rnorm = 0;
      for (double v : ri) rnorm += std::fabs(v);
      if (rnorm <= termcond) break;
      Point ap = hessTimes(psup);
      double curv = dot(psup, ap);
      // Dividing by a curvature this close to zero would give a huge step, so the direction built
      // so far is kept.
      if (curv >= 0 && curv <= 3 * kEps) break;
      if (curv < 0) {
        // On the first pass xsup is still zero, so it takes a positive multiple of -g. With g = 2
        // and H = -4, curv is -16, dri0 is 4 and xsup becomes -0.5. Later passes keep what they
        // have built.
        if (it == 0)
          for (size_t i = 0; i < n; ++i) xsup[i] = -dri0 / curv * -g[i];
        break;
      }
      double alpha = dri0 / curv;
      // Updating ri with alpha * ap keeps it equal to H xsup + g without another Hessian product.
      for (size_t i = 0; i < n; ++i) xsup[i] += alpha * psup[i], ri[i] += alpha * ap[i];
      double dri1 = dot(ri, ri);
      for (size_t i = 0; i < n; ++i) psup[i] = -ri[i] + dri1 / dri0 * psup[i];
      dri0 = dri1;
    }
    // The negated test also catches a zero xsup, left when the first curvature was flat, and a NaN
    // product. Both fall back to steepest descent.
    if (!(dot(xsup, g) < 0))
      for (size_t i = 0; i < n; ++i) xsup[i] = -g[i];
    LineSearchResult ls = wolfeLineSearch(obj, x, xsup, f, g);
    if (!ls.ok) {
      r.warnFlag = 2;
      break;
    }
    updateNorm = 0;
    for (size_t i = 0; i < n; ++i) updateNorm += std::fabs(ls.alpha * xsup[i]);
    x = axpy(x, ls.alpha, xsup);
    f = ls.f, g = ls.g;
    ++r.iterations;
  }
  r.x = x, r.f = f;
  ResultDict d = minimizeResult(r, obj);
  d.add("gcalls", Util::createLong(obj.gradientCalls()));
  d.add("hcalls", Util::createLong(hcalls));
  return d.result();
}

// ---- fminLBFGSB -----------------------------------------------------------------------
ConstantPtr fminLBFGSB(Heap* heap, Args& a) {
  const char* name = "fminLBFGSB";
  Point x = startPoint(name, "X0", a[1]);
  size_t n = x.size();
  ConstantPtr fprime = optionalFunction(name, "fprime", a, 2);
  Bounds bounds = optionalBounds(name, a, 3, n);
  LbfgsbOptions opt;
  // The cap is applied before narrowing, so a huge count cannot overflow the int: 5000000000
  // becomes 1000.
  opt.memory = static_cast<int>(std::min<long long>(optionalCount(name, "m", a, 4, 10), 1000));
  opt.factr = optionalDouble(name, "factr", a, 5, 1e7, true);
  opt.pgtol = optionalDouble(name, "pgtol", a, 6, 1e-5, true);
  double eps = optionalDouble(name, "epsilon", a, 7, 0);
  opt.maxIter = optionalCount(name, "maxIter", a, 8, 15000);
  opt.maxFun = optionalCount(name, "maxFun", a, 9, 15000);
  opt.maxLineSearch = static_cast<int>(std::min<long long>(optionalCount(name, "maxLS", a, 10, 20), 100));
  Objective obj(name, heap, a[0], fprime, eps);
  MinimizeResult r = minimizeBounded(obj, x, bounds, opt);
  ResultDict d = minimizeResult(r, obj);
  d.add("gopt", breadth::doubleVector(r.g));
  return d.result();
}

// ---- fminSLSQP ------------------------------------------------------------------------
// The constraints of one kind: a function giving all their values as a vector, or a
// tuple of functions giving one value each.
class ConstraintSet {
 public:
  ConstraintSet(const char* name, const char* param, Heap* heap, const ConstantPtr& arg) {
    // An argument not given leaves the set empty, as an empty tuple does, and fminSLSQP then sets
    // up no constraint of that kind.
    if (!arg) return;
    if (arg->isVector() && arg->getType() == DT_ANY) {
      for (INDEX i = 0; i < arg->size(); ++i) fns_.emplace_back(name, param, heap, functionArg(name, param, arg->get(i)));
      vectorValued_ = false;
    } else {
      fns_.emplace_back(name, param, heap, functionArg(name, param, arg));
    }
  }
  bool empty() const { return fns_.empty(); }
  Point operator()(const Point& x) {
    // Must not be called on an empty set, where fns_[0] does not exist; callers test empty()
    // first.
    if (vectorValued_) return fns_[0].values(x);
    Point out;
    for (auto& f : fns_) out.push_back(f(x));
    return out;
  }

 private:
  // Holds one function in vector mode, otherwise one per tuple element, in the order in which
  // their values are returned.
  std::vector<ScriptFunction> fns_;
  bool vectorValued_ = true;
};

// fminSLSQP(func, X0, [fprime], [bounds], [eqcons], [ieqcons], [maxIter=100],
// [acc=1e-6], [epsilon]): sequential least-squares programming under equality
// constraints (each value 0) and inequality constraints (each value >= 0).
ConstantPtr fminSLSQP(Heap* heap, Args& a) {
  const char* name = "fminSLSQP";
  Point x = startPoint(name, "X0", a[1]);
  size_t n = x.size();
  ConstantPtr fprime = optionalFunction(name, "fprime", a, 2);
  Bounds bounds = optionalBounds(name, a, 3, n);
  ConstraintSet eq(name, "eqcons", heap, givenArg(a, 4)), ieq(name, "ieqcons", heap, givenArg(a, 5));
  long long maxIter = optionalCount(name, "maxIter", a, 6, 100);
  double acc = optionalDouble(name, "acc", a, 7, 1e-6);
  double eps = optionalDouble(name, "epsilon", a, 8, 0);
  Objective obj(name, heap, a[0], fprime, eps);
  LocalSearch search;
  search.algorithm = LocalAlgorithm::Slsqp;
  // search keeps a pointer to bounds, and its lambdas below refer to eq and ieq, so these locals
  // must outlive the localMinimize call.
  search.bounds = &bounds;
  search.ftolAbs = acc;
  search.xtolRel = 1e-12;
  search.constraintTolerance = acc;
  // maxIter limits evaluations here, not iterations.
  search.maxEvaluations = maxIter;
  if (!eq.empty()) {
    // One call at X0 finds out how many values the constraints give. The count is then fixed, so
    // the function should return the same number at every point.
    search.equalityCount = eq(x).size();
    search.equalities = [&](const Point& p) { return eq(p); };
  }
  if (!ieq.empty()) {
    search.inequalityCount = ieq(x).size();
    search.inequalities = [&](const Point& p) { return ieq(p); };
  }
  MinimizeResult r = localMinimize(obj, x, search);
  return minimizeResult(r, obj).result();
}

// ---- brute ----------------------------------------------------------------------------
ConstantPtr brute(Heap* heap, Args& a) {
  const char* name = "brute";
  Objective obj(name, heap, a[0], nullptr, 0);
  // The 0 stands where other callers pass the number of variables; here the ranges themselves
  // determine it.
  Bounds ranges = boundsArg(name, "ranges", a[1], 0);
  if (!ranges.finite()) fail(name, "ranges must be finite.");
  long long ns = optionalCount(name, "ns", a, 2, 20);
  // The grid spacing divides by ns - 1.
  if (ns < 2) fail(name, "ns must be at least 2.");
  bool finish = givenArg(a, 3) ? fnargs::boolParam(name, "finish", a[3]) : true;
  size_t n = ranges.lower.size();
  // Computed in double because an integer power could overflow before the test. With ns = 20, five
  // dimensions give 3.2 million points and pass, while six give 64 million and are refused.
  double total = std::pow(static_cast<double>(ns), static_cast<double>(n));
  if (total > 1e7) fail(name, "the grid of ns^dimensions points is too large (more than 10 million).");
  Point x(n), best;
  double fbest = std::numeric_limits<double>::infinity();
  std::vector<long long> idx(n, 0);
  for (long long count = 0; count < static_cast<long long>(total); ++count) {
    // Both ends of a range are on the grid: 0 to 10 with ns = 5 gives 0, 2.5, 5, 7.5 and 10.
    for (size_t i = 0; i < n; ++i)
      x[i] = ranges.lower[i] + (ranges.upper[i] - ranges.lower[i]) * static_cast<double>(idx[i]) / static_cast<double>(ns - 1);
    double fx = obj.value(x);
    // The first point is taken unconditionally, so best is filled even if its value is infinite.
    // On a tie the earlier grid point stays.
    if (best.empty() || fx < fbest) best = x, fbest = fx;
    // Counts like an odometer with the last coordinate fastest. For ns = 3 in two dimensions the
    // order is (0,0), (0,1), (0,2), (1,0).
    for (size_t i = n; i-- > 0;) {
      if (++idx[i] < ns) break;
      idx[i] = 0;
    }
  }
  MinimizeResult r;
  r.x = best, r.f = fbest;
  if (finish) {
    // The polish gets no bounds, so xopt may end up outside ranges. Its evaluations add to the
    // grid's in fcalls.
    MinimizeResult polished = nelderMead(obj, best, 1e-4, 1e-4, 200 * static_cast<long long>(n), 200 * static_cast<long long>(n));
    // The grid point stays unless the polish is strictly better.
    if (polished.f < r.f) r.x = polished.x, r.f = polished.f;
    r.iterations = polished.iterations;
  }
  return minimizeResult(r, obj).result();
}

// ---- differentialEvolution ------------------------------------------------------------
ConstantPtr differentialEvolution(Heap* heap, Args& a) {
  const char* name = "differentialEvolution";
  Objective obj(name, heap, a[0], nullptr, 0);
  Bounds bounds = boundsArg(name, "bounds", a[1], 0);
  if (!bounds.finite()) fail(name, "bounds must be finite.");
  size_t n = bounds.lower.size();
  // Stays empty when X0 is not given, and is passed on to the search that way.
  Point x0;
  if (ConstantPtr v = givenArg(a, 2)) {
    x0 = startPoint(name, "X0", v);
    if (x0.size() != n) fail(name, "X0 must have one value for each pair of bounds.");
  }
  long long maxIter = optionalCount(name, "maxIter", a, 3, 1000);
  long long popSize = optionalCount(name, "popSize", a, 4, 15);
  double tol = optionalDouble(name, "tol", a, 5, 0.01, true);
  double fLow = 0.5, fHigh = 1.0;
  if (ConstantPtr m = givenArg(a, 6)) {
    Point mv = denseValues(name, "mutation", m, 1);
    if (mv.size() > 2) fail(name, "mutation must be a number or a pair (lower, upper).");
    // A single number fixes the factor: 0.8 gives the range 0.8 to 0.8.
    fLow = mv[0], fHigh = mv.size() == 2 ? mv[1] : mv[0];
    if (fLow < 0 || fHigh > 2 || fLow > fHigh) fail(name, "mutation must lie in [0, 2].");
  }
  double cr = givenArg(a, 7) ? breadth::probabilityParam(name, "recombination", a[7]) : 0.7;
  std::uint64_t seed;
  // A given seed makes the run repeatable. A negative one wraps in the unsigned cast, so -1
  // becomes 2^64 - 1. Without one, the seed is drawn from the shared generator and advances it.
  if (ConstantPtr s = givenArg(a, 8)) seed = static_cast<std::uint64_t>(fnargs::integerParam(name, "seed", s));
  else seed = RandomSource::instance().use([](std::mt19937_64& g) { return g(); });
  bool polish = givenArg(a, 9) ? fnargs::boolParam(name, "polish", a[9]) : true;
  double atol = optionalDouble(name, "atol", a, 10, 0, true);
  EvolutionOptions opt;
  opt.maxIter = maxIter, opt.popSize = popSize, opt.tol = tol, opt.atol = atol;
  opt.mutationLow = fLow, opt.mutationHigh = fHigh, opt.recombination = cr;
  opt.seed = seed, opt.polish = polish, opt.x0 = x0;
  MinimizeResult r = differentialEvolutionSearch(obj, bounds, opt);
  return minimizeResult(r, obj).result();
}

// The two numbers are the fewest and most arguments accepted. The builtins index required
// arguments directly, as fminNCG does with a[2], so the minimum must cover them, and the names
// must keep the order of those indices.
const FunctionRegistrar reg[] = {
    {"brentq", brentq, 3, 6, {"f", "a", "b", "xtol", "rtol", "maxIter"}},
    {"fmin", fmin, 2, 6, {"func", "X0", "xtol", "ftol", "maxIter", "maxFun"}},
    {"fminBFGS", fminBFGS, 2, 6, {"func", "X0", "fprime", "gtol", "epsilon", "maxIter"}},
    {"fminSLSQP", fminSLSQP, 2, 9, {"func", "X0", "fprime", "bounds", "eqcons", "ieqcons", "maxIter", "acc", "epsilon"}},
    {"fminNCG", fminNCG, 3, 7, {"func", "X0", "fprime", "fhess", "avextol", "epsilon", "maxIter"}},
    {"fminLBFGSB", fminLBFGSB, 2, 11, {"func", "X0", "fprime", "bounds", "m", "factr", "pgtol", "epsilon", "maxIter", "maxFun", "maxLS"}},
    {"brute", brute, 2, 4, {"func", "ranges", "ns", "finish"}},
    {"differentialEvolution", differentialEvolution, 2, 11,
     {"func", "bounds", "X0", "maxIter", "popSize", "tol", "mutation", "recombination", "seed", "polish", "atol"}},
};

}  // namespace vlm::optimize_functions
