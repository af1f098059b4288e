// Running sums that windows keep as values enter and leave them.
#pragma once

#include <cmath>

#include "engine/types/data_type.h"

namespace vlm::kernels {

// A running sum with an exact record of what its rounding lost (Knuth's two-sum): a
// value that enters and later leaves the sum (one bad tick among prices) leaves it as
// exact as if it had never come, and the error does not grow along a series.
struct CompensatedSum {
  double sum = 0, lost = 0;
  void add(double v) {
    double t = sum + v;
    double back = t - sum;
    lost += (sum - (t - back)) + (v - back);
    sum = t;
  }
  // add by a fast two-sum, the larger operand first: the same exact error in half the
  // operations, and one branch, which a running total that outgrows its values (a
  // cumulative sum) takes the same way row after row. Windows, whose totals come and
  // go with the values, keep add.
  void addLargerFirst(double v) {
    const double t = sum + v;
    lost += std::fabs(sum) >= std::fabs(v) ? v - (t - sum) : sum - (t - v);
    sum = t;
  }
  double value() const { return sum + lost; }
};

}  // namespace vlm::kernels
