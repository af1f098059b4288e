// The running mean of doubles: each row's mean is the compensated sum of the values so
// far over their count, one division.
#pragma once

#include "engine/functions/support/compensated_sum.h"
#include "engine/types/data_type.h"

namespace vlm::kernels {

// The mean after one more value v.
inline double meanAfter(CompensatedSum& sum, double& count, double v) {
  sum.addLargerFirst(v);
  return sum.value() / (count += 1);
}

// Steps the rows of x from the running sum and count: a null row (DOUBLE_NULL or NaN)
// repeats `last`, any other gives meanAfter. Writes each row's result into out and
// leaves sum, count and last after the last row: the same bits as stepping the rows one
// by one with meanAfter. On processors with AVX2, rows go a block at a time: the sums
// first, then the divisions four at a time.
void runningFloatingMeans(CompensatedSum& sum, double& count, const double* x, INDEX n, double* out, double& last);

}  // namespace vlm::kernels
