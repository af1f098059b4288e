/*
 * Turns X and Y into paired points, orders or checks their abscissae, and solves banded linear
 * systems. Callers start with pointSet, which keeps the input order, then sort or check as their
 * method needs. A BandMatrix is filled through at() before solve, which overwrites it.
 */
#include "engine/functions/interpolation/interpolation_support.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#define LAPACK_COMPLEX_CPP
#include <lapacke.h>

namespace vlm::numeric {

PointSet pointSet(const std::string& function, const ConstantPtr& x, const ConstantPtr& y) {
  if (!x->isVector() || !y->isVector()) fail(function, "X and Y must be numeric vectors.");
  Point xs = breadth::allValues(function, x), ys = breadth::allValues(function, y);
  if (xs.size() != ys.size()) fail(function, "X and Y must have the same length.");
  PointSet p;
  for (size_t i = 0; i < xs.size(); ++i) {
    // The null test comes first, so an infinity paired with a null is dropped instead of raising.
    if (isNullValue(xs[i]) || isNullValue(ys[i])) continue;
    if (!std::isfinite(xs[i]) || !std::isfinite(ys[i])) fail(function, "X and Y must be finite.");
    p.x.push_back(xs[i]);
    p.y.push_back(ys[i]);
  }
  return p;
}

void sortPoints(PointSet& p) {
  std::vector<size_t> order(p.x.size());
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices keeps each y with its x: x = {3, 1} gives order {1, 0}.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return p.x[a] < p.x[b]; });
  PointSet s;
  for (size_t i : order) s.x.push_back(p.x[i]), s.y.push_back(p.y[i]);
  p = std::move(s);
}

void requireDistinct(const std::string& function, const Point& x) {
  Point s(x);
  std::sort(s.begin(), s.end());
  if (std::adjacent_find(s.begin(), s.end()) != s.end()) fail(function, "the values of X must be distinct.");
}

void requireIncreasing(const std::string& function, const std::string& param, const Point& x) {
  for (size_t i = 1; i < x.size(); ++i)
    if (!(x[i] > x[i - 1])) fail(function, param + " must be strictly increasing.");
}

// With kl = ku = 1 each column takes 4 rows: at() puts the diagonal in row 2, and row 0 is left
// for fill-in.
BandMatrix::BandMatrix(size_t n, size_t kl, size_t ku)
    : n_(n), kl_(kl), ku_(ku), rows_(2 * kl + ku + 1), data_(n * rows_, 0.0) {}

bool BandMatrix::solve(Point& b) {
  if (n_ == 0) return true;
  std::vector<lapack_int> pivots(n_);
  auto dim = [](size_t v) { return static_cast<lapack_int>(v); };
  // The matrix is n by n and b must hold n values; any nonzero status gives false.
  return LAPACKE_dgbsv(LAPACK_COL_MAJOR, dim(n_), dim(kl_), dim(ku_), 1, data_.data(), dim(rows_), pivots.data(), b.data(),
                       dim(n_)) == 0;
}

}  // namespace vlm::numeric
