#include "engine/functions/optimisation/minimize_support.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <numeric>
#include <random>

namespace vlm::numeric {

namespace minimize_detail {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

Point project(const Point& x, const Bounds& b) {
  Point out(x);
  for (size_t i = 0; i < x.size(); ++i) out[i] = std::min(std::max(x[i], b.lower[i]), b.upper[i]);
  return out;
}

// The minimiser of the cubic through (a, fa, da) and (b, fb, db), or NaN.
double cubicMinimizer(double a, double fa, double da, double b, double fb, double db) {
  double d1 = da + db - 3 * (fa - fb) / (a - b);
  double disc = d1 * d1 - da * db;
  if (disc < 0) return std::numeric_limits<double>::quiet_NaN();
  double d2 = std::copysign(std::sqrt(disc), b - a);
  return b - (b - a) * (db + d2 - d1) / (db - da + 2 * d2);
}
}  // namespace minimize_detail

using namespace minimize_detail;

Objective::Objective(const std::string& function, Heap* heap, const ConstantPtr& f, const ConstantPtr& gradient, double step)
    : function_(function), step_(step) {
  f_.emplace(function, "func", heap, f);
  if (gradient) g_.emplace(function, "fprime", heap, gradient);
}

Objective::Objective(const std::string& function, std::function<double(const Point&)> native)
    : function_(function), native_(std::move(native)), step_(0) {}

double Objective::value(const Point& x) {
  double v;
  if (f_) {
    v = (*f_)(x);
  } else {
    ++nativeCalls_;
    v = native_(x);
  }
  return std::isnan(v) ? kInf : v;
}

Point Objective::gradient(const Point& x, double fx, const Bounds* bounds) {
  if (g_) return g_->vector(x, x.size());
  Point g(x.size()), probe(x);
  for (size_t i = 0; i < x.size(); ++i) {
    double h = step_ > 0 ? step_ : std::cbrt(kEps) * std::max(1.0, std::fabs(x[i]));
    bool up = !bounds || x[i] + h <= bounds->upper[i];
    bool down = !bounds || x[i] - h >= bounds->lower[i];
    if (up && down) {
      probe[i] = x[i] + h;
      double fp = value(probe);
      probe[i] = x[i] - h;
      double fm = value(probe);
      g[i] = (fp - fm) / (2 * h);
    } else if (up) {
      probe[i] = x[i] + h;
      g[i] = (value(probe) - fx) / h;
    } else {
      probe[i] = x[i] - h;
      g[i] = (fx - value(probe)) / h;
    }
    probe[i] = x[i];
  }
  return g;
}

LineSearchResult wolfeLineSearch(Objective& obj, const Point& x, const Point& p, double f0, const Point& g0, double alpha0) {
  const double c1 = 1e-4, c2 = 0.9;
  const int maxSteps = 40;
  double d0 = dot(g0, p);
  LineSearchResult r;
  if (!(d0 < 0)) return r;
  auto eval = [&](double a, double& fa, double& da, Point& ga) {
    Point xa = axpy(x, a, p);
    fa = obj.value(xa);
    if (std::isfinite(fa)) {
      ga = obj.gradient(xa, fa);
      da = dot(ga, p);
    } else {
      da = kInf;
    }
  };
  auto zoom = [&](double lo, double flo, double dlo, double hi, double fhi, double dhi) {
    for (int j = 0; j < maxSteps; ++j) {
      double lo2 = std::min(lo, hi), hi2 = std::max(lo, hi), width = hi2 - lo2;
      double a = std::isfinite(fhi) ? cubicMinimizer(lo, flo, dlo, hi, fhi, dhi) : std::numeric_limits<double>::quiet_NaN();
      if (!std::isfinite(a) || a < lo2 + 0.1 * width || a > hi2 - 0.1 * width) a = (lo + hi) / 2;
      double fa, da;
      Point ga;
      eval(a, fa, da, ga);
      if (!std::isfinite(fa) || fa > f0 + c1 * a * d0 || fa >= flo) {
        hi = a, fhi = fa, dhi = da;
      } else {
        if (std::fabs(da) <= -c2 * d0) {
          r = {true, a, fa, ga};
          return true;
        }
        if (da * (hi - lo) >= 0) hi = lo, fhi = flo, dhi = dlo;
        lo = a, flo = fa, dlo = da;
        r = {true, a, fa, ga};  // an Armijo point at least
      }
      if (width < 1e-16 * std::max(1.0, hi2)) break;
    }
    return r.ok;
  };
  double aPrev = 0, fPrev = f0, dPrev = d0, a = alpha0;
  for (int i = 0; i < maxSteps; ++i) {
    double fa, da;
    Point ga;
    eval(a, fa, da, ga);
    if (!std::isfinite(fa) || fa > f0 + c1 * a * d0 || (i > 0 && fa >= fPrev)) {
      if (zoom(aPrev, fPrev, dPrev, a, fa, da)) return r;
      break;
    }
    if (std::fabs(da) <= -c2 * d0) return {true, a, fa, ga};
    if (da >= 0) {
      if (zoom(a, fa, da, aPrev, fPrev, dPrev)) return r;
      break;
    }
    aPrev = a, fPrev = fa, dPrev = da;
    a *= 2;
  }
  // Backtracking: accept the first step with sufficient decrease.
  for (double b = alpha0; b > 1e-20; b /= 2) {
    Point xb = axpy(x, b, p);
    double fb = obj.value(xb);
    if (std::isfinite(fb) && fb <= f0 + c1 * b * d0) return {true, b, fb, obj.gradient(xb, fb)};
  }
  return LineSearchResult{};
}

MinimizeResult minimizeBounded(Objective& obj, Point x, const Bounds& bounds, const LbfgsbOptions& opt) {
  size_t n = x.size();
  long long callsBefore = obj.calls();
  x = project(x, bounds);
  MinimizeResult res;
  double f = obj.value(x);
  Point g = obj.gradient(x, f, &bounds);
  std::deque<Point> ss, ys;
  auto projectedGradientNorm = [&](const Point& xv, const Point& gv) {
    double m = 0;
    for (size_t i = 0; i < n; ++i) m = std::max(m, std::fabs(std::min(std::max(xv[i] - gv[i], bounds.lower[i]), bounds.upper[i]) - xv[i]));
    return m;
  };
  res.warnFlag = 1;
  for (; res.iterations < opt.maxIter; ) {
    if (projectedGradientNorm(x, g) <= opt.pgtol) {
      res.warnFlag = 0;
      break;
    }
    if (obj.calls() - callsBefore >= opt.maxFun) break;
    // Variables held at a bound by the gradient stay fixed this iteration.
    std::vector<bool> active(n, false);
    for (size_t i = 0; i < n; ++i)
      active[i] = (x[i] <= bounds.lower[i] && g[i] > 0) || (x[i] >= bounds.upper[i] && g[i] < 0);
    Point q(g);
    for (size_t i = 0; i < n; ++i)
      if (active[i]) q[i] = 0;
    // Two-loop recursion over the free variables.
    size_t m = ss.size();
    std::vector<double> alpha(m), rho(m);
    auto freeDot = [&](const Point& a, const Point& b) {
      double s = 0;
      for (size_t i = 0; i < n; ++i)
        if (!active[i]) s += a[i] * b[i];
      return s;
    };
    for (size_t k = m; k-- > 0;) {
      double sy = freeDot(ss[k], ys[k]);
      rho[k] = sy > 0 ? 1 / sy : 0;
      alpha[k] = rho[k] * freeDot(ss[k], q);
      for (size_t i = 0; i < n; ++i)
        if (!active[i]) q[i] -= alpha[k] * ys[k][i];
    }
    if (m > 0) {
      double yy = freeDot(ys[m - 1], ys[m - 1]), sy = freeDot(ss[m - 1], ys[m - 1]);
      double gamma = (yy > 0 && sy > 0) ? sy / yy : 1;
      for (double& v : q) v *= gamma;
    }
    for (size_t k = 0; k < m; ++k) {
      double beta = rho[k] * freeDot(ys[k], q);
      for (size_t i = 0; i < n; ++i)
        if (!active[i]) q[i] += ss[k][i] * (alpha[k] - beta);
    }
    Point d(n);
    for (size_t i = 0; i < n; ++i) d[i] = active[i] ? 0 : -q[i];
    if (!(dot(d, g) < 0)) {
      for (size_t i = 0; i < n; ++i) d[i] = active[i] ? 0 : -g[i];
      ss.clear(), ys.clear();
    }
    // Projected backtracking search along the path proj(x + t d).
    double t = m == 0 ? std::min(1.0, 1.0 / std::max(maxAbs(g), 1e-300)) : 1.0;
    bool moved = false;
    Point xn;
    double fn = f;
    for (int ls = 0; ls < opt.maxLineSearch; ++ls, t /= 2) {
      xn = project(axpy(x, t, d), bounds);
      Point step(n);
      for (size_t i = 0; i < n; ++i) step[i] = xn[i] - x[i];
      fn = obj.value(xn);
      if (std::isfinite(fn) && fn <= f + 1e-4 * dot(g, step)) {
        moved = true;
        break;
      }
    }
    ++res.iterations;
    if (!moved) {
      res.warnFlag = 2;
      break;
    }
    Point gn = obj.gradient(xn, fn, &bounds);
    Point s(n), y(n);
    for (size_t i = 0; i < n; ++i) s[i] = xn[i] - x[i], y[i] = gn[i] - g[i];
    if (dot(s, y) > kEps * dot(y, y)) {
      ss.push_back(s), ys.push_back(y);
      if (static_cast<int>(ss.size()) > opt.memory) ss.pop_front(), ys.pop_front();
    }
    double fOld = f;
    x = xn, f = fn, g = gn;
    if ((fOld - f) <= opt.factr * kEps * std::max({std::fabs(fOld), std::fabs(f), 1.0})) {
      res.warnFlag = 0;
      break;
    }
  }
  res.x = x, res.f = f, res.g = g;
  return res;
}

MinimizeResult differentialEvolutionSearch(Objective& obj, const Bounds& bounds, const EvolutionOptions& opt) {
  size_t n = bounds.lower.size();
  size_t np = std::max<size_t>(5, static_cast<size_t>(opt.popSize) * n);
  if (static_cast<double>(np) * static_cast<double>(n) > 1e8) fail(obj.name(), "the population is too large.");
  std::mt19937_64 rng(opt.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Latin hypercube start in the unit cube.
  std::vector<Point> pop(np, Point(n));
  for (size_t j = 0; j < n; ++j) {
    std::vector<size_t> perm(np);
    for (size_t i = 0; i < np; ++i) perm[i] = i;
    std::shuffle(perm.begin(), perm.end(), rng);
    for (size_t i = 0; i < np; ++i) pop[i][j] = (static_cast<double>(perm[i]) + unit(rng)) / static_cast<double>(np);
  }
  auto scaled = [&](const Point& u) {
    Point x(n);
    for (size_t j = 0; j < n; ++j) x[j] = bounds.lower[j] + u[j] * (bounds.upper[j] - bounds.lower[j]);
    return x;
  };
  if (!opt.x0.empty())
    for (size_t j = 0; j < n; ++j) {
      double w = bounds.upper[j] - bounds.lower[j];
      pop[0][j] = w > 0 ? std::min(1.0, std::max(0.0, (opt.x0[j] - bounds.lower[j]) / w)) : 0;
    }
  std::vector<double> energy(np);
  size_t best = 0;
  for (size_t i = 0; i < np; ++i) {
    energy[i] = obj.value(scaled(pop[i]));
    if (energy[i] < energy[best]) best = i;
  }
  MinimizeResult r;
  r.warnFlag = 1;
  std::uniform_int_distribution<size_t> pick(0, np - 1), dim(0, n - 1);
  for (; r.iterations < opt.maxIter;) {
    double fScale = opt.mutationLow + (opt.mutationHigh - opt.mutationLow) * unit(rng);
    for (size_t i = 0; i < np; ++i) {
      size_t r0, r1;
      do r0 = pick(rng); while (r0 == i);
      do r1 = pick(rng); while (r1 == i || r1 == r0);
      Point trial(pop[i]);
      size_t fill = dim(rng);
      for (size_t j = 0; j < n; ++j)
        if (j == fill || unit(rng) < opt.recombination) {
          double v = pop[best][j] + fScale * (pop[r0][j] - pop[r1][j]);
          trial[j] = (v < 0 || v > 1) ? unit(rng) : v;
        }
      double e = obj.value(scaled(trial));
      if (e <= energy[i]) {
        pop[i] = trial, energy[i] = e;
        if (e < energy[best]) best = i;
      }
    }
    ++r.iterations;
    double mean = 0, var = 0;
    bool finite = true;
    for (double e : energy) mean += e, finite = finite && std::isfinite(e);
    mean /= static_cast<double>(np);
    for (double e : energy) var += (e - mean) * (e - mean);
    if (finite && std::sqrt(var / static_cast<double>(np)) <= opt.atol + opt.tol * std::fabs(mean)) {
      r.warnFlag = 0;
      break;
    }
  }
  r.x = scaled(pop[best]), r.f = energy[best];
  if (opt.polish) {
    MinimizeResult p = minimizeBounded(obj, r.x, bounds, LbfgsbOptions());
    if (p.f < r.f) r.x = p.x, r.f = p.f;
  }
  return r;
}

MinimizeResult nelderMead(Objective& obj, Point x0, double xtol, double ftol, long long maxIter, long long maxFun) {
  const double rho = 1, chi = 2, psi = 0.5, sigma = 0.5;
  size_t n = x0.size();
  long long callsBefore = obj.calls();
  auto calls = [&]() { return obj.calls() - callsBefore; };
  std::vector<Point> sim(n + 1, x0);
  for (size_t k = 0; k < n; ++k) sim[k + 1][k] = x0[k] != 0 ? 1.05 * x0[k] : 0.00025;
  std::vector<double> fs(n + 1);
  for (size_t k = 0; k <= n; ++k) fs[k] = obj.value(sim[k]);
  auto sortSimplex = [&]() {
    std::vector<size_t> order(n + 1);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return fs[a] < fs[b]; });
    std::vector<Point> s2;
    std::vector<double> f2;
    for (size_t i : order) s2.push_back(sim[i]), f2.push_back(fs[i]);
    sim.swap(s2), fs.swap(f2);
  };
  sortSimplex();
  MinimizeResult res;
  while (calls() < maxFun && res.iterations < maxIter) {
    double xspread = 0, fspread = 0;
    for (size_t k = 1; k <= n; ++k) {
      for (size_t i = 0; i < n; ++i) xspread = std::max(xspread, std::fabs(sim[k][i] - sim[0][i]));
      fspread = std::max(fspread, std::fabs(fs[0] - fs[k]));
    }
    if (xspread <= xtol && fspread <= ftol) break;
    Point xbar(n, 0.0);
    for (size_t k = 0; k < n; ++k)
      for (size_t i = 0; i < n; ++i) xbar[i] += sim[k][i] / static_cast<double>(n);
    auto along = [&](double c) {
      Point p(n);
      for (size_t i = 0; i < n; ++i) p[i] = (1 + c) * xbar[i] - c * sim[n][i];
      return p;
    };
    Point xr = along(rho);
    double fxr = obj.value(xr);
    bool shrink = false;
    if (fxr < fs[0]) {
      Point xe = along(rho * chi);
      double fxe = obj.value(xe);
      if (fxe < fxr) sim[n] = xe, fs[n] = fxe;
      else sim[n] = xr, fs[n] = fxr;
    } else if (fxr < fs[n - 1]) {
      sim[n] = xr, fs[n] = fxr;
    } else if (fxr < fs[n]) {
      Point xc = along(psi * rho);
      double fxc = obj.value(xc);
      if (fxc <= fxr) sim[n] = xc, fs[n] = fxc;
      else shrink = true;
    } else {
      Point xcc = along(-psi);
      double fxcc = obj.value(xcc);
      if (fxcc < fs[n]) sim[n] = xcc, fs[n] = fxcc;
      else shrink = true;
    }
    if (shrink)
      for (size_t k = 1; k <= n; ++k) {
        for (size_t i = 0; i < n; ++i) sim[k][i] = sim[0][i] + sigma * (sim[k][i] - sim[0][i]);
        fs[k] = obj.value(sim[k]);
      }
    sortSimplex();
    ++res.iterations;
  }
  res.x = sim[0], res.f = fs[0];
  res.warnFlag = calls() >= maxFun || res.iterations >= maxIter ? 1 : 0;
  return res;
}

}  // namespace vlm::numeric
