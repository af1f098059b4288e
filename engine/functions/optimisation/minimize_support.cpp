/*
 * Evaluates an objective and its gradient, and builds a line search, differential evolution and
 * two thin front ends to NLopt on top. Function values are taken through Objective::value, so its
 * call count and its NaN rule also cover difference probes, line search steps and population
 * members. minimizeBounded and nelderMead translate their options into a LocalSearch and leave the
 * work to localMinimize. differentialEvolutionSearch samples by itself and calls minimizeBounded
 * only for the final polish.
 */
#include "engine/functions/optimisation/minimize_support.h"

#include "engine/functions/optimisation/nlopt_minimize.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>

namespace vlm::numeric {

namespace minimize_detail {
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = std::numeric_limits<double>::epsilon();

// The minimiser of the cubic through (a, fa, da) and (b, fb, db), or NaN.
double cubicMinimizer(double a, double fa, double da, double b, double fb, double db) {
  // Slopes -1 at 0 and 1 at 1 with equal values give d1 = 0, disc = 1, d2 = 1 and a minimiser of 1
  // - 2/4 = 0.5.
  double d1 = da + db - 3 * (fa - fb) / (a - b);
  double disc = d1 * d1 - da * db;
  // The cubic has no stationary point here; zoom sees the NaN and bisects instead.
  if (disc < 0) return std::numeric_limits<double>::quiet_NaN();
  // The root takes the sign of b - a, so the minimum and not the maximum is chosen even when zoom
  // passes its ends in falling order.
  double d2 = std::copysign(std::sqrt(disc), b - a);
  return b - (b - a) * (db + d2 - d1) / (db - da + 2 * d2);
}
}  // namespace minimize_detail

using namespace minimize_detail;

Objective::Objective(const std::string& function, Heap* heap, const ConstantPtr& f, const ConstantPtr& gradient, double step)
    : function_(function), step_(step) {
  // Whether f_ is set decides between the script function and native_, both for values and for the
  // call count.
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
    // A positive step_ is used as it stands. Otherwise the cube root of eps balances truncation
    // against roundoff in a central difference: about 6e-6 for |x| up to 1, and 6e-4 at x = 100.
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
      // One-sided differences reuse fx, so the caller must pass the value at exactly this x.
      g[i] = (value(probe) - fx) / h;
    } else {
      probe[i] = x[i] - h;
      g[i] = (fx - value(probe)) / h;
    }
    // Restored so that the next coordinate is varied alone.
    probe[i] = x[i];
  }
  return g;
}

LineSearchResult wolfeLineSearch(Objective& obj, const Point& x, const Point& p, double f0, const Point& g0, double alpha0) {
  const double c1 = 1e-4, c2 = 0.9;
  const int maxSteps = 40;
  double d0 = dot(g0, p);
  LineSearchResult r;
  // Written as a negation so that a NaN slope is refused along with a flat or rising one.
  if (!(d0 < 0)) return r;
  auto eval = [&](double a, double& fa, double& da, Point& ga) {
    Point xa = axpy(x, a, p);
    fa = obj.value(xa);
    if (std::isfinite(fa)) {
      ga = obj.gradient(xa, fa);
      da = dot(ga, p);
    } else {
      // ga stays empty here, so callers must test fa before they use the slope or gradient.
      da = kInf;
    }
  };
  // Keeps lo as the end with sufficient decrease and the lowest value so far, with its slope
  // falling towards hi. lo may lie to the right of hi.
  auto zoom = [&](double lo, double flo, double dlo, double hi, double fhi, double dhi) {
    for (int j = 0; j < maxSteps; ++j) {
      double lo2 = std::min(lo, hi), hi2 = std::max(lo, hi), width = hi2 - lo2;
      double a = std::isfinite(fhi) ? cubicMinimizer(lo, flo, dlo, hi, fhi, dhi) : std::numeric_limits<double>::quiet_NaN();
      // A trial within 10% of either end would hardly shrink the bracket, so the midpoint replaces
      // it: in [0, 1], 0.05 becomes 0.5.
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
        // If f rises from a towards hi, the minimum lies between a and the old lo. hi must take
        // over the old lo before the next line overwrites it.
        if (da * (hi - lo) >= 0) hi = lo, fhi = flo, dhi = dlo;
        lo = a, flo = fa, dlo = da;
        r = {true, a, fa, ga};  // an Armijo point at least
      }
      if (width < 1e-16 * std::max(1.0, hi2)) break;
    }
    return r.ok;
  };
  // Bracketing phase: the step doubles while f keeps falling steeply enough, and aPrev trails as
  // the last point that passed, ready to serve as zoom's lo.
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
      // f already rises at a, which is also the lower end, so a goes in as lo and the previous
      // step as hi.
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
  LocalSearch search;
  search.algorithm = LocalAlgorithm::Lbfgs;
  search.bounds = &bounds;
  search.memory = opt.memory;
  // The default factr of 1e7 gives a relative tolerance of about 2.2e-9.
  search.ftolRel = opt.factr * kEps;
  search.gradientTolerance = opt.pgtol;
  search.maxEvaluations = opt.maxIter;
  search.maxCalls = opt.maxFun;
  return localMinimize(obj, std::move(x), search);
}

MinimizeResult differentialEvolutionSearch(Objective& obj, const Bounds& bounds, const EvolutionOptions& opt) {
  size_t n = bounds.lower.size();
  // Mutation draws two members distinct from each other and from i, so fewer than three would loop
  // forever. A popSize of 15 in 4 dimensions gives 60 members.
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
    // Each of the np equal slices of an axis holds exactly one member: with np = 5, slice 2 and a
    // draw of 0.5 give 0.5.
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
      // The start is clipped into the unit cube, and an axis of zero width gets 0 to avoid
      // dividing by zero.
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
      // This coordinate is always taken from the mutant, so low recombination cannot leave the
      // trial a plain copy.
      size_t fill = dim(rng);
      for (size_t j = 0; j < n; ++j)
        if (j == fill || unit(rng) < opt.recombination) {
          double v = pop[best][j] + fScale * (pop[r0][j] - pop[r1][j]);
          trial[j] = (v < 0 || v > 1) ? unit(rng) : v;
        }
      double e = obj.value(scaled(trial));
      // Ties are accepted, which lets the population drift across plateaus. The replacement is
      // immediate, so later members of this generation already build on it.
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
    // The energies must have drawn together: with mean 100, tol 0.01 and atol 0, a standard
    // deviation of 1 is enough. An infinite member keeps the search running.
    if (finite && std::sqrt(var / static_cast<double>(np)) <= opt.atol + opt.tol * std::fabs(mean)) {
      r.warnFlag = 0;
      break;
    }
  }
  r.x = scaled(pop[best]), r.f = energy[best];
  if (opt.polish) {
    // The polished point counts only if strictly lower; iterations and warnFlag still describe the
    // evolution.
    MinimizeResult p = minimizeBounded(obj, r.x, bounds, LbfgsbOptions());
    if (p.f < r.f) r.x = p.x, r.f = p.f;
  }
  return r;
}

MinimizeResult nelderMead(Objective& obj, Point x0, double xtol, double ftol, long long maxIter, long long maxFun) {
  size_t n = x0.size();
  LocalSearch search;
  search.algorithm = LocalAlgorithm::NelderMead;
  // NLopt stops as soon as one test holds, where scipy waits for both: the simplex
  // must shrink to xtol, and ftol only decides alone when xtol is 0.
  search.xtolAbs = xtol;
  if (xtol == 0) search.ftolAbs = ftol;
  // The first simplex steps 5% along each coordinate (0.00025 from 0), as scipy's fmin;
  // an iteration is counted as an evaluation after that simplex.
  search.initialStep.resize(n);
  for (size_t i = 0; i < n; ++i) search.initialStep[i] = x0[i] != 0 ? 0.05 * x0[i] : 0.00025;
  long long simplex = static_cast<long long>(n) + 1;
  // For two coordinates and maxIter 200 this allows 203 evaluations, and the 3 of the first
  // simplex are subtracted again below.
  search.maxEvaluations = std::min(maxFun, simplex + maxIter);
  search.maxCalls = maxFun;
  MinimizeResult r = localMinimize(obj, std::move(x0), search);
  r.iterations = std::max(0LL, r.iterations - simplex);
  return r;
}

}  // namespace vlm::numeric
