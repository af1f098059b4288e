// Running sums that windows keep as values enter and leave them.
#pragma once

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
  double value() const { return sum + lost; }
};

// Whether the sums s1 (of d) and s2 (of d squared) of n deviations d from a centre lose
// more than 10 bits when the spread s2 - s1 * s1 / n is taken: the values' mean has
// drifted far from the centre, and the sums should be taken again about a new one.
inline bool spreadCancels(double s1, double s2, INDEX n) {
  return 1024.0 * s1 * s1 > 1023.0 * s2 * static_cast<double>(n);
}

}  // namespace vlm::kernels
