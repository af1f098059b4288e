// Derivative-free minimisation by the Nelder-Mead simplex method, for the model fits
// whose objective (a likelihood, a curve's squared error) is cheap and smooth but has
// no convenient gradient. Iterations are bounded: a fit never hangs.
#pragma once

#include <functional>
#include <vector>

namespace vlm::optimize {

struct SimplexResult {
  std::vector<double> x;
  double value = 0;
  bool converged = false;
};

// Minimises f from `start` by NLopt's Nelder-Mead simplex, the first simplex stepping
// `steps[i]` along axis i. Restarts from the best point until a restart no longer
// improves (at most `restarts` times); a run stops when a step changes f by less than
// `tolerance` relative or moves no coordinate by more than its square root, or after
// 2 * maxIterations evaluations. Non-finite values of f count as +inf.
SimplexResult nelderMead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> start,
                         const std::vector<double>& steps, int maxIterations = 5000, double tolerance = 1e-10,
                         int restarts = 3);

}  // namespace vlm::optimize
