// Curve simplification and smoothing: rdp (Ramer-Douglas-Peucker) and loess
// (locally weighted linear regression with robustness iterations).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/functions/interpolation/interpolation_support.h"
#include "engine/functions/registry.h"
#include "engine/util/util.h"

namespace vlm::smoothing_functions {

using namespace numeric;
using breadth::givenArg;
using Args = std::vector<ConstantPtr>;

// rdp(pointList, epsilon): the points of a POINT vector that the Ramer-Douglas-Peucker
// algorithm keeps: a point goes when it lies within epsilon of the segment between the
// kept points around it. The first and last points always stay.
ConstantPtr rdp(Heap*, Args& a) {
  const char* name = "rdp";
  const ConstantPtr& pts = a[0];
  if (!pts->isVector() || pts->getType() != DT_POINT) fail(name, "pointList must be a POINT vector.");
  double epsilon = breadth::positiveParam(name, "epsilon", a[1], true);
  size_t n = static_cast<size_t>(pts->size());
  Point x(n), y(n);
  for (size_t i = 0; i < n; ++i) {
    if (pts->isNull(static_cast<INDEX>(i))) fail(name, "pointList must not contain null points.");
    const unsigned char* b = pts->getBinary(static_cast<INDEX>(i));
    std::memcpy(&x[i], b, 8);
    std::memcpy(&y[i], b + 8, 8);
  }
  std::vector<bool> keep(n, n <= 2);
  if (n > 2) {
    keep[0] = keep[n - 1] = true;
    // Segments still to examine, as (first, last) index pairs; a stack keeps long
    // inputs from recursing deeply.
    std::vector<std::pair<size_t, size_t>> todo = {{0, n - 1}};
    while (!todo.empty()) {
      auto [s, e] = todo.back();
      todo.pop_back();
      if (e <= s + 1) continue;
      double dx = x[e] - x[s], dy = y[e] - y[s], len = std::hypot(dx, dy);
      double worst = -1;
      size_t at = s;
      for (size_t i = s + 1; i < e; ++i) {
        double d = len > 0 ? std::fabs(dy * (x[i] - x[s]) - dx * (y[i] - y[s])) / len : std::hypot(x[i] - x[s], y[i] - y[s]);
        if (d > worst) worst = d, at = i;
      }
      if (worst > epsilon) {
        keep[at] = true;
        todo.push_back({s, at});
        todo.push_back({at, e});
      }
    }
  }
  std::vector<int> kept;
  for (size_t i = 0; i < n; ++i)
    if (keep[i]) kept.push_back(static_cast<int>(i));
  return pts->get(breadth::intVector(kept));
}

namespace loess_detail {
double tricube(double v) {
  double a = std::fabs(v);
  if (a >= 1) return 0;
  double t = 1 - a * a * a;
  return t * t * t;
}

// Smoothed values at x (strictly increasing): for each point a weighted linear fit
// over the bandwidth * n nearest points, tricube weights, then reweighting by the
// bisquare of the residuals.
Point smooth(const Point& x, const Point& y, double bandwidth, long long robustnessIters, double accuracy) {
  size_t n = x.size();
  if (n <= 2) return y;
  size_t points = static_cast<size_t>(bandwidth * static_cast<double>(n));
  if (points < 2) fail("loess", "bandwidth is too small: it must cover at least 2 points.");
  if (static_cast<double>(n) * static_cast<double>(points) * static_cast<double>(robustnessIters + 1) > 5e9)
    fail("loess", "too much work for this many points: lower the bandwidth or the robustness iterations.");
  Point res(n), residuals(n), robustness(n, 1.0);
  for (long long iter = 0; iter <= robustnessIters; ++iter) {
    size_t left = 0, right = points - 1;
    for (size_t i = 0; i < n; ++i) {
      double xi = x[i];
      if (i > 0 && right + 1 < n && x[right + 1] - xi < xi - x[left]) ++left, ++right;
      size_t edge = (xi - x[left] > x[right] - xi) ? left : right;
      double denom = std::fabs(1.0 / (x[edge] - xi));
      double sw = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
      for (size_t k = left; k <= right; ++k) {
        double dist = k < i ? xi - x[k] : x[k] - xi;
        double w = tricube(dist * denom) * robustness[k];
        sw += w, sx += x[k] * w, sxx += x[k] * x[k] * w, sy += y[k] * w, sxy += y[k] * x[k] * w;
      }
      if (!(sw > 0)) {
        // Every neighbour lost its weight to the robustness step: keep the previous fit.
        residuals[i] = std::fabs(y[i] - res[i]);
        continue;
      }
      double mx = sx / sw, my = sy / sw, mxy = sxy / sw, mxx = sxx / sw;
      double beta = std::sqrt(std::fabs(mxx - mx * mx)) < accuracy ? 0 : (mxy - mx * my) / (mxx - mx * mx);
      res[i] = beta * xi + my - beta * mx;
      residuals[i] = std::fabs(y[i] - res[i]);
    }
    if (iter == robustnessIters) break;
    Point sorted(residuals);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(n / 2), sorted.end());
    double median = sorted[n / 2];
    if (std::fabs(median) < accuracy) break;
    for (size_t i = 0; i < n; ++i) {
      double r = residuals[i] / (6 * median);
      robustness[i] = r >= 1 ? 0 : (1 - r * r) * (1 - r * r);
    }
  }
  return res;
}
}  // namespace loess_detail

// loess(X, Y, [bandwidth=0.3], [robustnessIters=2], [accuracy=1e-12]): Y smoothed at
// each X. X must increase strictly; pairs with a null give null.
ConstantPtr loess(Heap*, Args& a) {
  const char* name = "loess";
  if (!a[0]->isVector() || !a[1]->isVector()) fail(name, "X and Y must be numeric vectors.");
  Point xs = breadth::allValues(name, a[0]), ys = breadth::allValues(name, a[1]);
  if (xs.size() != ys.size()) fail(name, "X and Y must have the same length.");
  double bandwidth = givenArg(a, 2) ? breadth::probabilityParam(name, "bandwidth", a[2]) : 0.3;
  long long iters = givenArg(a, 3) ? breadth::countParam(name, "robustnessIters", a[3], 0) : 2;
  if (iters > 1000) fail(name, "robustnessIters must not exceed 1000.");
  double accuracy = givenArg(a, 4) ? breadth::positiveParam(name, "accuracy", a[4]) : 1e-12;
  PointSet p = pointSet(name, a[0], a[1]);
  requireIncreasing(name, "X", p.x);
  Point smoothed = loess_detail::smooth(p.x, p.y, bandwidth, iters, accuracy);
  Point out(xs.size(), DOUBLE_NULL);
  for (size_t i = 0, k = 0; i < xs.size(); ++i)
    if (!isNullValue(xs[i]) && !isNullValue(ys[i])) out[i] = smoothed[k++];
  return breadth::doubleVector(out);
}

const FunctionRegistrar reg[] = {
    {"rdp", rdp, 2, 2, {"pointList", "epsilon"}},
    {"loess", loess, 2, 5, {"X", "Y", "bandwidth", "robustnessIters", "accuracy"}},
};

}  // namespace vlm::smoothing_functions
