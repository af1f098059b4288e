// Numerical calculus builtins: derivative (central finite differences of any order)
// and integral (adaptive Gauss-Kronrod quadrature, infinite bounds by a change of
// variable).
#include <cmath>
#include <limits>
#include <queue>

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

namespace quadrature {
// 15-point Kronrod rule and its embedded 7-point Gauss rule on [-1, 1].
constexpr double kNodes[8] = {0.991455371120812639206854697526329, 0.949107912342758524526189684047851,
                              0.864864423359769072789712788640926, 0.741531185599394439863864773280788,
                              0.586087235467691130294144845693013, 0.405845151377397166906606412076961,
                              0.207784955007898467600689403773245, 0.0};
constexpr double kKronrod[8] = {0.022935322010529224963732008058970, 0.063092092629978553290700663189204,
                                0.104790010322250183839876322541518, 0.140653259715525918745189590510238,
                                0.169004726639267902826583426598550, 0.190350578064785409913256402421014,
                                0.204432940075298892414161999234649, 0.209482141084727828012999174891714};
constexpr double kGauss[4] = {0.129484966168869693270611432679082, 0.279705391489276667901467771423780,
                              0.381830050505118944950369775488975, 0.417959183673469387755102040816327};

struct Segment {
  double a, b, value, error;
  bool operator<(const Segment& o) const { return error < o.error; }
};

template <class F>
Segment rule(F& f, double a, double b) {
  double c = (a + b) / 2, h = (b - a) / 2;
  double fc = f(c);
  double k = fc * kKronrod[7], g = fc * kGauss[3];
  for (int i = 0; i < 7; ++i) {
    double d = h * kNodes[i];
    double s = f(c - d) + f(c + d);
    k += kKronrod[i] * s;
    if (i % 2 == 1) g += kGauss[i / 2] * s;
  }
  return {a, b, k * h, std::fabs((k - g) * h)};
}
}  // namespace quadrature

// integral(func, start, end): the integral of func (called with DOUBLE scalars) from
// start to end; either bound may be infinite. Subdivides the worst interval until
// the estimated error is below 1.49e-8 absolute or relative, 200 intervals at most.
ConstantPtr integral(Heap* heap, Args& a) {
  const char* name = "integral";
  ScriptFunction fn(name, "func", heap, a[0]);
  double lo = fnargs::doubleParam(name, "start", a[1]), hi = fnargs::doubleParam(name, "end", a[2]);
  if (isNullValue(lo) || isNullValue(hi) || std::isnan(lo) || std::isnan(hi))
    fail(name, "start and end must be numbers.");
  if (lo == hi) return Util::createDouble(0);
  double sign = 1;
  if (lo > hi) std::swap(lo, hi), sign = -1;
  const double epsabs = 1.49e-8, epsrel = 1.49e-8;
  const int limit = 200;
  bool bad = false;
  auto eval = [&](double x) {
    double v = fn(x);
    if (!std::isfinite(v)) bad = true;
    return v;
  };
  // Infinite bounds map onto (0, 1) through x = lo + t / (1 - t) and its mirrors.
  std::function<double(double)> g;
  double ta = lo, tb = hi;
  bool loInf = std::isinf(lo), hiInf = std::isinf(hi);
  if (loInf && hiInf) {
    g = [&](double t) { double x = t / (1 - t * t), d = (1 + t * t) / ((1 - t * t) * (1 - t * t)); return eval(x) * d; };
    ta = -1, tb = 1;
  } else if (hiInf) {
    g = [&](double t) { double x = lo + t / (1 - t); return eval(x) / ((1 - t) * (1 - t)); };
    ta = 0, tb = 1;
  } else if (loInf) {
    g = [&](double t) { double x = hi - t / (1 - t); return eval(x) / ((1 - t) * (1 - t)); };
    ta = 0, tb = 1;
  } else {
    g = eval;
  }
  std::priority_queue<quadrature::Segment> heapq;
  heapq.push(quadrature::rule(g, ta, tb));
  double total = heapq.top().value, error = heapq.top().error;
  while (!bad && error > std::max(epsabs, epsrel * std::fabs(total)) && static_cast<int>(heapq.size()) < limit) {
    quadrature::Segment worst = heapq.top();
    heapq.pop();
    double mid = (worst.a + worst.b) / 2;
    quadrature::Segment left = quadrature::rule(g, worst.a, mid), right = quadrature::rule(g, mid, worst.b);
    total += left.value + right.value - worst.value;
    error += left.error + right.error - worst.error;
    heapq.push(left), heapq.push(right);
  }
  if (bad) fail(name, "func is not finite at a point of the interval.");
  // Re-add the parts so that the running update leaves no rounding drift.
  double sum = 0, err = 0;
  for (auto q = heapq; !q.empty(); q.pop()) sum += q.top().value, err += q.top().error;
  if (err > std::max(epsabs, epsrel * std::fabs(sum)) * 1e3)
    fail(name, "the integral did not converge (estimated error " + std::to_string(err) + ").");
  return Util::createDouble(sign * sum);
}

const FunctionRegistrar reg[] = {
    {"derivative", derivative, 2, 5, {"func", "X", "dx", "n", "order"}},
    {"integral", integral, 3, 3, {"func", "start", "end"}},
};

}  // namespace vlm::calculus_functions
