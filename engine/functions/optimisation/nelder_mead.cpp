#include "engine/functions/optimisation/nelder_mead.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vlm::optimize {

SimplexResult nelderMead(const std::function<double(const std::vector<double>&)>& f, std::vector<double> start,
                         const std::vector<double>& steps, int maxIterations, double tolerance, int restarts) {
  const size_t n = start.size();
  auto eval = [&](const std::vector<double>& x) {
    double v = f(x);
    return std::isfinite(v) ? v : INFINITY;
  };
  SimplexResult best{start, eval(start), false};
  for (int round = 0; round <= restarts; ++round) {
    std::vector<std::vector<double>> pts(n + 1, best.x);
    std::vector<double> vals(n + 1, best.value);
    for (size_t i = 0; i < n; ++i) {
      pts[i + 1][i] += steps[i] != 0 ? steps[i] : 1e-3;
      vals[i + 1] = eval(pts[i + 1]);
    }
    std::vector<size_t> order(n + 1);
    bool converged = false;
    for (int it = 0; it < maxIterations; ++it) {
      std::iota(order.begin(), order.end(), 0);
      std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return vals[a] < vals[b]; });
      size_t lo = order[0], hi = order[n], second = order[n - 1];
      double spread = 0;
      for (size_t i = 0; i <= n; ++i)
        for (size_t k = 0; k < n; ++k) spread = std::max(spread, std::fabs(pts[i][k] - pts[lo][k]));
      if (std::fabs(vals[hi] - vals[lo]) <= tolerance * (std::fabs(vals[lo]) + tolerance) && spread <= std::sqrt(tolerance)) {
        converged = true;
        break;
      }
      std::vector<double> centroid(n, 0.0);
      for (size_t i = 0; i <= n; ++i)
        if (i != hi)
          for (size_t k = 0; k < n; ++k) centroid[k] += pts[i][k] / static_cast<double>(n);
      auto along = [&](double t) {
        std::vector<double> p(n);
        for (size_t k = 0; k < n; ++k) p[k] = centroid[k] + t * (pts[hi][k] - centroid[k]);
        return p;
      };
      std::vector<double> reflected = along(-1);
      double fr = eval(reflected);
      if (fr < vals[lo]) {
        std::vector<double> expanded = along(-2);
        double fe = eval(expanded);
        if (fe < fr) pts[hi] = expanded, vals[hi] = fe;
        else pts[hi] = reflected, vals[hi] = fr;
      } else if (fr < vals[second]) {
        pts[hi] = reflected, vals[hi] = fr;
      } else {
        std::vector<double> contracted = fr < vals[hi] ? along(-0.5) : along(0.5);
        double fc = eval(contracted);
        if (fc < std::min(fr, vals[hi])) {
          pts[hi] = contracted, vals[hi] = fc;
        } else {
          for (size_t i = 0; i <= n; ++i) {
            if (i == lo) continue;
            for (size_t k = 0; k < n; ++k) pts[i][k] = pts[lo][k] + 0.5 * (pts[i][k] - pts[lo][k]);
            vals[i] = eval(pts[i]);
          }
        }
      }
    }
    size_t lo = static_cast<size_t>(std::min_element(vals.begin(), vals.end()) - vals.begin());
    bool improved = vals[lo] < best.value - tolerance * (std::fabs(best.value) + tolerance);
    if (vals[lo] <= best.value) best.x = pts[lo], best.value = vals[lo];
    best.converged = converged;
    if (!improved && round > 0) break;
  }
  return best;
}

}  // namespace vlm::optimize
