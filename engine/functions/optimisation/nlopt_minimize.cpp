/*
 * Runs one NLopt search per localMinimize call and turns its outcome into a MinimizeResult. NLopt
 * calls back into objective and constraints, which share a Run on the driver's stack: there they
 * note the best point, why they stopped the search, and an exception if one was raised. Once
 * nlopt_optimize returns, the driver raises such an exception again, then chooses the point to
 * report and sets warnFlag from the Run's flags and NLopt's code.
 */
#include "engine/functions/optimisation/nlopt_minimize.h"

#include <nlopt.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>

namespace vlm::numeric {

namespace nlopt_detail {
constexpr double kUnbounded = std::numeric_limits<double>::infinity();

nlopt_algorithm algorithmOf(LocalAlgorithm a) {
  switch (a) {
    case LocalAlgorithm::NelderMead: return NLOPT_LN_NELDERMEAD;
    case LocalAlgorithm::Lbfgs: return NLOPT_LD_LBFGS;
    case LocalAlgorithm::Slsqp: return NLOPT_LD_SLSQP;
  }
  return NLOPT_LN_NELDERMEAD;
}

// What the callbacks share with the driver: the objective, the limits, the best
// point seen with its gradient, and an exception raised by a script function (which
// must not cross NLopt's C frames: it stops the search and is raised again after).
struct Run {
  Objective* obj = nullptr;
  const LocalSearch* search = nullptr;
  nlopt_opt opt = nullptr;
  long long callsBefore = 0, evaluations = 0;
  bool converged = false, limited = false;
  std::exception_ptr error;
  Point bestX, bestG;
  double bestF = kUnbounded;
};

// Measures how far a full gradient step moves once clipped to the box. At x = 0 on a lower bound
// of 0, a gradient of 3 counts as 0, since descent is blocked there; without bounds it counts as
// 3.
double projectedGradient(const Point& x, const double* g, const Bounds* b) {
  double m = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    double step = x[i] - g[i];
    if (b) step = std::min(std::max(step, b->lower[i]), b->upper[i]);
    m = std::max(m, std::fabs(step - x[i]));
  }
  return m;
}

double objective(unsigned n, const double* xs, double* grad, void* data) {
  Run& run = *static_cast<Run*>(data);
  try {
    Point x(xs, xs + n);
    double f = run.obj->value(x);
    ++run.evaluations;
    Point g;
    if (grad) {
      g = run.obj->gradient(x, f, run.search->bounds);
      std::copy(g.begin(), g.end(), grad);
    }
    // The first point is taken even if its value is infinite, so bestX is filled after one
    // completed evaluation.
    if (f < run.bestF || run.bestX.empty()) run.bestF = f, run.bestX = x, run.bestG = g;
    const LocalSearch& s = *run.search;
    // Only a point that equals the best value may end the search, because the best point is the
    // one reported.
    if (grad && s.gradientTolerance > 0 && std::isfinite(f) &&
        projectedGradient(x, grad, s.bounds) <= s.gradientTolerance && f <= run.bestF) {
      run.converged = true;
      nlopt_force_stop(run.opt);
    }
    // The objective's counter runs on across searches, so the limit applies to the calls since
    // this one began.
    if (s.maxCalls > 0 && run.obj->calls() - run.callsBefore >= s.maxCalls) {
      run.limited = true;
      nlopt_force_stop(run.opt);
    }
    return f;
  } catch (...) {
    run.error = std::current_exception();
    nlopt_force_stop(run.opt);
    return kUnbounded;
  }
}

// A group of constraints for NLopt, which wants c(x) = 0 and c(x) <= 0: inequalities
// c(x) >= 0 are handed over negated. Gradients by central differences.
struct ConstraintGroup {
  Run* run;
  const ConstraintFn* fn;
  size_t count;
  double sign;
};

void constraints(unsigned m, double* result, unsigned n, const double* xs, double* grad, void* data) {
  ConstraintGroup& c = *static_cast<ConstraintGroup*>(data);
  try {
    Point x(xs, xs + n);
    auto values = [&](const Point& at) {
      Point v = (*c.fn)(at);
      // The loops below index every group of values up to m, so a wrong length must stop here.
      if (v.size() != m) fail(c.run->obj->name(), "a constraint function gave " + std::to_string(v.size()) +
                                                      " values where " + std::to_string(m) + " were expected.");
      return v;
    };
    Point v = values(x);
    // An inequality value of 2, which satisfies c(x) >= 0, is handed over as -2.
    for (unsigned i = 0; i < m; ++i) result[i] = c.sign * v[i];
    if (!grad) return;
    Point probe(x);
    for (unsigned j = 0; j < n; ++j) {
      double h = std::cbrt(std::numeric_limits<double>::epsilon()) * std::max(1.0, std::fabs(x[j]));
      probe[j] = x[j] + h;
      Point up = values(probe);
      probe[j] = x[j] - h;
      Point down = values(probe);
      probe[j] = x[j];
      // Row i holds the derivatives of constraint i: with n = 3, constraint 1 by coordinate 2
      // lands at index 5. A gradient costs 2n calls of the constraint function.
      for (unsigned i = 0; i < m; ++i) grad[i * n + j] = c.sign * (up[i] - down[i]) / (2 * h);
    }
  } catch (...) {
    // Keeps the first exception, as NLopt may call back again before it notices the stop.
    if (!c.run->error) c.run->error = std::current_exception();
    nlopt_force_stop(c.run->opt);
    // Gives NLopt defined numbers to read until it stops.
    for (unsigned i = 0; i < m; ++i) result[i] = 0;
  }
}

struct OptDeleter {
  void operator()(nlopt_opt o) const { nlopt_destroy(o); }
};
}  // namespace nlopt_detail

using namespace nlopt_detail;

MinimizeResult localMinimize(Objective& obj, Point x, const LocalSearch& s) {
  unsigned n = static_cast<unsigned>(x.size());
  // The holder frees the optimiser on each way out, including the rethrow below.
  std::unique_ptr<nlopt_opt_s, OptDeleter> holder(nlopt_create(algorithmOf(s.algorithm), n));
  if (!holder) fail(obj.name(), "the optimiser could not be created.");
  Run run;
  run.obj = &obj;
  run.search = &s;
  run.opt = holder.get();
  run.callsBefore = obj.calls();
  nlopt_opt opt = holder.get();
  nlopt_set_min_objective(opt, objective, &run);
  if (s.bounds) {
    // NLopt rejects a start outside its bounds, so x is clamped first.
    for (unsigned i = 0; i < n; ++i) x[i] = std::min(std::max(x[i], s.bounds->lower[i]), s.bounds->upper[i]);
    nlopt_set_lower_bounds(opt, s.bounds->lower.data());
    nlopt_set_upper_bounds(opt, s.bounds->upper.data());
  }
  if (s.xtolAbs > 0) nlopt_set_xtol_abs1(opt, s.xtolAbs);
  if (s.xtolRel > 0) nlopt_set_xtol_rel(opt, s.xtolRel);
  if (s.ftolAbs > 0) nlopt_set_ftol_abs(opt, s.ftolAbs);
  if (s.ftolRel > 0) nlopt_set_ftol_rel(opt, s.ftolRel);
  // NLopt takes the limit as an int, so larger values are capped instead of wrapping.
  if (s.maxEvaluations > 0)
    nlopt_set_maxeval(opt, static_cast<int>(std::min<long long>(s.maxEvaluations, std::numeric_limits<int>::max())));
  if (!s.initialStep.empty()) nlopt_set_initial_step(opt, s.initialStep.data());
  if (s.memory > 0) nlopt_set_vector_storage(opt, static_cast<unsigned>(s.memory));
  // NLopt keeps only pointers to these groups and to run, so they must live until nlopt_optimize
  // returns.
  ConstraintGroup equal{&run, &s.equalities, s.equalityCount, 1}, unequal{&run, &s.inequalities, s.inequalityCount, -1};
  if (s.equalityCount > 0) {
    Point tol(s.equalityCount, s.constraintTolerance);
    nlopt_add_equality_mconstraint(opt, static_cast<unsigned>(s.equalityCount), constraints, &equal, tol.data());
  }
  if (s.inequalityCount > 0) {
    Point tol(s.inequalityCount, s.constraintTolerance);
    nlopt_add_inequality_mconstraint(opt, static_cast<unsigned>(s.inequalityCount), constraints, &unequal, tol.data());
  }
  double f = kUnbounded;
  nlopt_result code = nlopt_optimize(opt, x.data(), &f);
  if (run.error) std::rethrow_exception(run.error);
  MinimizeResult r;
  r.x = x, r.f = f;
  // A search stopped at a small gradient ends at the best point seen, which NLopt
  // may not have returned; a constrained search keeps NLopt's (feasible) point.
  bool unconstrained = s.equalityCount == 0 && s.inequalityCount == 0;
  // The negated comparison also picks the best point seen when f is NaN.
  if (unconstrained && !run.bestX.empty() && !(f <= run.bestF)) r.x = run.bestX, r.f = run.bestF;
  // g is left empty when the reported point is not the recorded best, or when the algorithm asked
  // for no gradient there.
  r.g = r.x == run.bestX ? run.bestG : Point();
  r.iterations = run.evaluations;
  // A stop forced by the callbacks gives the same NLopt code whatever its reason, so the flags
  // tell convergence from a limit; converged wins if both are set.
  if (run.converged || code == NLOPT_SUCCESS || code == NLOPT_STOPVAL_REACHED || code == NLOPT_FTOL_REACHED ||
      code == NLOPT_XTOL_REACHED)
    r.warnFlag = 0;
  else if (run.limited || code == NLOPT_MAXEVAL_REACHED || code == NLOPT_MAXTIME_REACHED)
    r.warnFlag = 1;
  else
    r.warnFlag = 2;
  return r;
}

}  // namespace vlm::numeric
