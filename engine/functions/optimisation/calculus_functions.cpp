// Numerical calculus builtins: derivative (central finite differences of any order)
// and integral (Boost's adaptive Gauss-Kronrod quadrature).
#include <cmath>
#include <limits>

#include <boost/math/quadrature/gauss_kronrod.hpp>
#include <boost/math/quadrature/tanh_sinh.hpp>

#include "engine/functions/linalg/dense_matrix.h"
#include "engine/functions/support/numeric_support.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"

namespace vlm::calculus_functions {

using namespace numeric;
using breadth::givenArg;
using Args = std::vector<ConstantPtr>;

// Weights of the central difference of derivative order `n` over `points` equally
// spaced points (offsets -h..h, h = points / 2): sum_k w_k k^j = n! [j = n].
std::vector<double> centralWeights(int points, int n) {
  int half = points / 2;
  DenseMatrix v(points, points), rhs(points, 1);
  for (int j = 0; j < points; ++j)
    for (int k = 0; k < points; ++k) v(j, k) = std::pow(static_cast<double>(k - half), j);
  rhs(n, 0) = std::tgamma(n + 1.0);
  DenseMatrix w;
  if (!v.solve(rhs, w)) fail("derivative", "cannot build the difference weights.");
  std::vector<double> out(points);
  for (int k = 0; k < points; ++k) out[k] = w(k, 0);
  return out;
}

// derivative(func, X, [dx=1.0], [n=1], [order=3]): the n-th derivative of func at X
// by the central difference over `order` points spaced dx apart. func is called with
// values shaped like X (a vector X gives vector arguments).
ConstantPtr derivative(Heap* heap, Args& a) {
  const char* name = "derivative";
  ScriptFunction f(name, "func", heap, a[0]);
  double dx = givenArg(a, 2) ? breadth::positiveParam(name, "dx", a[2]) : 1.0;
  long long n = givenArg(a, 3) ? breadth::countParam(name, "n", a[3], 1) : 1;
  long long order = givenArg(a, 4) ? breadth::countParam(name, "order", a[4], 1) : 3;
  if (order < n + 1) fail(name, "order must be at least n + 1.");
  if (order % 2 == 0) fail(name, "order must be odd.");
  if (order > 31) fail(name, "order must not exceed 31.");
  std::vector<double> w = centralWeights(static_cast<int>(order), static_cast<int>(n));
  int half = static_cast<int>(order / 2);
  double scale = std::pow(dx, static_cast<double>(n));
  const ConstantPtr& x = a[1];
  if (x->isScalar()) {
    double x0 = fnargs::doubleParam(name, "X", x);
    if (isNullValue(x0)) return Util::createDouble(DOUBLE_NULL);
    double sum = 0;
    for (int k = 0; k < order; ++k)
      if (w[k] != 0) sum += w[k] * f(x0 + (k - half) * dx);
    return Util::createDouble(breadth::nanToNull(sum / scale));
  }
  std::vector<double> xs = breadth::allValues(name, x), sum(xs.size(), 0.0);
  for (int k = 0; k < order; ++k) {
    if (w[k] == 0) continue;
    std::vector<double> shifted(xs);
    for (double& v : shifted) v = isNullValue(v) ? 0 : v + (k - half) * dx;
    std::vector<double> fx = f.map(shifted);
    for (size_t i = 0; i < xs.size(); ++i) sum[i] += w[k] * fx[i];
  }
  for (size_t i = 0; i < xs.size(); ++i) sum[i] = isNullValue(xs[i]) ? DOUBLE_NULL : sum[i] / scale;
  return breadth::doubleVector(sum);
}

// integral(func, start, end): the integral of func (called with DOUBLE scalars) from
// start to end, either bound infinite, by Boost's adaptive 15-point Gauss-Kronrod
// quadrature (infinite ranges mapped onto finite ones) to 1.49e-8 relative to the
// integral of |func|; a finite range where that does not converge (an integrable
// singularity at an end) goes to Boost's tanh-sinh quadrature.
ConstantPtr integral(Heap* heap, Args& a) {
  const char* name = "integral";
  ScriptFunction fn(name, "func", heap, a[0]);
  double lo = fnargs::doubleParam(name, "start", a[1]), hi = fnargs::doubleParam(name, "end", a[2]);
  if (isNullValue(lo) || isNullValue(hi) || std::isnan(lo) || std::isnan(hi))
    fail(name, "start and end must be numbers.");
  if (lo == hi) return Util::createDouble(0);
  double sign = 1;
  if (lo > hi) std::swap(lo, hi), sign = -1;
  const double tolerance = 1.49e-8;
  bool bad = false;
  auto eval = [&](double x) {
    double v = bad ? 0 : fn(x);
    if (!std::isfinite(v)) bad = true, v = 0;
    return v;
  };
  auto converged = [&](double value, double error, double l1) {
    return std::isfinite(value) && error <= std::max(tolerance, tolerance * l1) * 1e3;
  };
  double error = 0, l1 = 0;
  double value = boost::math::quadrature::gauss_kronrod<double, 15>::integrate(eval, lo, hi, 15, tolerance, &error, &l1);
  if (bad) fail(name, "func is not finite at a point of the interval.");
  if (!converged(value, error, l1) && std::isfinite(lo) && std::isfinite(hi)) {
    try {
      boost::math::quadrature::tanh_sinh<double> endpoints;
      value = endpoints.integrate(eval, lo, hi, tolerance, &error, &l1);
    } catch (const std::exception&) {
      value = std::nan("");
    }
    if (bad) fail(name, "func is not finite at a point of the interval.");
  }
  if (!converged(value, error, l1))
    fail(name, "the integral did not converge (estimated error " + std::to_string(error) + ").");
  return Util::createDouble(sign * value);
}

const FunctionRegistrar reg[] = {
    {"derivative", derivative, 2, 5, {"func", "X", "dx", "n", "order"}},
    {"integral", integral, 3, 3, {"func", "start", "end"}},
};

}  // namespace vlm::calculus_functions
