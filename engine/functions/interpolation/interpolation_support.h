// Helpers of the interpolation and spline builtins: point sets read from X and Y,
// and a banded linear solver.
#pragma once

#include <string>
#include <vector>

#include "engine/functions/support/numeric_support.h"

namespace vlm::numeric {

// The complete pairs of two numeric vectors of one length (pairs with a null are
// left out).
struct PointSet {
  Point x, y;
};
PointSet pointSet(const std::string& function, const ConstantPtr& x, const ConstantPtr& y);
// Sorts the points by x (stable, so equal abscissae keep their order).
void sortPoints(PointSet& p);
// Raises unless the values are distinct.
void requireDistinct(const std::string& function, const Point& x);
// Raises unless the values strictly increase.
void requireIncreasing(const std::string& function, const std::string& param, const Point& x);

// f(t) for each element of the numeric scalar, vector or matrix `at` as DOUBLE,
// shaped like `at`; nulls stay null.
template <class F>
ConstantPtr mapPoints(const std::string& function, const ConstantPtr& at, F f) {
  return breadth::mapToDouble(function, at, f);
}

// A square band matrix of n rows with kl sub- and ku super-diagonals in LAPACK's band
// storage (room for the fill-in of pivoting), solved by LAPACK's banded LU.
class BandMatrix {
 public:
  BandMatrix(size_t n, size_t kl, size_t ku);
  double& at(size_t i, size_t j) { return data_[j * rows_ + kl_ + ku_ + i - j]; }
  // Solves A x = b in place of b; false when A is singular. Destroys A.
  bool solve(Point& b);

 private:
  size_t n_, kl_, ku_, rows_;
  Point data_;
};

}  // namespace vlm::numeric
