/*
 * Wraps a plain function as an Objective and runs localMinimize on it in rounds, each starting at
 * the best point so far with the full initial steps, so that a simplex that collapsed early gets
 * another try.
 */
#include "engine/functions/optimisation/nelder_mead.h"

#include <cmath>

#include "engine/functions/optimisation/nlopt_minimize.h"

namespace vlm::optimize {

SimplexResult nelderMead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> start,
                         const std::vector<double>& steps, int maxIterations, double tolerance, int restarts) {
  numeric::Objective objective("nelderMead", [&](const numeric::Point& x) {
    double v = f(x);
    return std::isfinite(v) ? v : INFINITY;
  });
  numeric::LocalSearch search;
  search.algorithm = numeric::LocalAlgorithm::NelderMead;
  search.ftolRel = tolerance;
  search.ftolAbs = tolerance * tolerance;
  search.xtolAbs = std::sqrt(tolerance);
  search.maxEvaluations = 2LL * maxIterations;
  // A zero step would leave the first simplex flat along that axis.
  for (double step : steps) search.initialStep.push_back(step != 0 ? step : 1e-3);
  SimplexResult best{start, objective.value(start), false};
  // A fresh simplex around the best point until a restart no longer improves it.
  for (int round = 0; round <= restarts; ++round) {
    numeric::MinimizeResult r = numeric::localMinimize(objective, best.x, search);
    // Judged before best is overwritten. The inner tolerance keeps the threshold above zero when
    // the best value is 0.
    bool improved = r.f < best.value - tolerance * (std::fabs(best.value) + tolerance);
    if (r.f <= best.value) best.x = r.x, best.value = r.f;
    best.converged = r.warnFlag == 0;
    if (!improved && round > 0) break;
  }
  return best;
}

}  // namespace vlm::optimize
